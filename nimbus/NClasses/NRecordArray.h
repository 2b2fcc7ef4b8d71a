// Array of fixed-size records stored back to back.
#pragma once
#include "NTypes.h"

struct NRecordArray {
  u8* data;
  u32 recordSize;
  u32 count;
  u32 capacity;
};

void ArrayInitEmpty(NRecordArray* a);
// Only on an array without data and with a record size above 0; record size x capacity < 2^31.
bool ArrayInit(NRecordArray* a, u32 recordSize, u32 capacity);
bool ArrayPushRecord(NRecordArray* a, const void* record);
void* ArrayItemAt(const NRecordArray* a, i32 i);
u32 ArrayCount(const NRecordArray* a);
void ArrayClear(NRecordArray* a);  // count 0, storage kept
void ArrayFree(NRecordArray* a);
