// Stand-ins for what the system answers about the quarantine's key store, which Wine cannot show: it
// keeps no access list of its own for a registry key (every key reads back with one default list) and its
// DPAPI never fails. The program's imports of RegGetKeySecurity and of CryptProtectData and
// CryptUnprotectData are pointed at replacements that answer as a test asks and count what they answered,
// so a test asserts that the check it means ran. Windows only.
#pragma once

// From now on every key's owner and access list read as the descriptor sddl gives (null: the system's
// own answer again).
void SetKeySecurityForTests(const wchar_t* sddl);
// The queries the stand-in answered with the descriptor set.
int KeySecurityAnsweredForTests();
// From now on DPAPI protects and unprotects nothing (false: the system's again).
void SetDpapiFailsForTests(bool fails);
// From now on DPAPI is answered without the system, by a reversible stand-in (false: the system's
// again). For tests with a private registry (RegistryFixture.h): Wine's DPAPI keeps its own keys in the
// registry, which the private one hides, and fails there.
void SetDpapiStandInForTests(bool standIn);
// The DPAPI calls the stand-in refused.
int DpapiRefusedForTests();

// Restores the system's answers when the scope ends.
struct KeyStoreStandInScope {
  KeyStoreStandInScope() = default;
  ~KeyStoreStandInScope() {
    SetKeySecurityForTests(nullptr);
    SetDpapiFailsForTests(false);
    SetDpapiStandInForTests(false);
  }
  KeyStoreStandInScope(const KeyStoreStandInScope&) = delete;
  KeyStoreStandInScope& operator=(const KeyStoreStandInScope&) = delete;
};
