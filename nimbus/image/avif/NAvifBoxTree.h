// The box tree of an AVIF still image: the primary item, the items with their locations and property
// associations, the properties, the alpha, premultiplication and derived-image references, and the
// idat and mdat windows. Nothing is copied: payloads point into the caller's buffer, which must outlive
// the tree. A tree is allocated (zero-filled) for one call and freed before it returns.
#pragma once
#include "NClasses/NTypes.h"

constexpr i32 kAvifMaxProperties = 128;
constexpr i32 kAvifMaxItems = 256;
constexpr i32 kAvifMaxExtents = 16;
constexpr i32 kAvifMaxAssociations = 16;
constexpr i32 kAvifMaxTiles = 256;

enum NAvifPropertyKind : u32 {
  kAvifPropOther = 0,
  kAvifPropIspe = 1,
  kAvifPropPixi = 2,
  kAvifPropAv1C = 3,
  kAvifPropAuxC = 4,
  kAvifPropColrNclx = 5,
  kAvifPropColrIcc = 6,
  kAvifPropClap = 7,
  kAvifPropIrot = 8,
  kAvifPropImir = 9,
  // Layered images: the operating point, the layer selector and the layer sizes (no fields kept).
  kAvifPropA1op = 10,
  kAvifPropLsel = 11,
  kAvifPropA1lx = 12,
};

struct NAvifProperty {
  u32 kind;
  u32 width, height;  // ispe
  u8 bitDepth;        // pixi (first channel) or av1C
  u8 monochrome;
  u8 alpha;           // auxC with an alpha URN
  u16 colourPrimaries, transferCharacteristics, matrixCoefficients;
  u8 fullRange;
  u8 rotation;    // irot: 0..3, units of 90 degrees anticlockwise
  u8 mirrorAxis;  // imir: 0 or 1
  u32 cleanAperture[8];  // clap, in file order (the offset numerators are signed)
  const u8* data;        // av1C configOBUs or the ICC profile
  i32 dataLength;
  const u8* boxPayload;  // the whole payload, for every kind
  i32 boxPayloadSize;
};

struct NAvifExtent {
  u64 offset;
  u64 length;  // 0: up to the end of the source when it is the only extent
};

struct NAvifItem {
  u32 id;
  char type[5];
  u8 xmp;
  u8 located;
  u8 constructionMethod;  // 0 file offsets, 1 offsets into idat, other values unusable
  // More extents than are kept: the item's data cannot be assembled, and it must not be decoded.
  u8 extentsDropped;
  u64 baseOffset;
  i32 extentCount;
  NAvifExtent extents[kAvifMaxExtents];
  i32 associationCount;
  u16 associations[kAvifMaxAssociations];  // 1-based property indices in ipma order
};

struct NAvifBoxTree {
  u8 hasPrimary;
  u32 primaryId;
  const u8* idat;
  i32 idatLength;
  const u8* mdat;
  i32 mdatSize;
  i32 propertyCount;
  NAvifProperty properties[kAvifMaxProperties + 1];  // indices 1..128; 0 is never used
  i32 itemCount;
  NAvifItem items[kAvifMaxItems];
  u8 alphaFound;
  u32 alphaId;
  u8 premultiplied;
  i32 primaryTileCount;
  u32 primaryTiles[kAvifMaxTiles];
  u32 otherTilesFrom;
  i32 otherTileCount;
  u32 otherTiles[kAvifMaxTiles];
};

struct NAvifInfo {
  i32 width, height;
  u8 bitDepth;
  u8 monochrome;
  u8 hasAlpha;
  u8 isSequence;
};

// With lenient set, any HEIF brand is accepted and items without properties suffice.
bool ParseAvifBoxTree(const void* data, i32 length, NAvifBoxTree* tree, bool lenient);
NAvifItem* FindAvifItem(NAvifBoxTree* tree, u32 id);
inline const NAvifItem* FindAvifItem(const NAvifBoxTree* tree, u32 id) {
  return FindAvifItem(const_cast<NAvifBoxTree*>(tree), id);
}
// The item with that id, else a new zero-filled one appended, else null when the list is full.
NAvifItem* GetOrAddAvifItem(NAvifBoxTree* tree, u32 id);
// The first property of that kind among the item's associations, or null.
const NAvifProperty* AvifItemProperty(const NAvifBoxTree* tree, const NAvifItem* item, u32 kind);
// The first property of that kind in the whole list, or null.
const NAvifProperty* AvifFirstProperty(const NAvifBoxTree* tree, u32 kind);
// True when the item carries an a1op, lsel or a1lx property: an AV1 stream of several layers.
bool AvifItemIsLayered(const NAvifBoxTree* tree, const NAvifItem* item);
// True when the primary image or its alpha, or any of their grid tiles, is a layered item.
bool AvifHasLayeredImage(const void* data, i32 length);
// Size (after clean aperture and rotation), bit depth, monochrome, alpha and sequence of the primary image.
bool GetAvifInfo(const void* data, i32 length, NAvifInfo* out);
// The pixel limit GetAvifInfo applies (below 1: the default, 2^28).
void SetAvifPixelLimit(i64 pixels);
i64 AvifPixelLimit();

// The readers of single boxes of the tree (payload and its size); what they cannot read they skip.
void ParseAvifItemInfo(NAvifBoxTree* tree, const u8* payload, i64 size);
void ParseAvifItemLocations(NAvifBoxTree* tree, const u8* payload, i64 size);
void ParseAvifProperties(NAvifBoxTree* tree, const u8* payload, i64 size);
void ParseAvifPropertyAssociations(NAvifBoxTree* tree, const u8* payload, i64 size);
void ParseAvifItemReferences(NAvifBoxTree* tree, const u8* payload, i64 size);
