/*
 * Supplies the synchronous fallbacks of the platform class: a call run on the spot and an empty
 * profile.
 */
#include "AppPlatform.h"

void AppPlatform::RunAsyncInline(AsyncCallFn fn, const char* args, NBridgeReply* reply) {
  NString result = StringNull();
  fn(&result, args ? args : "");
  if (reply) {
    reply->Result(StringData(&result));
    reply->Release();
  }
  StringRelease(&result);
}

void AppPlatform::NoSystemProfile(NString* out) { StringRelease(out); }
