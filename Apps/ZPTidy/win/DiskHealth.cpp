/*
 * Reads one physical disk's identity, size, failure prediction and temperature through the
 * caller's NDiskOps, and writes the result as JSON. ReadDiskHealth sets defaults first, then sends
 * each query into one shared buffer and hands the returned bytes to a parser. A query that fails
 * or returns too little leaves the defaults for its part, so a partly answering disk still gives a
 * usable record.
 */
#include "DiskHealth.h"

#include <string.h>

#include "AppText.h"
#include "HardwareHealth.h"
#include "ReplyAppend.h"
#include "PathCompare.h"

namespace {

// Builds the value byte by byte in little-endian order, so p needs no alignment.
u32 ReadU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
// The cast restores the sign: bytes FF FF read as -1.
i16 ReadI16(const u8* p) { return static_cast<i16>(u16(p[0]) | u16(p[1]) << 8); }
u16 ReadU16(const u8* p) { return static_cast<u16>(u16(p[0]) | u16(p[1]) << 8); }

// The NUL-terminated text at offset, cut at the end of the returned bytes; empty for offset 0 or one
// outside them.
NString DescriptorText(const u8* data, u32 size, u32 offset) {
  if (offset == 0 || offset >= size) return StringNull();
  const char* start = reinterpret_cast<const char*>(data + offset);
  // The search stops at the end of the returned bytes, so a text without a NUL is cut there.
  const void* nul = memchr(start, 0, size - offset);
  u32 length = nul ? u32(static_cast<const char*>(nul) - start) : size - offset;
  NString raw = StringFromData(start, i32(length));
  NString trimmed = TrimSpaces(StringData(&raw));
  StringRelease(&raw);
  return trimmed;
}

i32 InRangeOr(i32 value, i32 low, i32 high, i32 otherwise) { return value >= low && value <= high ? value : otherwise; }

bool Query(const NDiskOps* ops, void* h, u32 code, const void* in, u32 inSize, u8* out, u32 outSize, u32* got) {
  *got = 0;
  // Clears what the previous query left in the shared buffer, so a short answer is followed by
  // zeros and not by old data.
  memset(out, 0, outSize);
  bool ok = ops->control(h, code, in, inSize, out, outSize, got);
  if (*got > outSize) *got = outSize;  // never trust a count beyond the buffer
  return ok;
}

// Only the low byte of the ID is stored, so it must be below 256. The zeros after it select the
// standard query type.
void PropertyQuery(u32 propertyId, u8* query) {
  memset(query, 0, 12);
  query[0] = static_cast<u8>(propertyId);
}

}  // namespace

// Overwrites the struct without releasing anything, so it must not be used on one that still owns
// strings. A tempC of -1 means no reading.
void DiskHealthInit(NDiskHealth* disk, i32 index) {
  memset(disk, 0, sizeof *disk);
  disk->index = index;
  disk->model = StringFromCStr("PhysicalDrive");
  disk->firmware = StringNull();
  disk->bus = "Storage";
  disk->smartHealthy = true;
  disk->tempC = -1;
}

void DiskHealthRelease(NDiskHealth* disk) {
  StringRelease(&disk->model);
  StringRelease(&disk->firmware);
}

// The names are string literals, which is why DiskHealthRelease does not free disk->bus.
const char* DiskBusName(u32 busType) {
  switch (busType) {
    case 1: return "SCSI";
    case 7: return "USB";
    case 8: return "RAID";
    case 10: return "SAS";
    case 11: return "SATA";
    case 14:
    case 15: return "Virtual";
    case 16: return "Storage Spaces";
    case 17: return "NVMe";
    default: return "Storage";
  }
}

void ParseStorageDescriptor(const u8* data, u32 size, NDiskHealth* disk) {
  // A descriptor that is too short leaves the defaults from DiskHealthInit untouched.
  if (!data || size < 40) return;
  NString vendor = DescriptorText(data, size, ReadU32(data + 12));
  NString product = DescriptorText(data, size, ReadU32(data + 16));
  NString revision = DescriptorText(data, size, ReadU32(data + 20));
  StringRelease(&disk->model);
  StringRelease(&disk->firmware);
  disk->model = product;
  disk->firmware = revision;
  disk->bus = DiskBusName(ReadU32(data + 28));
  disk->removable = data[10] != 0;
  i32 v = StringLength(&vendor);
  // The vendor is put in front only when the product does not already start with it: "ABC" and
  // "Disk 1" give "ABC Disk 1", while "ABC Disk 1" stays as it is.
  bool prefixed = StringLength(&disk->model) >= v && PathPrefixEqualsNoCase(StringData(&disk->model), StringData(&vendor), v);
  if (v > 0 && !prefixed) {
    NString joined = StringCopy(&vendor);
    StringAppendChar(&joined, ' ');
    StringAppend(&joined, &disk->model);
    StringRelease(&disk->model);
    disk->model = joined;
  }
  StringRelease(&vendor);
}

