// A bridge method's refusal, returned by a backend entry point for the handler to answer as an error.
#pragma once

struct NAppError {
  const char* code;  // "ENOSEL", "ENOTASK", ...
  const char* text;  // the message as stored (Chinese texts are translated when answered)
  bool translate;    // whether text goes through the dictionary
};
