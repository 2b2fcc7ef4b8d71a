/*
 * Converts decoded JPEG sample planes to RGBA rows, using lookup tables that are built under a
 * lock on first use and then read without one. A writer is set up with the planes and the colour
 * model, which decide between row kernels for the common layouts and a general path through column
 * maps. Rows may then be converted in bands, and JpegRgbaWriterFinish passes the pixel buffer to
 * the caller. Clamping is a table lookup, so the colour terms must stay within the span that the
 * range table covers.
 */
#include "NJpegColor.h"

#include <string.h>

#include "NClasses/NCpuFeatures.h"
#include "NClasses/NExitList.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"

namespace {

constexpr u32 kRangeLimitSize = 1408;

// The tables live in static storage: they cannot fail to exist, and nothing is left for the heap to
// report once the runtime is down. The pointers are what readers test.
struct SharedTables {
  NMutex colorLock;
  NMutex rangeLock;
  // Null until the table is built, and again once ClearTables has run at exit.
  JpegColorTables* color;
  u8* rangeLimit;
  u8 colorReady;
  u8 rangeReady;
  JpegColorTables colorStorage;
  u8 rangeStorage[kRangeLimitSize];
};
SharedTables g_tables;

void ClearTables() {
  {
    NMutexScope scope(&g_tables.colorLock);
    __atomic_store_n(&g_tables.colorReady, 0, __ATOMIC_RELEASE);
    g_tables.color = nullptr;
  }
  NMutexScope scope(&g_tables.rangeLock);
  __atomic_store_n(&g_tables.rangeReady, 0, __ATOMIC_RELEASE);
  g_tables.rangeLimit = nullptr;
}

void DestroyLocks() {
  MutexDestroy(&g_tables.colorLock);
  MutexDestroy(&g_tables.rangeLock);
}

// The locks exist before any decoder runs and outlive the tables: the exit list runs the last
// registered callback first.
struct TablesInit {
  TablesInit() {
    MutexInit(&g_tables.colorLock);
    MutexInit(&g_tables.rangeLock);
    AtExit(DestroyLocks);
    AtExit(ClearTables);
  }
};
TablesInit g_tablesInit;

// Terms are fixed point with 16 fraction bits: 91881 is 1.402 * 65536. Red and blue are rounded
// and shifted here, so cr 255 gives (127 * 91881 + 32768) >> 16 = 178. Green keeps its two terms
// unshifted, with the rounding half in cbToG alone, because their sum is shifted once per pixel.
void FillColor(JpegColorTables* t) {
  for (i32 i = 0; i < 256; ++i) {
    i32 c = i - 128;
    t->crToR[i] = (c * 91881 + 32768) >> 16;
    t->cbToB[i] = (c * 116130 + 32768) >> 16;
    t->crToG[i] = -46802 * c;
    t->cbToG[i] = 32768 - 22554 * c;
  }
}

// One array serves two views. Seen from entry 256 it clamps: -256 to -1 read 0, 0 to 255 read
// themselves, and 256 to 639 read 255. Seen from entry 384 it maps a 10-bit sample: 0 reads 128,
// 127 to 511 read 255, 512 to 896 read 0, and 897 to 1023 climb from 1 to 127.
void FillRange(u8* t) {
  memset(t, 0, 256);
  for (i32 i = 0; i < 256; ++i) t[256 + i] = static_cast<u8>(i);
  memset(t + 512, 255, 384);
  memset(t + 896, 0, 384);
  for (i32 i = 0; i < 128; ++i) t[1280 + i] = static_cast<u8>(i);
}

}  // namespace

const JpegColorTables* JpegColorTablesInit() {
  // The acquire load pairs with the releasing exchange below, so a thread that sees the flag set
  // also sees the filled table and can skip the lock.
  if (__atomic_load_n(&g_tables.colorReady, __ATOMIC_ACQUIRE) && g_tables.color) return g_tables.color;
  NMutexScope scope(&g_tables.colorLock);
  // Tested again under the lock, since another thread may have built the table while this one
  // waited.
  if (!g_tables.colorReady || !g_tables.color) {
    JpegColorTables* t = &g_tables.colorStorage;
    FillColor(t);
    g_tables.color = t;
    // Set last: the flag must not become visible before the table and its pointer.
    __atomic_exchange_n(&g_tables.colorReady, 1, __ATOMIC_ACQ_REL);
  }
  return g_tables.color;
}

