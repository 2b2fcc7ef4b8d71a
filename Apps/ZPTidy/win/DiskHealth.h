// One physical disk of the health report: what the storage queries answer, read through a small table
// of device operations (the real one opens \\.\PhysicalDriveN) and parsed by OS-free functions.
#pragma once
#include "NClasses/NString.h"

// Device controls the report sends.
constexpr u32 kIoctlStorageQueryProperty = 0x2D1400;
constexpr u32 kIoctlDiskGetLengthInfo = 0x7405C;
constexpr u32 kIoctlStoragePredictFailure = 0x2D1100;
constexpr u32 kStorageDeviceProperty = 0;
constexpr u32 kStorageDeviceTemperatureProperty = 14;
constexpr i32 kDiskHealthMaxDrives = 8;

struct NDiskHealth {
  i32 index;
  NString model;
  NString firmware;
  const char* bus;  // static text
  bool removable;
  u64 size;
  bool smartSupported;
  bool smartHealthy;
  i32 tempC;
  i32 warnTempC;
  i32 critTempC;
};

void DiskHealthInit(NDiskHealth* disk, i32 index);  // the defaults of a disk that answers nothing
void DiskHealthRelease(NDiskHealth* disk);

// The device operations; each handle from open is closed once. control reports the bytes written to out.
struct NDiskOps {
  void* (*open)(i32 index);  // null: no such drive
  bool (*control)(void* handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned);
  void (*close)(void* handle);
};

const NDiskOps* RealDiskOps();  // the Windows drives (Windows build only)

// "SATA", "NVMe", ... for a STORAGE_BUS_TYPE; "Storage" for any other.
const char* DiskBusName(u32 busType);
// Model, firmware, bus and removable from a storage device descriptor of `size` returned bytes (nothing
// below 40 bytes). Texts are read only inside the returned bytes.
void ParseStorageDescriptor(const u8* data, u32 size, NDiskHealth* disk);
// Temperatures from a temperature descriptor of `size` returned bytes (nothing below 40 bytes).
void ParseTemperatureDescriptor(const u8* data, u32 size, NDiskHealth* disk);
// smartSupported and smartHealthy from the failure-prediction call's outcome and answer.
void ParsePredictFailure(bool succeeded, const u8* data, u32 size, NDiskHealth* disk);

// Opens drive index with ops and fills disk from every query; false when the drive cannot be opened.
bool ReadDiskHealth(const NDiskOps* ops, i32 index, NDiskHealth* disk);
// The disk's reply object {"index":...,"critTempC":...}.
void AppendDiskJson(NString* out, const NDiskHealth* disk);
