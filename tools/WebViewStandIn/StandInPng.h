// A minimal PNG writer for the test engine's page captures: 8-bit RGB, no filtering, and a zlib stream
// made of stored (uncompressed) deflate blocks, so any PNG reader can check the result.
#pragma once
#include <stdint.h>

#include <vector>

// rgb holds width * height * 3 bytes, rows top to bottom.
std::vector<uint8_t> EncodePngStored(const uint8_t* rgb, uint32_t width, uint32_t height);
