// Whether a text the program shows holds Chinese: the tests of the English interface use it.
#pragma once
#include <string>

// True when the UTF-8 text holds a CJK character (ideographs, CJK punctuation, full-width forms).
inline bool HasCjk(const std::string& text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xF0) != 0xE0) continue;
    unsigned cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                  (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) return true;
  }
  return false;
}
