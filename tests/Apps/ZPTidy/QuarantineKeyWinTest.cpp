// test-option: serial
// The quarantine's keys as elevation, DPAPI and the key store's access list decide them. Wine runs every
// process elevated, never fails DPAPI and keeps no access list of a registry key, so the tests stand in
// for the token's elevation and for those answers (ElevationStandIn.h, KeyStoreStandIn.h) and assert that
// the stand-in was asked.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Apps/ZPTidy/QuarantineFixture.h"
#include "CleanExec.h"
#include "ElevationStandIn.h"
#include "KeyStoreStandIn.h"
#include "Quarantine.h"
#include "TestText.h"

namespace {

enum Who { kElevated, kUnelevated, kNoMachineKey };

class QuarantineKeyWinTest : public QuarantineFixture {
 protected:
  void TearDown() override {
    SetElevationForTests(true);
    QuarantineFixture::TearDown();
  }
  void Become(Who who) {
    SetElevationForTests(who != kUnelevated);
    SetDpapiFailsForTests(who == kNoMachineKey);
  }
  std::string Q() { return env_.Local() + "\\Q"; }
  // A clean of the rule's folder holding one file.
  CleanTaskResult CleanOne(const char* name) {
    EXPECT_TRUE(CleanTestEnv::WriteFile(Q() + "\\" + name, name));
    return CleanExecute("q.rule", nullptr, nullptr);
  }
  KeyStoreStandInScope standIns_;
};

// Who sealed a run and who restores it: the count and the reason of each pair. An elevated program with
// no machine key moves nothing (it would otherwise seal with the user scope's key, so that nothing it
// moved could ever be restored elevated), and a restore without the run's key says the key is missing.
TEST_F(QuarantineKeyWinTest, SealedByAndRestoredBy) {
  ASSERT_TRUE(env_.ok());
  struct Row {
    Who sealedBy, restoredBy;
    int restored;
    const char* why;
  };
  const Row rows[] = {
      {kElevated, kElevated, 1, nullptr},
      {kElevated, kUnelevated, 0, kRestoreNeedsAdmin},
      {kElevated, kNoMachineKey, 0, kRestoreKeyMissing},
      {kUnelevated, kElevated, 0, kRestoreUserRun},
      {kUnelevated, kUnelevated, 1, nullptr},
      {kUnelevated, kNoMachineKey, 0, kRestoreUserRun},
      {kNoMachineKey, kElevated, 0, nullptr},
      {kNoMachineKey, kUnelevated, 0, nullptr},
      {kNoMachineKey, kNoMachineKey, 0, nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string name = "f" + std::to_string(++n) + ".txt";
    const std::string at = "row " + std::to_string(n);
    Become(row.sealedBy);
    int refusedBefore = DpapiRefusedForTests();
    CleanTaskResult r = CleanOne(name.c_str());
    if (row.sealedBy == kNoMachineKey) {
      EXPECT_LT(refusedBefore, DpapiRefusedForTests()) << at;  // the key could be neither read nor made
      EXPECT_EQ(0u, r.quarantined) << at;
      EXPECT_STREQ(kQuarantineNoMachineKey, r.error) << at;
      EXPECT_EQ(name, CleanTestEnv::Read(Q() + "\\" + name)) << at;  // not moved
      EXPECT_FALSE(CleanTestEnv::Exists(RunDir(r.task))) << at;
    } else {
      ASSERT_EQ(1u, r.quarantined) << at;
      EXPECT_FALSE(CleanTestEnv::Exists(Q() + "\\" + name)) << at;
    }
    Become(row.restoredBy);
    refusedBefore = DpapiRefusedForTests();
    i32 fail = -1;
    const char* why = nullptr;
    EXPECT_EQ(row.restored, RestoreTask(r.task, &fail, &why)) << at;
    EXPECT_EQ(0, fail) << at;
    EXPECT_STREQ(row.why, why) << at;
    if (row.why == kRestoreKeyMissing) {
      EXPECT_LT(refusedBefore, DpapiRefusedForTests()) << at;
    }
    EXPECT_EQ(row.restored == 1 || row.sealedBy == kNoMachineKey, CleanTestEnv::Exists(Q() + "\\" + name)) << at;
    DeleteFileW(Wide(Q() + "\\" + name).c_str());  // the next row's clean finds only its own file
  }
}

// A key store whose owner is not the administrators (or SYSTEM), or whose access list grants anyone
// else, may hold keys others read or replaced: it is refused for moves and restores alike, saying why.
// What the program itself sets, and lists that differ only in what they grant keys made below, pass.
TEST_F(QuarantineKeyWinTest, AKeyStoreNotSetAsTheProgramSetsItIsRefused) {
  ASSERT_TRUE(env_.ok());
  CleanTaskResult before = CleanOne("before.txt");  // sealed while the store is the program's own
  ASSERT_EQ(1u, before.quarantined);
  struct Row {
    const wchar_t* sddl;
    bool safe;
  };
  const Row rows[] = {
      {L"O:BAD:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)", true},
      {L"O:SYD:(A;;KA;;;BA)(A;CIIO;GR;;;BU)", true},               // Wine's own answer: a grant for subkeys only
      {L"O:S-1-5-21-1-2-3-1000D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)", false},  // owned by a user
      {L"O:BUD:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)", false},          // owned by the users
      {L"O:BAD:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)(A;;KR;;;BU)", false},  // the users may read the keys
      {L"O:BAD:(A;;KA;;;BA)(A;;KA;;;WD)", false},                    // everyone may change them
      {L"O:BAD:P(A;;KA;;;BA)(A;;KA;;;S-1-5-21-1-2-3-1000)", false},  // a user may change them
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(++n);
    SetKeySecurityForTests(row.sddl);
    int asked = KeySecurityAnsweredForTests();
    const std::string name = "g" + std::to_string(n);
    CleanTaskResult r = CleanOne(name.c_str());
    DeleteFileW(Wide(Q() + "\\" + name).c_str());  // a file left by a refusal is not the next row's
    EXPECT_LT(asked, KeySecurityAnsweredForTests()) << at;
    EXPECT_EQ(row.safe ? 1u : 0u, r.quarantined) << at;
    EXPECT_STREQ(row.safe ? nullptr : kQuarantineKeyStoreUnsafe, r.error) << at;
    if (!row.safe) {
      i32 fail = -1;
      const char* why = nullptr;
      EXPECT_EQ(0, RestoreTask(before.task, &fail, &why)) << at;
      EXPECT_STREQ(kQuarantineKeyStoreUnsafe, why) << at;
      EXPECT_FALSE(CleanTestEnv::Exists(Q() + "\\before.txt")) << at;
    }
  }
  SetKeySecurityForTests(nullptr);
  i32 fail = -1;
  EXPECT_EQ(1, RestoreTask(before.task, &fail));
}

}  // namespace
