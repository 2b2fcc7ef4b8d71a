/*
 * Replaces each %NAME% of a path template with the folder KnownFolderPath gives for it, by way of
 * a fixed table of names. ResolvePathTemplate does the work and reports why it failed, while
 * ExpandPathTemplate turns a failure into an empty text. TemplateVariableFolder looks up one bare
 * name, without percent signs, in the same table.
 */
#include "EnvExpand.h"

#include <string.h>

#include "NClasses/NKnownFolders.h"

namespace {
struct TemplateVariable {
  const char* name;
  i32 folder;
};

const TemplateVariable kVariables[] = {
    {"SystemRoot", kKnownWindows},           {"windir", kKnownWindows},
    {"SystemDrive", kKnownSystemDrive},      {"ProgramFiles", kKnownProgramFiles},
    {"ProgramFiles(x86)", kKnownProgramFilesX86}, {"ProgramData", kKnownProgramData},
    {"USERPROFILE", kKnownProfile},          {"LOCALAPPDATA", kKnownLocalAppData},
    {"APPDATA", kKnownRoamingAppData},
};

// The name lies inside the template and has no terminator, hence the length. Just ASCII letters
// are folded, so "WINDIR" finds "windir".
bool NameEquals(const char* name, i32 n, const char* want) {
  if (static_cast<i32>(strlen(want)) != n) return false;
  for (i32 i = 0; i < n; ++i) {
    char a = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    char b = want[i] >= 'A' && want[i] <= 'Z' ? static_cast<char>(want[i] + 32) : want[i];
    if (a != b) return false;
  }
  return true;
}

const TemplateVariable* FindVariable(const char* name, i32 n) {
  for (const TemplateVariable& v : kVariables)
    if (NameEquals(name, n, v.name)) return &v;
  return nullptr;
}

// The variable's folder as KnownFolderPath answers it (a refused one too, to be named).
u32 VariableFolder(const TemplateVariable* v, NString* out) { return KnownFolderPath(v->folder, out); }
}  // namespace

// Overwrites out without releasing it, so it must not own a text on entry.
u32 ResolvePathTemplate(const char* text, NString* out) {
  *out = StringNull();
  if (!text || !*text) return 203;
  u32 error = 0;
  for (const char* p = text; *p;) {
    const char* open = strchr(p, '%');
    if (!open) {
      StringAppendCStr(out, p);
      break;
    }
    StringAppendData(out, p, static_cast<i32>(open - p));
    const char* close = strchr(open + 1, '%');
    if (!close) {
      error = 13;
      break;
    }
    // For "%SystemDrive%\Temp" the name is the 11 bytes between the signs, and the loop goes on at
    // "\Temp". "%%" gives an empty name, which no entry matches, so it ends as 203 and not as a
    // literal percent sign.
    const TemplateVariable* v = FindVariable(open + 1, static_cast<i32>(close - open - 1));
    if (!v) {
      error = 203;
      break;
    }
    NString folder = StringNull();
    error = VariableFolder(v, &folder);
    StringAppend(out, &folder);
    // Noted before the release, because the error branch needs it afterwards.
    bool named = StringLength(&folder) > 0;
    StringRelease(&folder);
    if (error != 0) {
      if (!named) StringRelease(out);
      else StringAppendCStr(out, close + 1);  // the refused folder as the template would have used it
      // Returns here and not through the check below, which would release the text that names the
      // refused folder.
      return error;
    }
    p = close + 1;
  }
  if (error != 0 || StringLength(out) >= 2048) {
    StringRelease(out);
    return error != 0 ? error : 13;
  }
  return 0;
}

NString ExpandPathTemplate(const char* text) {
  NString out = StringNull();
  if (!text || !*text) return out;
  // Drops the text that may name a refused folder, so a caller cannot take it for a usable path.
  if (ResolvePathTemplate(text, &out) != 0) StringRelease(&out);
  return out;
}

NString TemplateVariableFolder(const char* name) {
  const TemplateVariable* v = name ? FindVariable(name, static_cast<i32>(strlen(name))) : nullptr;
  NString out = StringNull();
  // A refused folder may have been filled in all the same, and must not be returned.
  if (v && VariableFolder(v, &out) != 0) StringRelease(&out);
  return out;
}