const u8* JpegRangeLimitInit() {
  if (__atomic_load_n(&g_tables.rangeReady, __ATOMIC_ACQUIRE) && g_tables.rangeLimit) return g_tables.rangeLimit;
  NMutexScope scope(&g_tables.rangeLock);
  if (!g_tables.rangeReady || !g_tables.rangeLimit) {
    u8* t = g_tables.rangeStorage;
    FillRange(t);
    g_tables.rangeLimit = t;
    __atomic_exchange_n(&g_tables.rangeReady, 1, __ATOMIC_ACQ_REL);
  }
  return g_tables.rangeLimit;
}

const u8* JpegClampTable() {
  const u8* t = JpegRangeLimitInit();
  return t ? t + 256 : nullptr;
}

const u8* JpegSampleLimitTable() {
  const u8* t = JpegRangeLimitInit();
  return t ? t + 384 : nullptr;
}

namespace {

// The inputs must be 0 to 255, as they index the tables. The clamp index then runs from 0 - 227 to
// 255 + 225, both extremes coming from blue, which stays inside the part of the table that clamps
// correctly.
inline u32 YccToRgb(const JpegColorTables* t, const u8* clamp, i32 y, i32 cb, i32 cr) {
  u32 r = clamp[y + t->crToR[cr]];
  u32 g = clamp[y + ((t->cbToG[cb] + t->crToG[cr]) >> 16)];
  u32 b = clamp[y + t->cbToB[cb]];
  return r | g << 8 | b << 16;
}

// Column of each output x in every plane, so the pixel loop only gathers.
u32* ColumnMaps(const JpegPlane* planes, i32 count, i32 hmax, u32 width) {
  // Plane c owns the width entries from c * width on. With h 1 and hmax 2, outputs 0 to 3 take
  // columns 0, 0, 1, 1.
  u32* maps = static_cast<u32*>(MemAlloc(u64(width) * count * sizeof(u32)));
  if (!maps) return nullptr;
  for (i32 c = 0; c < count; ++c)
    for (u32 x = 0; x < width; ++x) maps[u64(c) * width + x] = static_cast<u32>(u64(x) * planes[c].h / hmax);
  return maps;
}

// The common layouts: full-resolution luma and both chroma planes at 1/2^shift of it across.
template <int kShift>
void YccRow(const JpegColorTables* t, const u8* clamp, const u8* y, const u8* cb, const u8* cr, u8* o, u32 width) {
  for (u32 x = 0; x < width; ++x, o += 4) {
    // With kShift 2, outputs 4 to 7 share chroma sample 1.
    i32 l = y[x], b = cb[x >> kShift], r = cr[x >> kShift];
    o[0] = clamp[l + t->crToR[r]];
    o[1] = clamp[l + ((t->cbToG[b] + t->crToG[r]) >> 16)];
    o[2] = clamp[l + t->cbToB[b]];
    o[3] = 255;
  }
}

template <int kShift>
void YccRowFn(const JpegColorTables* t, const u8* clamp, const u8* y, const u8* cb, const u8* cr, u8* o, u32 width) {
  YccRow<kShift>(t, clamp, y, cb, cr, o, width);
}

// -1 unless component 0 is at full width and components 1 and 2 share a width of 1, 1/2 or 1/4 of it.
i32 ChromaShift(const JpegPlane* planes, i32 count, i32 hmax) {
  // Factors 2, 1, 1 with hmax 2 give shift 1, and 4, 1, 1 with hmax 4 give shift 2; other ratios
  // go through the column maps.
  if (count != 3 || planes[0].h != hmax || planes[1].h != planes[2].h) return -1;
  for (i32 s = 0; s <= 2; ++s)
    if (planes[1].h << s == hmax) return s;
  return -1;
}


// Adobe inks are stored inverted, so a sample is the share of light that ink lets through: each channel
// is that share times K's, rounded.
inline u8 InkTimesK(u32 ink, u32 k) { return static_cast<u8>((ink * k + 127) / 255); }

// The general layout through the column maps: YCbCr, CMYK or YCCK at any sampling.
void MappedRow(const JpegRgbaWriter* w, const JpegColorTables* t, const u8* clamp, const u8* const* row, u8* o) {
  u32 width = w->width;
  const u32* maps = w->columnMaps;
  // With three planes m3 points just past the end of the maps; it is read for the four-plane
  // models alone.
  const u32 *m0 = maps, *m1 = maps + width, *m2 = maps + 2 * u64(width), *m3 = maps + 3 * u64(width);
  for (u32 x = 0; x < width; ++x, o += 4) {
    u32 a = row[0][m0[x]], b = row[1][m1[x]], c = row[2][m2[x]];
    if (w->model == kJpegCmyk) {
      u32 k = row[3][m3[x]];
      // K 255 leaves the ink's value unchanged and K 0 gives black.
      o[0] = InkTimesK(a, k);
      o[1] = InkTimesK(b, k);
      o[2] = InkTimesK(c, k);
    } else {
      u32 rgb = YccToRgb(t, clamp, static_cast<i32>(a), static_cast<i32>(b), static_cast<i32>(c));
      if (w->model == kJpegYcck) {
        // YCbCr holds the inverted inks' complements: back to inks, then as CMYK.
        u32 k = row[3][m3[x]];
        // A converted red of 55 stands for ink 200, which K 128 brings to (200 * 128 + 127) / 255
        // = 100.
        rgb = InkTimesK(255 - (rgb & 255), k) | InkTimesK(255 - ((rgb >> 8) & 255), k) << 8 |
              u32(InkTimesK(255 - (rgb >> 16), k)) << 16;
      }
      o[0] = static_cast<u8>(rgb);
      o[1] = static_cast<u8>(rgb >> 8);
      o[2] = static_cast<u8>(rgb >> 16);
    }
    o[3] = 255;
  }
}

}  // namespace

