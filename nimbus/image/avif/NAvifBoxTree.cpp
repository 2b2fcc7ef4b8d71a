/*
 * Reads the boxes of an AVIF or HEIF buffer into an NAvifBoxTree and answers header questions from
 * it without decoding pixels. ParseAvifBoxTree scans the top level, then ReadMetaChildren hands
 * the meta children it knows to their own parsers. These meet through item ids: item information,
 * locations and associations may come in whatever order, since GetOrAddAvifItem finds or creates
 * the shared entry. References wait until the other children are read, because alpha selection
 * looks items up. GetAvifInfo and AvifHasLayeredImage build a tree, query it and free it, so only
 * the pixel limit outlives a call.
 */
#include "NAvifBoxTree.h"

#include <string.h>

#include <initializer_list>

#include "NBoxReader.h"
#include "NClasses/NMemory.h"
#include "image/NImageBytes.h"

namespace {

// Half the i32 range: payload sizes are narrowed to i32 when they are stored in the tree.
constexpr i64 kMaxAvifBuffer = i64(1) << 30;
constexpr i64 kDefaultPixelLimit = i64(1) << 28;
// Caps the entry counts of iloc and ipma, whose count fields can claim up to 2^32 - 1. Entries
// past the cap are ignored, not treated as an error.
constexpr u32 kMaxEntriesRead = 4096;
// Process-wide: GetAvifInfo reads it directly and the grid decoder through AvifPixelLimit.
i64 g_pixelLimit = kDefaultPixelLimit;

// The children of a payload (starting at offset start within it).
void ChildReader(NBoxReader* r, const u8* payload, i64 size, i64 start) { BoxReaderInit(r, payload, size, start, size); }

// A box's offset counts from the start of the buffer its reader was set up with, so base must be
// that same pointer: the file for top-level boxes, the meta payload for its children.
const u8* PayloadOf(const u8* base, const NBox& box) { return base + box.payloadOffset; }

// The length is compared first, so a payload shorter than the prefix is never read past its end.
bool StartsWith(const u8* p, i64 n, const char* prefix) {
  const i64 k = static_cast<i64>(strlen(prefix));
  return n >= k && memcmp(p, prefix, static_cast<size_t>(k)) == 0;
}

// A big-endian unsigned integer of 0, 4 or 8 bytes (2 for the item ids of old versions).
u64 LoadBe(const u8* p, u32 bytes) {
  // With bytes 0 the result is 0, which is how an iloc field of size 0 reads as an absent value.
  // Two bytes 0x01 0x2C give 300.
  u64 v = 0;
  for (u32 i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

bool ItemHasAuxC(const NAvifBoxTree* tree, const NAvifItem* item, bool alphaOnly) {
  for (i32 k = 0; k < item->associationCount; ++k) {
    const NAvifProperty& p = tree->properties[item->associations[k]];
    if (p.kind == kAvifPropAuxC && (!alphaOnly || p.alpha)) return true;
  }
  return false;
}

// Only versions 2 and 3 carry a four-character item type; entries of other versions are skipped
// and create no item. The versions differ in the width of the id, which moves the type and the
// name by two bytes.
void ReadInfe(NAvifBoxTree* tree, const u8* p, i64 b) {
  if (b < 12) return;
  const u8 version = p[0];
  u32 id;
  i64 typeAt, nameAt;
  if (version == 2) {
    id = ImageLoadBe16(p + 4);
    typeAt = 8;
    nameAt = 12;
  } else if (version == 3 && b >= 14) {
    id = ImageLoadBe32(p + 4);
    typeAt = 10;
    nameAt = 14;
  } else {
    return;
  }
  // The entry may already exist from iloc or ipma, so only the type and the xmp mark are touched
  // here.
  NAvifItem* item = GetOrAddAvifItem(tree, id);
  if (!item) return;
  memcpy(item->type, p + typeAt, 4);
  item->type[4] = 0;
  if (memcmp(item->type, "mime", 4) != 0) return;
  // For a mime item the content type follows the NUL-terminated name. With version 2 and an empty
  // name the NUL is at 12 and the content type starts at 13. Without a NUL, at ends up past b and
  // the test below fails.
  i64 at = nameAt;
  while (at < b && p[at] != 0) ++at;  // item_name
  ++at;
  if (at < b && (StartsWith(p + at, b - at, "application/rdf+xml") || StartsWith(p + at, b - at, "text/xml")))
    item->xmp = 1;
}

// A box that is unknown or too short keeps kind kAvifPropOther but still fills its slot, because
// ipma refers to properties by position and a gap would shift the later indices.
void ReadProperty(NAvifProperty* prop, const NBox& box, const u8* p) {
  const i64 b = box.payloadSize;
  memset(prop, 0, sizeof(*prop));
  prop->boxPayload = p;
  prop->boxPayloadSize = static_cast<i32>(b);
  if (BoxIs(&box, "ispe") && b >= 12) {
    prop->kind = kAvifPropIspe;
    prop->width = ImageLoadBe32(p + 4);
    prop->height = ImageLoadBe32(p + 8);
  } else if (BoxIs(&box, "pixi") && b >= 5) {
    prop->kind = kAvifPropPixi;
    const u8 channels = p[4];
    // The channel count is followed by one depth byte per channel. If they do not all fit,
    // bitDepth stays 0, which GetAvifInfo takes as unknown.
    if (channels >= 1 && b >= i64(channels) + 5) {
      prop->bitDepth = p[5];
      prop->monochrome = channels == 1;
    }
  } else if (BoxIs(&box, "av1C") && b >= 3) {
    prop->kind = kAvifPropAv1C;
    // Bit 0x40 marks high bit depth, 0x20 selects 12 over 10 and 0x10 marks monochrome. A byte of
    // 0x4C therefore means 10 bits with colour.
    prop->bitDepth = (p[2] & 0x40) ? ((p[2] & 0x20) ? 12 : 10) : 8;
    prop->monochrome = (p[2] & 0x10) != 0;
    // The first four bytes are the fixed configuration and the OBUs follow. With none present data
    // stays null and dataLength 0.
    if (b >= 5) {
      prop->data = p + 4;
      prop->dataLength = static_cast<i32>(b - 4);
    }
  } else if (BoxIs(&box, "auxC") && b >= 5) {
    prop->kind = kAvifPropAuxC;
    // Other auxiliary images, such as depth maps, keep the kind kAvifPropAuxC with alpha 0;
    // CheckAlpha relies on that difference.
    prop->alpha = StartsWith(p + 4, b - 4, "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") ||
                  StartsWith(p + 4, b - 4, "urn:mpeg:hevc:2015:auxid:1");
  } else if (BoxIs(&box, "colr") && b >= 4) {
    // colr has no version and flags, so the colour type sits at offset 0. The full-range flag is
    // the top bit of byte 10, hence the minimum of 11 bytes.
    if (memcmp(p, "nclx", 4) == 0 && b >= 11) {
      prop->kind = kAvifPropColrNclx;
      prop->colourPrimaries = ImageLoadBe16(p + 4);
      prop->transferCharacteristics = ImageLoadBe16(p + 6);
      prop->matrixCoefficients = ImageLoadBe16(p + 8);
      prop->fullRange = p[10] >> 7;
    } else if ((memcmp(p, "prof", 4) == 0 || memcmp(p, "rICC", 4) == 0) && b >= 5) {
      prop->kind = kAvifPropColrIcc;
      prop->data = p + 4;
      prop->dataLength = static_cast<i32>(b - 4);
    }
  } else if (BoxIs(&box, "clap") && b >= 32) {
    // Four fractions, numerator before denominator: width, height, horizontal offset and vertical
    // offset. Zero denominators are stored as they are and must be tested before dividing.
    prop->kind = kAvifPropClap;
    for (int i = 0; i < 8; ++i) prop->cleanAperture[i] = ImageLoadBe32(p + 4 * i);
  } else if (BoxIs(&box, "irot") && b >= 1) {
    prop->kind = kAvifPropIrot;
    prop->rotation = p[0] & 3;
  } else if (BoxIs(&box, "imir") && b >= 1) {
    prop->kind = kAvifPropImir;
    prop->mirrorAxis = p[0] & 1;
  } else if (BoxIs(&box, "a1op")) {
    prop->kind = kAvifPropA1op;
  } else if (BoxIs(&box, "lsel")) {
    prop->kind = kAvifPropLsel;
  } else if (BoxIs(&box, "a1lx")) {
    prop->kind = kAvifPropA1lx;
  }
}

// Handles one typed reference: the source id, a 16-bit count, then that many target ids. It runs
// after the other meta children, so the primary id and the item list are already known.
void ReadReference(NAvifBoxTree* tree, const NBox& box, const u8* p, u32 idBytes) {
  const i64 b = box.payloadSize;
  if (b < i64(idBytes) + 2) return;
  const u32 from = static_cast<u32>(LoadBe(p, idBytes));
  u32 count = ImageLoadBe16(p + idBytes);
  // A list that does not fit is dropped whole. With 2-byte ids and a count of 3 the payload needs
  // 2 + 2 + 6 = 10 bytes.
  if (b < i64(idBytes) + 2 + i64(idBytes) * count) return;
  const u8* to = p + idBytes + 2;
  if (BoxIs(&box, "auxl")) {
    if (!tree->hasPrimary) return;
    for (u32 k = 0; k < count; ++k) {
      if (LoadBe(to + idBytes * k, idBytes) != tree->primaryId) continue;
      // The first auxiliary image that points at the primary is taken before its auxC property is
      // looked at; CheckAlpha withdraws it later if that property is not an alpha one.
      if (!tree->alphaFound) {
        tree->alphaFound = 1;
        tree->alphaId = from;
        continue;
      }
      // A later auxiliary image replaces the accepted one only when it is itself declared alpha: a depth
      // map or other auxiliary image never takes the alpha's place.
      const NAvifItem* candidate = FindAvifItem(tree, from);
      if (candidate && ItemHasAuxC(tree, candidate, true)) tree->alphaId = from;
    }
  } else if (BoxIs(&box, "prem")) {
    for (u32 k = 0; k < count; ++k) {
      u32 id = static_cast<u32>(LoadBe(to + idBytes * k, idBytes));
      // The primary may stand on either side of the reference. Without a primary item a single
      // prem reference is enough.
      if (!tree->hasPrimary || from == tree->primaryId || id == tree->primaryId) tree->premultiplied = 1;
    }
  } else if (BoxIs(&box, "dimg")) {
    // A longer list is cut to the array size. A grid that needs more cells than were kept then
    // fails the tile count test in DecodeGrid.
    if (count > kAvifMaxTiles) count = kAvifMaxTiles;
    if (tree->hasPrimary && from == tree->primaryId) {
      tree->primaryTileCount = static_cast<i32>(count);
      for (u32 k = 0; k < count; ++k) tree->primaryTiles[k] = static_cast<u32>(LoadBe(to + idBytes * k, idBytes));
    } else if (tree->otherTileCount == 0 && tree->otherTilesFrom == 0) {
      // Room for one list besides the primary's. The decoder reads its tiles from here when the
      // alpha image is a grid.
      tree->otherTilesFrom = from;
      tree->otherTileCount = static_cast<i32>(count);
      for (u32 k = 0; k < count; ++k) tree->otherTiles[k] = static_cast<u32>(LoadBe(to + idBytes * k, idBytes));
    }
  }
}

void ReadMetaChildren(NAvifBoxTree* tree, const u8* meta, i64 metaSize) {
  NBoxReader r;
  ChildReader(&r, meta, metaSize, 4);  // meta is a full box: version and flags first
  NBox box;
  // Only the position of iref is noted during the walk; a later iref replaces an earlier one.
  const u8* iref = nullptr;
  i64 irefSize = 0;
  while (BoxReaderNext(&r, &box)) {
    const u8* p = PayloadOf(meta, box);
    const i64 b = box.payloadSize;
    if (BoxIs(&box, "pitm")) {
      if (b < 6) continue;
      // Version 0 stores a 16-bit id and the others a 32-bit one. A payload too short for its id
      // leaves hasPrimary unset.
      if (p[0] == 0) {
        tree->primaryId = ImageLoadBe16(p + 4);
      } else {
        if (b < 8) continue;
        tree->primaryId = ImageLoadBe32(p + 4);
      }
      tree->hasPrimary = 1;
    } else if (BoxIs(&box, "idat")) {
      tree->idat = p;
      tree->idatLength = static_cast<i32>(b);
    } else if (BoxIs(&box, "iinf")) {
      ParseAvifItemInfo(tree, p, b);
    } else if (BoxIs(&box, "iloc")) {
      ParseAvifItemLocations(tree, p, b);
    } else if (BoxIs(&box, "iref")) {
      iref = p;
      irefSize = b;
    } else if (BoxIs(&box, "iprp")) {
      // iprp is a plain box, so its children start at offset 0, unlike those of meta. ipma may
      // precede ipco: indices are stored unresolved and looked up only when a property is asked
      // for.
      NBoxReader pr;
      ChildReader(&pr, p, b, 0);
      NBox child;
      while (BoxReaderNext(&pr, &child)) {
        if (BoxIs(&child, "ipco")) ParseAvifProperties(tree, PayloadOf(p, child), child.payloadSize);
        else if (BoxIs(&child, "ipma")) ParseAvifPropertyAssociations(tree, PayloadOf(p, child), child.payloadSize);
      }
    }
  }
  // References may name items and properties that come later in the file.
  if (iref) ParseAvifItemReferences(tree, iref, irefSize);
}

// An accepted alpha item whose first auxC property is not declared alpha is no alpha at all.
void CheckAlpha(NAvifBoxTree* tree) {
  // An alpha item without an auxC property stays accepted, and so does an id that no item carries;
  // users of alphaId must handle a null lookup.
  if (!tree->alphaFound) return;
  const NAvifItem* item = FindAvifItem(tree, tree->alphaId);
  if (!item) return;
  const NAvifProperty* aux = AvifItemProperty(tree, item, kAvifPropAuxC);
  if (aux && !aux->alpha) tree->alphaFound = 0;
}

}  // namespace

void SetAvifPixelLimit(i64 pixels) { g_pixelLimit = pixels < 1 ? kDefaultPixelLimit : pixels; }
i64 AvifPixelLimit() { return g_pixelLimit; }

// Ids can be sparse and unordered, hence the linear search. Items live in a fixed array, so the
// returned pointer stays valid while more are appended.
NAvifItem* FindAvifItem(NAvifBoxTree* tree, u32 id) {
  for (i32 i = 0; i < tree->itemCount; ++i)
    if (tree->items[i].id == id) return &tree->items[i];
  return nullptr;
}

NAvifItem* GetOrAddAvifItem(NAvifBoxTree* tree, u32 id) {
  NAvifItem* item = FindAvifItem(tree, id);
  if (item || tree->itemCount >= kAvifMaxItems) return item;
  item = &tree->items[tree->itemCount++];
  memset(item, 0, sizeof(*item));
  item->id = id;
  return item;
}

const NAvifProperty* AvifFirstProperty(const NAvifBoxTree* tree, u32 kind) {
  // Slot 0 is never filled, so the range runs from 1 to propertyCount inclusive.
  for (i32 i = 1; i <= tree->propertyCount; ++i)
    if (tree->properties[i].kind == kind) return &tree->properties[i];
  return nullptr;
}

const NAvifProperty* AvifItemProperty(const NAvifBoxTree* tree, const NAvifItem* item, u32 kind) {
  if (!item) return nullptr;
  for (i32 k = 0; k < item->associationCount; ++k) {
    u16 index = item->associations[k];
    // ipma can name indices up to 0x7FFF while 128 properties are kept at most, so the index is
    // checked before use. The first match in association order wins.
    if (index >= 1 && index <= tree->propertyCount && tree->properties[index].kind == kind)
      return &tree->properties[index];
  }
  return nullptr;
}

bool AvifItemIsLayered(const NAvifBoxTree* tree, const NAvifItem* item) {
  return AvifItemProperty(tree, item, kAvifPropA1op) || AvifItemProperty(tree, item, kAvifPropLsel) ||
         AvifItemProperty(tree, item, kAvifPropA1lx);
}

bool AvifHasLayeredImage(const void* data, i32 length) {
  // Uninitialised memory will do here, because ParseAvifBoxTree clears the tree before it does
  // anything else.
  NAvifBoxTree* tree = static_cast<NAvifBoxTree*>(MemAlloc(sizeof(NAvifBoxTree)));
  if (!tree) return false;
  bool layered = false;
  if (ParseAvifBoxTree(data, length, tree, false)) {
    // Without a pitm box the first item stands in for the primary, as in the decoder.
    const NAvifItem* primary = tree->hasPrimary ? FindAvifItem(tree, tree->primaryId)
                                                : tree->itemCount > 0 ? &tree->items[0] : nullptr;
    const NAvifItem* alpha = tree->alphaFound ? FindAvifItem(tree, tree->alphaId) : nullptr;
    layered = AvifItemIsLayered(tree, primary) || AvifItemIsLayered(tree, alpha);
    // A tile id may match no item; the null passes through AvifItemIsLayered and counts as not
    // layered.
    for (i32 i = 0; i < tree->primaryTileCount; ++i)
      layered = layered || AvifItemIsLayered(tree, FindAvifItem(tree, tree->primaryTiles[i]));
    for (i32 i = 0; i < tree->otherTileCount; ++i)
      layered = layered || AvifItemIsLayered(tree, FindAvifItem(tree, tree->otherTiles[i]));
  }
  MemFree(tree);
  return layered;
}

void ParseAvifItemInfo(NAvifBoxTree* tree, const u8* payload, i64 size) {
  if (size < 4) return;
  // The full-box header takes 4 bytes and the entry count 2 in version 0, else 4. The count itself
  // is not used: the child boxes are walked to the end of the payload.
  const i64 start = payload[0] == 0 ? 6 : 8;
  if (size < start) return;
  NBoxReader r;
  ChildReader(&r, payload, size, start);
  NBox box;
  while (BoxReaderNext(&r, &box))
    if (BoxIs(&box, "infe")) ReadInfe(tree, PayloadOf(payload, box), box.payloadSize);
}

void ParseAvifItemLocations(NAvifBoxTree* tree, const u8* p, i64 b) {
  if (b < 8) return;
  const u8 version = p[0];
  if (version > 2) return;
  // The field widths are packed in nibbles. 0x44 followed by 0x00 means 4-byte offsets and lengths
  // with no base offset and no extent index.
  const u32 offsetSize = p[4] >> 4, lengthSize = p[4] & 15, baseSize = p[5] >> 4;
  const u32 indexSize = version == 0 ? 0 : (p[5] & 15);
  // With another width the later fields could not be located, so the whole box is ignored.
  for (u32 s : {offsetSize, lengthSize, baseSize, indexSize})
    if (s != 0 && s != 4 && s != 8) return;
  u32 count;
  i64 at;
  if (version < 2) {
    count = ImageLoadBe16(p + 6);
    at = 8;
  } else {
    if (b < 10) return;
    count = ImageLoadBe32(p + 6);
    at = 10;
  }
  if (count > kMaxEntriesRead) count = kMaxEntriesRead;
  const u32 idBytes = version < 2 ? 2 : 4;
  for (u32 n = 0; n < count; ++n) {
    // The bytes before the extents: id, construction method from version 1 on, data reference
    // index, base offset and extent count. Version 1 with a 4-byte base gives 2 + 2 + 2 + 4 + 2 =
    // 12.
    const i64 fixed = idBytes + (version >= 1 ? 2 : 0) + 2 + baseSize + 2;
    if (b - at < fixed) return;
    const u32 id = static_cast<u32>(LoadBe(p + at, idBytes));
    at += idBytes;
    u8 method = 0;
    if (version >= 1) {
      // The method is the low four bits of a 16-bit field, so it lies in the second byte.
      method = p[at + 1] & 15;
      at += 2;
    }
    at += 2;  // data_reference_index
    const u64 base = LoadBe(p + at, baseSize);
    at += baseSize;
    const u32 extents = ImageLoadBe16(p + at);
    at += 2;
    const i64 extentBytes = i64(indexSize + offsetSize + lengthSize) * extents;
    NAvifItem* item = GetOrAddAvifItem(tree, id);
    // A repeated entry for one id starts over and replaces the earlier extents. When the item list
    // is full, item is null and the entry is still walked so that at reaches the next one.
    if (item) {
      item->located = 1;
      item->constructionMethod = method;
      item->baseOffset = base;
      item->extentCount = 0;
      item->extentsDropped = 0;
    }
    if (b - at < extentBytes) return;
    for (u32 e = 0; e < extents; ++e) {
      at += indexSize;
      const u64 offset = LoadBe(p + at, offsetSize);
      at += offsetSize;
      const u64 length = LoadBe(p + at, lengthSize);
      at += lengthSize;
      if (!item) continue;
      if (item->extentCount < kAvifMaxExtents) {
        item->extents[item->extentCount++] = {offset, length};
      } else {
        item->extentsDropped = 1;
      }
    }
  }
}

void ParseAvifProperties(NAvifBoxTree* tree, const u8* payload, i64 size) {
  NBoxReader r;
  ChildReader(&r, payload, size, 0);
  NBox box;
  while (BoxReaderNext(&r, &box)) {
    // Properties past the limit are dropped; those already stored keep their indices.
    if (tree->propertyCount >= kAvifMaxProperties) return;
    // The increment comes first, so the first property lands in slot 1 and matches the 1-based
    // numbering of ipma.
    NAvifProperty* prop = &tree->properties[++tree->propertyCount];
    ReadProperty(prop, box, PayloadOf(payload, box));
  }
}

void ParseAvifPropertyAssociations(NAvifBoxTree* tree, const u8* p, i64 b) {
  if (b < 8) return;
  u32 entries = ImageLoadBe32(p + 4);
  if (entries == 0) return;
  if (entries > kMaxEntriesRead) entries = kMaxEntriesRead;
  const u32 idBytes = p[0] == 0 ? 2 : 4;
  // Flag bit 0 selects 15-bit indices over 7-bit ones. The top bit of an association marks it as
  // essential and is masked off below: 0x83 yields index 3.
  const bool wide = (p[3] & 1) != 0;
  const u32 assocBytes = wide ? 2 : 1;
  i64 at = 8;
  for (u32 n = 0; n < entries; ++n) {
    if (b - at < i64(idBytes) + 1) return;
    const u32 id = static_cast<u32>(LoadBe(p + at, idBytes));
    at += idBytes;
    const u32 count = p[at++];
    if (b - at < i64(count) * assocBytes) return;
    NAvifItem* item = GetOrAddAvifItem(tree, id);
    for (u32 k = 0; k < count; ++k) {
      const u16 index = wide ? static_cast<u16>(ImageLoadBe16(p + at) & 0x7FFF) : static_cast<u16>(p[at] & 0x7F);
      at += assocBytes;
      // Index 0 means no property. Repeated entries for one item add to its list, and associations
      // past 16 are dropped.
      if (item && index != 0 && item->associationCount < kAvifMaxAssociations)
        item->associations[item->associationCount++] = index;
    }
  }
}

void ParseAvifItemReferences(NAvifBoxTree* tree, const u8* payload, i64 size) {
  if (size < 4) return;
  const u32 idBytes = payload[0] == 0 ? 2 : 4;
  NBoxReader r;
  ChildReader(&r, payload, size, 4);
  NBox box;
  while (BoxReaderNext(&r, &box)) ReadReference(tree, box, PayloadOf(payload, box), idBytes);
}

bool ParseAvifBoxTree(const void* data, i32 length, NAvifBoxTree* tree, bool lenient) {
  if (!tree) return false;
  // Cleared before the arguments are checked, so after a failure at this stage the tree reads as
  // empty.
  memset(tree, 0, sizeof(*tree));
  const u8* d = static_cast<const u8*>(data);
  if (!d || length < 16 || length > kMaxAvifBuffer) return false;
  if (lenient ? !FtypHasHeifBrand(d, length) : !IsAvif(d, length)) return false;
  NBoxReader top;
  BoxReaderInit(&top, d, length, 0, length);
  NBox box, meta = {};
  bool haveMeta = false, any = false;
  while (BoxReaderNext(&top, &box)) {
    any = true;
    // The first meta and the first non-empty mdat count; later ones are ignored. The mdat window
    // serves items that have no usable location.
    if (BoxIs(&box, "meta") && !haveMeta) {
      meta = box;
      haveMeta = true;
    } else if (BoxIs(&box, "mdat") && box.payloadSize >= 1 && !tree->mdat) {
      tree->mdat = PayloadOf(d, box);
      tree->mdatSize = static_cast<i32>(box.payloadSize);
    }
  }
  // meta needs at least the 4 bytes of version and flags that come before its children.
  if (!any || !haveMeta || meta.payloadSize <= 3) return false;
  ReadMetaChildren(tree, PayloadOf(d, meta), meta.payloadSize);
  CheckAlpha(tree);
  return tree->propertyCount > 0 || (lenient && tree->itemCount > 0);
}

bool GetAvifInfo(const void* data, i32 length, NAvifInfo* out) {
  if (out) memset(out, 0, sizeof(*out));
  if (!data || !out || length < 16 || length > kMaxAvifBuffer) return false;
  NAvifBoxTree* tree = static_cast<NAvifBoxTree*>(MemAlloc(sizeof(NAvifBoxTree)));
  if (!tree) return false;
  bool ok = ParseAvifBoxTree(data, length, tree, false);
  const NAvifItem* primary = ok && tree->hasPrimary ? FindAvifItem(tree, tree->primaryId) : nullptr;
  const NAvifProperty* ispe = ok ? AvifItemProperty(tree, primary, kAvifPropIspe) : nullptr;
  // If the primary item has no size of its own, the first ispe in the file stands in.
  if (ok && !ispe) ispe = AvifFirstProperty(tree, kAvifPropIspe);
  ok = ok && ispe;
  i64 width = ok ? ispe->width : 0, height = ok ? ispe->height : 0;
  ok = ok && width > 0 && height > 0 && u64(width) * u64(height) <= u64(g_pixelLimit);  // each below 2^32
  const NAvifProperty* av1c = nullptr;
  if (ok && primary) {
    const NAvifProperty* clap = AvifItemProperty(tree, primary, kAvifPropClap);
    if (clap) {
      const u32* c = clap->cleanAperture;
      // A clean aperture with a zero denominator, an empty result or one larger than the picture
      // is ignored. ApplyCleanAperture uses the same tests and the same truncating division
      // (3001/2 gives 1500), so the reported size agrees with the decoded one; change both
      // together.
      if (c[1] && c[3] && c[5] && c[7]) {
        const i64 w = c[0] / c[1], h = c[2] / c[3];
        if (w > 0 && h > 0 && w <= width && h <= height) {
          width = w;
          height = h;
        }
      }
    }
    const NAvifProperty* irot = AvifItemProperty(tree, primary, kAvifPropIrot);
    // An odd number of quarter turns swaps the sides. This follows the clean aperture, which is
    // given in the unrotated picture.
    if (irot && (irot->rotation & 1)) {
      const i64 t = width;
      width = height;
      height = t;
    }
    av1c = AvifItemProperty(tree, primary, kAvifPropAv1C);
  }
  if (ok) {
    out->width = static_cast<i32>(width);
    out->height = static_cast<i32>(height);
    // A grid item usually has no av1C of its own, so its first tile supplies the depth.
    if (!av1c && tree->primaryTileCount > 0)
      av1c = AvifItemProperty(tree, FindAvifItem(tree, tree->primaryTiles[0]), kAvifPropAv1C);
    if (!av1c) av1c = AvifFirstProperty(tree, kAvifPropAv1C);
    const NAvifProperty* pixi = primary ? AvifItemProperty(tree, primary, kAvifPropPixi) : nullptr;
    // The codec configuration takes precedence over pixi; with neither, 8 bits are reported.
    if (av1c) {
      out->bitDepth = av1c->bitDepth;
      out->monochrome = av1c->monochrome;
    } else if (pixi && pixi->bitDepth) {
      out->bitDepth = pixi->bitDepth;
      out->monochrome = pixi->monochrome;
    } else {
      out->bitDepth = 8;
    }
    out->hasAlpha = tree->alphaFound;
    // An alpha property in the list counts even when no reference links its item to the primary.
    for (i32 i = 1; i <= tree->propertyCount && !out->hasAlpha; ++i)
      if (tree->properties[i].kind == kAvifPropAuxC && tree->properties[i].alpha) out->hasAlpha = 1;
    out->isSequence = FtypHasBrand(data, length, "avis");
  }
  MemFree(tree);
  // Clears the output again so that a failed call leaves no partial result.
  if (!ok) memset(out, 0, sizeof(*out));
  return ok;
}
