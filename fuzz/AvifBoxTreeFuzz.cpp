// The AVIF box tree and summary on arbitrary bytes: every payload the tree records lies inside the input.
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "NClasses/NMemory.h"
#include "ImageFuzzCommon.h"
#include "image/avif/NAvifBoxTree.h"
#include "image/avif/NBoxReader.h"

namespace {

// Parses the input strictly and then leniently into one reused heap tree, and passes every
// recorded pointer and length through the bounds test here. A null pointer passes only with length
// zero, and offset and length are added as 64-bit values so the sum cannot wrap.
bool Inside(const uint8_t* data, size_t size, const uint8_t* p, int64_t n) {
  return !p ? n == 0 : p >= data && n >= 0 && static_cast<uint64_t>(p - data) + static_cast<uint64_t>(n) <= size;
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  const i32 n = static_cast<i32>(size);
  NAvifInfo info;
  GetAvifInfo(data, n, &info);
  NAvifBoxTree* tree = static_cast<NAvifBoxTree*>(MemAlloc(sizeof(NAvifBoxTree)));
  if (!tree) return 0;
  for (bool lenient : {false, true}) {
    // A refused parse may leave the tree half filled, so its contents are not examined.
    if (!ParseAvifBoxTree(data, n, tree, lenient)) continue;
    Check(tree->propertyCount <= kAvifMaxProperties && tree->itemCount <= kAvifMaxItems);
    Check(Inside(data, size, tree->idat, tree->idatLength) && Inside(data, size, tree->mdat, tree->mdatSize));
    // Properties count from 1, so the last one sits at propertyCount itself; items count from 0.
    for (i32 i = 1; i <= tree->propertyCount; ++i) {
      const NAvifProperty& p = tree->properties[i];
      Check(Inside(data, size, p.boxPayload, p.boxPayloadSize) && Inside(data, size, p.data, p.dataLength));
    }
    for (i32 i = 0; i < tree->itemCount; ++i) {
      const NAvifItem& item = tree->items[i];
      Check(item.extentCount <= kAvifMaxExtents && item.associationCount <= kAvifMaxAssociations);
      // Index 0 means no property in the file format, so a stored association must not be 0.
      for (i32 k = 0; k < item.associationCount; ++k) Check(item.associations[k] != 0);
    }
    Check(tree->primaryTileCount <= kAvifMaxTiles && tree->otherTileCount <= kAvifMaxTiles);
  }
  MemFree(tree);
  return 0;
}