void JpegYccRowPortable(i32 shift, const JpegColorTables* t, const u8* clamp, const u8* y, const u8* cb, const u8* cr,
                        u8* out, u32 width) {
  // A shift other than 0 or 1 is handled as 2.
  if (shift == 0) YccRow<0>(t, clamp, y, cb, cr, out, width);
  else if (shift == 1) YccRow<1>(t, clamp, y, cb, cr, out, width);
  else YccRow<2>(t, clamp, y, cb, cr, out, width);
}

void JpegGreyRowPortable(const u8* s, u8* o, u32 width) {
  for (u32 x = 0; x < width; ++x, o += 4) {
    o[0] = o[1] = o[2] = s[x];
    o[3] = 255;
  }
}

const JpegRowKernels* JpegRowKernelsPortable() {
  static const JpegRowKernels kKernels = {{YccRowFn<0>, YccRowFn<1>, YccRowFn<2>}, JpegGreyRowPortable};
  return &kKernels;
}

const JpegRowKernels* JpegRowKernelsSelect() {
  return HasCpuFeature(kCpuAvx2) ? JpegRowKernelsAvx2() : JpegRowKernelsPortable();
}

JpegColorModel JpegColorModelFor(i32 count, i32 adobeTransform) {
  if (count == 1) return kJpegGrey;
  if (count == 4) return adobeTransform > 0 ? kJpegYcck : kJpegCmyk;
  return kJpegYcc;
}

u32 JpegYccToRgb(i32 y, i32 cb, i32 cr) {
  const JpegColorTables* t = JpegColorTablesInit();
  const u8* clamp = JpegClampTable();
  // The arguments index the tables directly, so values outside 0 to 255 are turned away with the
  // same 0 as missing tables.
  if (!t || !clamp || y < 0 || y > 255 || cb < 0 || cb > 255 || cr < 0 || cr > 255) return 0;
  return YccToRgb(t, clamp, y, cb, cr);
}

