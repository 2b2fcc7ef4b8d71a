// The names the quarantine still reaches its data folder and run-folder views by: the framework's held
// folder (NHeldFolder.h) under its former names, nothing of its own.
#pragma once
#include "NClasses/NHeldFolder.h"

using NFolderRoot = NHeldFolder;

inline void FolderRootInit(NFolderRoot* root) { HeldFolderInit(root); }
inline void FolderRootRelease(NFolderRoot* root) { HeldFolderRelease(root); }
inline u32 FolderRootReadFile(const NFolderRoot* root, const char* relative, u64 max, NByteArray* out) {
  return HeldFolderReadFile(root, relative, max, out);
}
inline u32 FolderRootReplaceFile(const NFolderRoot* root, const char* relative, const void* data, u32 length) {
  return HeldFolderReplaceFile(root, relative, data, length);
}
