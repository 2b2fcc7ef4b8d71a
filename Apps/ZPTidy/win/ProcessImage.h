// The image of a running process, as the toolbox shows it.
#pragma once
#include "NClasses/NString.h"

// Process ids 4 and lower are "System"; a process that cannot be opened gives two empty texts.
void ProcessImagePath(u32 pid, NString* path, NString* name);

// image lies inside folder: folder non-empty and shorter than image, image begins with folder (ASCII
// case and the two separators folded), and folder ends in a separator or image has one right after it.
bool ImageInFolder(const char* image, const char* folder);
