// The path-text rules on texts built from separators, dots, colons, question marks, letters and bytes of
// multi-byte characters: a long form, when there is one, is opened from a volume root the split finds,
// and every segment after that root is a plain name; the separator cut is idempotent.
#include <string.h>

#include <string>
#include <vector>

#include "NClasses/NFileAt.h"
#include "NClasses/NPathText.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 4096) return 0;
  static const char kAlphabet[] = "\\/.:?Ca \xC3\x84\xF0\x9F\x98\x80zU";
  std::string text;
  for (size_t i = 0; i < size; ++i) text += kAlphabet[data[i] % (sizeof(kAlphabet) - 1)];

  NString longForm = PathTextLongForm(text.c_str());
  if (StringLength(&longForm) > 0) {
    const char* s = StringData(&longForm);
    if (strncmp(s, "\\\\?\\", 4) != 0 || strchr(s, '/')) __builtin_trap();
    if (PathTextUtf16Units(s) >= kPathTextMaxUnits || !PathTextSame(s, s)) __builtin_trap();
    NString root = StringNull(), rest = StringNull();
    // A share needs its server and its share; a drive always has its root.
    bool split = PathTextSplitVolume(s, &root, &rest);
    if (!split && strncmp(s, "\\\\?\\UNC\\", 8) != 0) __builtin_trap();
    if (split && StringLength(&rest) > 0) {
      std::vector<NString> parts(StringLength(&rest) + 1);
      i32 n = PathTextSplit(StringData(&rest), parts.data(), static_cast<i32>(parts.size()));
      if (n < 0) __builtin_trap();
      for (i32 i = 0; i < n; ++i) {
        if (!FileAtNameValid(StringData(&parts[i]))) __builtin_trap();
        StringRelease(&parts[i]);
      }
    }
    StringRelease(&root);
    StringRelease(&rest);
  }
  StringRelease(&longForm);

  NString once = StringNull(), twice = StringNull();
  PathTextTrim(text.c_str(), &once);
  PathTextTrim(StringData(&once), &twice);
  if (StringLength(&once) != StringLength(&twice)) __builtin_trap();
  StringRelease(&once);
  StringRelease(&twice);
  return 0;
}
