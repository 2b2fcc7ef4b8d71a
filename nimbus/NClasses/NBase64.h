// Base64 (standard alphabet, "=" padding, no line breaks).
#pragma once
#include "NByteArray.h"
#include "NString.h"

NString Base64Encode(const NByteArray* bytes);
NString Base64EncodeData(const void* data, i32 n);