void ParseTemperatureDescriptor(const u8* data, u32 size, NDiskHealth* disk) {
  // The number at offset 12 counts the sensor entries; with none, tempC stays -1.
  if (!data || size < 40 || ReadU16(data + 12) == 0) return;
  disk->critTempC = InRangeOr(ReadI16(data + 8), 1, 149, 0);
  disk->warnTempC = InRangeOr(ReadI16(data + 10), 1, 149, 0);
  // Reads the first entry only, which starts at offset 24 with its temperature two bytes in. A
  // reading of 45 is kept; 0 or 200 becomes -1.
  disk->tempC = InRangeOr(ReadI16(data + 24 + 2), 1, 124, -1);
}

void ParsePredictFailure(bool succeeded, const u8* data, u32 size, NDiskHealth* disk) {
  disk->smartSupported = succeeded;
  // Only a non-zero first value in a complete answer marks the disk as failing. A failed query
  // also leaves smartHealthy true, so smartSupported is needed to tell the two cases apart.
  disk->smartHealthy = !succeeded || !data || size < 4 || ReadU32(data) == 0;
}

// False means only that the disk could not be opened. The struct is initialised either way, so the
// caller releases it in both cases.
bool ReadDiskHealth(const NDiskOps* ops, i32 index, NDiskHealth* disk) {
  DiskHealthInit(disk, index);
  void* h = ops ? ops->open(index) : nullptr;
  if (!h) return false;
  u8 query[12];
  u8 buffer[1024];
  u32 got = 0;
  PropertyQuery(kStorageDeviceProperty, query);
  if (Query(ops, h, kIoctlStorageQueryProperty, query, 12, buffer, 1024, &got)) ParseStorageDescriptor(buffer, got, disk);
  if (Query(ops, h, kIoctlDiskGetLengthInfo, nullptr, 0, buffer, 8, &got) && got >= 8) {
    // Joins two 32-bit halves, low one first: low 0 and high 1 give 4294967296 bytes.
    disk->size = u64(ReadU32(buffer)) | u64(ReadU32(buffer + 4)) << 32;
  }
  bool predicted = Query(ops, h, kIoctlStoragePredictFailure, nullptr, 0, buffer, 516, &got);
  ParsePredictFailure(predicted, buffer, got, disk);
  PropertyQuery(kStorageDeviceTemperatureProperty, query);
  if (Query(ops, h, kIoctlStorageQueryProperty, query, 12, buffer, 512, &got)) ParseTemperatureDescriptor(buffer, got, disk);
  ops->close(h);
  return true;
}

void AppendDiskJson(NString* out, const NDiskHealth* disk) {
  StringAppendChar(out, '{');
  AppendJsonI64(out, "\"index\":", disk->index);
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"model\":", StringData(&disk->model));
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"firmware\":", StringData(&disk->firmware));
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"bus\":", disk->bus);
  StringAppendChar(out, ',');
  AppendJsonBool(out, "\"removable\":", disk->removable);
  StringAppendChar(out, ',');
  AppendJsonU64(out, "\"size\":", disk->size);
  StringAppendChar(out, ',');
  AppendJsonSizeText(out, "\"sizeText\":", disk->size);
  StringAppendChar(out, ',');
  AppendJsonBool(out, "\"smartSupported\":", disk->smartSupported);
  StringAppendChar(out, ',');
  AppendJsonBool(out, "\"smartHealthy\":", disk->smartHealthy);
  StringAppendChar(out, ',');
  // The text follows smartHealthy alone, so a disk without failure prediction gets the good text,
  // with smartSupported false beside it.
  AppendJsonText(out, "\"healthText\":",
                 AppTranslate(disk->smartHealthy ? "良好 (S.M.A.R.T. 正常)" : "告警 (S.M.A.R.T. 预测故障)"));
  StringAppendChar(out, ',');
  // Written as stored, so a reader of the JSON must treat -1 as no reading and a 0 in the two
  // limits below as unknown.
  AppendJsonI64(out, "\"tempC\":", disk->tempC);
  StringAppendChar(out, ',');
  AppendJsonI64(out, "\"warnTempC\":", disk->warnTempC);
  StringAppendChar(out, ',');
  AppendJsonI64(out, "\"critTempC\":", disk->critTempC);
  StringAppendChar(out, '}');
}
