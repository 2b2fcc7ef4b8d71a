// An AVIF file in memory to 8-bit RGBA: the primary item (a coded AV1 item or a grid of them), a
// separate alpha item, premultiplied alpha undone, the embedded ICC profile applied, then the clean
// aperture, rotation and mirror of the primary item in that order. Pictures are width x height x 4
// bytes, rows top to bottom, R, G, B, A. Every routine answers false with the sizes 0 and the output
// buffer untouched when it fails.
#pragma once
#include "NAvifBoxTree.h"
#include "NClasses/NByteArray.h"

bool DecodeAvifBuffer(const NByteArray* input, NByteArray* out, i32* width, i32* height);
bool DecodeAvif(const u8* data, i32 length, NByteArray* out, i32* width, i32* height);

// A "grid" item or a coded item (item may be null: the file's first mdat payload is decoded). The grid's
// tiles come from the primary list when isPrimary is set, else from the other list.
bool DecodeAvifImageItem(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item, bool isPrimary,
                         NByteArray* out, i32* width, i32* height);
// One AV1-coded item; nclx is the colour property inherited from a grid (may be null).
bool DecodeAvifCodedItem(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item,
                         const NAvifProperty* nclx, NByteArray* out, i32* width, i32* height);
// The item's bytes: pointing into the file or into idat, or into scratch when extents had to be joined.
// Items whose extents could not all be kept are refused.
bool GetAvifItemData(const u8* data, i32 length, const NAvifBoxTree* tree, const NAvifItem* item, NByteArray* scratch,
                     const u8** bytes, i32* byteLength);

// The overrides that an nclx colour property (may be null) makes to a stream whose matrix coefficients are
// streamMatrix, for Av1ImageToRgba: each -1 (the stream's own) without a property, for an identity
// stream, and where the property leaves the code unspecified.
void AvifColourOverrides(const NAvifProperty* nclx, u8 streamMatrix, i32* matrix, i32* primaries, i32* range);

// Why the primary image (with its alpha image) cannot be decoded though its boxes parse: a grid listing
// a tile more than once, or a colour picture whose matrix coefficients the conversion cannot do. Null
// when there is no such problem (or the boxes do not parse: other checks report that); otherwise code is
// set to the NImageError that goes with the text.
const char* AvifPrimaryImageProblem(const u8* data, i32 length, i32* code);

// Turns the picture anticlockwise by (angle & 3) x 90 degrees; width and height swap for odd angles.
// False (picture unchanged) when memory runs out.
bool RotateRgba(NByteArray* pixels, i32* width, i32* height, u32 angle);
// Axis 0 reverses the order of the rows, axis 1 the order of the pixels within each row.
void MirrorRgba(NByteArray* pixels, i32 width, i32 height, u32 axis);
