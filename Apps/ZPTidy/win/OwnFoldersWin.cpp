/*
 * Derives the crash folder from the roaming application data folder and takes the web view's
 * default folder as it is.
 */
#include "DataFolder.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NPath.h"
#include "NimbusUI/UIWeb/NWebView.h"
#include "OwnFolders.h"

NString OwnCrashFolder() {
  NString roaming = AppDataDir();
  // With no roaming folder the result is empty, not a bare product name.
  NString folder = StringLength(&roaming) > 0 ? PathJoin(StringData(&roaming), kProductFolderName) : StringNull();
  StringRelease(&roaming);
  return folder;
}

NString OwnWebViewFolder() { return DefaultWebViewDataDir(); }
