/*
 * Runs the update check for this program on this machine, from its fixed identity and the user's
 * two application-data folders to the JSON reply. The folders and the result live for one call;
 * the returned text is the caller's to release.
 */
#include "AppUpdateCheck.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NDictionary.h"
#include "NimbusUI/UIWeb/NUpdateCheck.h"

namespace {

struct MachineFolders {
  NString roaming, local;
  UpdateFolders view;
};

void MachineFoldersInit(MachineFolders* f) {
  f->roaming = AppDataDir();
  f->local = LocalAppDataDir();
  // The view only borrows the two strings' bytes, so it is valid until MachineFoldersRelease.
  f->view = {StringData(&f->roaming), StringData(&f->local)};
}

void MachineFoldersRelease(MachineFolders* f) {
  StringRelease(&f->roaming);
  StringRelease(&f->local);
}

}  // namespace

UpdateIdentity AppUpdateIdentity() {
  UpdateIdentity id = {};
  id.appId = "zptidy";
  id.appName = "ZPTidy";
  id.version = "1.0.19";
  // Has to move together with the version text: being nonzero, it is used as it stands and not
  // derived from the version.
  id.build = 10019;
  id.dataDirName = "Zephra";
  id.siteUrlZh = "https://" NIMBUS_UPDATE_PLATFORM_HOST "/zptidy";
  id.siteUrlEn = "https://zptidy." NIMBUS_PRODUCT_DOMAIN;
  id.english = EffectiveLanguage() == kLangEnglish ? 1 : 0;
  id.useOverride = 1;
  return id;
}

void CheckForUpdate(const UpdateIdentity* identity, UpdateCheckResult* out) {
  MachineFolders folders;
  MachineFoldersInit(&folders);
  CheckForUpdateIn(identity, &folders.view, nullptr, out);
  MachineFoldersRelease(&folders);
}

NString UpdateCheckJson(const UpdateIdentity* identity) {
  UpdateCheckResult result;
  CheckForUpdate(identity, &result);
  NString json = UpdateResultJson(&result);
  UpdateCheckResultRelease(&result);
  return json;
}

NString AppIdentity() {
  UpdateIdentity id = AppUpdateIdentity();
  return UpdateCheckJson(&id);
}