bool JpegRgbaWriterInit(JpegRgbaWriter* w, const JpegPlane* planes, i32 count, JpegColorModel model, i32 hmax,
                        i32 vmax, u32 width, u32 height) {
  // Zeroing first leaves the pointers null, so the early returns have nothing to release.
  memset(w, 0, sizeof(*w));
  BytesInit(&w->rgba);
  u64 size = u64(width) * height * 4;
  if (size == 0 || size > 0xFFFFFFFFu || count < 1 || count > 4) return false;
  memcpy(w->planes, planes, sizeof(JpegPlane) * count);
  w->count = count;
  w->model = model;
  w->hmax = hmax;
  w->vmax = vmax;
  w->width = width;
  w->height = height;
  // MappedRow reads a fourth row pointer whenever the model is CMYK or YCCK, so model and plane
  // count have to agree.
  if ((count == 1) != (model == kJpegGrey) || (count == 4) != (model == kJpegCmyk || model == kJpegYcck)) return false;
  w->tables = count > 1 ? JpegColorTablesInit() : nullptr;
  w->clamp = JpegClampTable();
  if ((count > 1 && !w->tables) || !w->clamp) return false;
  w->chromaShift = model == kJpegYcc ? ChromaShift(planes, count, hmax) : -1;
  w->kernels = JpegRowKernelsSelect();
  // The kernels find chroma columns by shifting and grey uses its one plane directly, so the maps
  // are built just for the remaining layouts.
  if (count > 1 && w->chromaShift < 0) {
    w->columnMaps = ColumnMaps(planes, count, hmax, width);
    if (!w->columnMaps) return false;
  }
  w->rgba = BytesSized(static_cast<u32>(size), false);
  if (BytesSize(&w->rgba) != size) {
    // Column maps may exist by now, unlike at the returns above, so the writer is released.
    JpegRgbaWriterRelease(w);
    return false;
  }
  return true;
}

void JpegRgbaWriterRows(JpegRgbaWriter* w, u32 y0, u32 y1) {
  if (y1 > w->height) y1 = w->height;
  const JpegColorTables* t = w->tables;
  const u8* clamp = w->clamp;
  u32 width = w->width;
  for (u32 y = y0; y < y1; ++y) {
    u8* o = BytesChars(&w->rgba) + u64(y) * width * 4;
    const u8* row[4];
    // With v 1 and vmax 2, output row 9 reads plane row 4, which is row 0 of a band whose firstRow
    // is 4. The band must already hold that row: a larger firstRow would make the unsigned
    // difference wrap.
    for (i32 c = 0; c < w->count; ++c)
      row[c] = w->planes[c].samples + (u64(y) * w->planes[c].v / w->vmax - w->planes[c].firstRow) * w->planes[c].stride;
    if (w->count == 1) {
      w->kernels->grey(row[0], o, width);
    } else if (w->chromaShift >= 0) {
      JpegYccRowFn fn = w->kernels->ycc[w->chromaShift];
      // A kernel set may leave a layout null, and the portable version then fills in.
      if (!fn) fn = JpegRowKernelsPortable()->ycc[w->chromaShift];
      fn(t, clamp, row[0], row[1], row[2], o, width);
    } else {
      MappedRow(w, t, clamp, row, o);
    }
  }
}

void JpegRgbaWriterFinish(JpegRgbaWriter* w, NByteArray* out) {
  BytesRelease(out);
  *out = w->rgba;
  // Detaches the buffer that out now owns, so the release below frees the column maps and not the
  // pixels.
  BytesInit(&w->rgba);
  JpegRgbaWriterRelease(w);
}

void JpegRgbaWriterRelease(JpegRgbaWriter* w) {
  MemFree(w->columnMaps);
  w->columnMaps = nullptr;
  BytesRelease(&w->rgba);
}

bool JpegPlanesToRgba(const JpegPlane* planes, i32 count, JpegColorModel model, i32 hmax, i32 vmax, u32 width,
                      u32 height, NByteArray* out) {
  JpegRgbaWriter w;
  if (!JpegRgbaWriterInit(&w, planes, count, model, hmax, vmax, width, height)) return false;
  JpegRgbaWriterRows(&w, 0, height);
  // The caller's out is first touched here, so a failed setup leaves it as it was.
  JpegRgbaWriterFinish(&w, out);
  return true;
}
