// Page messages are untrusted: the request reader, the string-value decoder and the message builders
// must stay inside any text and never crash.
#include <stdint.h>
#include <string.h>

#include <string>

#include "NClasses/NRuntime.h"
#include "NimbusUI/UIWeb/NBridgeText.h"
#include "NimbusUI/UIWeb/NWebShell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* p = text.c_str();  // stops at an embedded NUL, as the web view's text does
  NBridgeRequest request;
  if (ParseBridgeRequest(p, &request)) {
    NString reply = BridgeErrorMessage(request.id, StringData(&request.method), StringData(&request.args));
    NString script = BridgeDeliveryScript(StringData(&reply));
    StringRelease(&script);
    StringRelease(&reply);
  }
  BridgeRequestRelease(&request);
  NString value = JsonGetStringValue(p, "m");
  StringRelease(&value);
  IsJsonValueText(p);
  IsTrustedUrl(p);
  return 0;
}
