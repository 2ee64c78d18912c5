/*
 * Checks the table-lock layer: a matrix of which lock types may coexist, which type covers
 * another, and the lock file itself. The lock file keeps one byte per session and lock type, and a
 * six-byte record slot per session. The fixture creates a three-session file, applies it under the
 * system session, then opens a second handle and a raw direct-access view on the same first page.
 * Through that view the tests check the byte locks and slot contents from outside the file object.
 * Separate tests cover a 64-session file and a file that was never opened.
 */
#include "engine/catalogue/ZEVTableLocksFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/os/ZEVOSFileProbe.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/support/TestSupport.h"

namespace {

using enginetest::TextOf;
using zev::TABSLockType;
using zev::TABSPageItemID;
using zev::TABSTableLocksFile;
using zev::ltIS;
using zev::ltRW;
using zev::ltS;
using zev::ltSIRW;
using zev::ltU;
using zev::ltX;
using zev::ltXIRW;

// --- The matrix -------------------------------------------------------------------------------

TEST(LockTypesTest, CompatibilityFollowsTheMatrix) {
  // Rows held, columns requested, in the order ltIS .. ltX.
  const char* kRows[zev::kLockTypeCount] = {"1111110", "1111010", "1110110", "1100010",
                                            "1010010", "1111110", "0000000"};
  // Every held/requested pair is compared with its character in kRows; for example, the last row
  // is all zeros, so a request of any type fails against a held type at that index.
  for (int held = 0; held < zev::kLockTypeCount; ++held)
    for (int requested = 0; requested < zev::kLockTypeCount; ++requested)
      EXPECT_EQ(zev::LockTypesCompatible(static_cast<TABSLockType>(held),
                                         static_cast<TABSLockType>(requested)),
                kRows[held][requested] == '1')
          << "held " << held << ", requested " << requested;
}

// LockTypeCovers is checked on chosen pairs and then for reflexivity; it is not antisymmetric,
// since ltU and ltIS each cover the other here.
TEST(LockTypesTest, CoversMeansAtLeastAsStrict) {
  struct TCase {
    TABSLockType A, B;
    bool Covers;
  };
  // ltRW covers the shared and intent types but neither ltXIRW nor ltX, and ltXIRW does not cover
  // ltRW, so neither of those two is above the other.
  const TCase kCases[] = {
      {ltX, ltIS, true},     {ltX, ltRW, true},     {ltX, ltU, true},
      {ltRW, ltIS, true},    {ltRW, ltS, true},     {ltRW, ltSIRW, true},
      {ltRW, ltU, true},     {ltRW, ltXIRW, false}, {ltRW, ltX, false},
      {ltXIRW, ltIS, true},  {ltXIRW, ltS, true},   {ltXIRW, ltSIRW, true},
      {ltXIRW, ltU, true},   {ltXIRW, ltRW, false}, {ltS, ltIS, true},
      {ltS, ltSIRW, false},  {ltIS, ltS, false},    {ltU, ltIS, true},
      {ltIS, ltU, true},     {ltSIRW, ltS, false},  {ltIS, ltX, false},
  };
  for (const TCase& c : kCases)
    EXPECT_EQ(zev::LockTypeCovers(c.A, c.B), c.Covers) << int(c.A) << " covers " << int(c.B);
  // Each of the kLockTypeCount types covers itself.
  for (int t = 0; t < zev::kLockTypeCount; ++t)
    EXPECT_TRUE(zev::LockTypeCovers(static_cast<TABSLockType>(t), static_cast<TABSLockType>(t)));
}

// --- The file -----------------------------------------------------------------------------------

constexpr int32_t kSessions = 3;

// SetUp applies the new file's changes before the second handle opens it, so FOther and FOtherView
// read the pages FFile created.
class TableLocksFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FManager = FDatabase.Open();
    FFile = std::make_unique<TABSTableLocksFile>(*FManager);
    FFirstPage = FFile->CreateFile(kSessions);
    FManager->ApplyChanges(zev::kSystemSessionID);
    FOther = FDatabase.Open();
    FOtherView = std::make_unique<zev::TABSInternalDBDirectAccessFile>(*FOther, zev::ptTableLocks);
    FOtherView->OpenFile(FFirstPage);
  }

  enginetest::TTestDatabase FDatabase;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  std::unique_ptr<TABSTableLocksFile> FFile;
  int32_t FFirstPage = -1;
  // The file as another handle sees it.
  std::unique_ptr<zev::TABSDiskPageManager> FOther;
  std::unique_ptr<zev::TABSInternalDBDirectAccessFile> FOtherView;
};

// A file reopened by its first page reports three sessions, and its raw size is 12 * 3 = 36 bytes.
TEST_F(TableLocksFileTest, ReopenedFileKnowsItsSessionsAndFirstPage) {
  TABSTableLocksFile reopened(*FOther);
  reopened.OpenFile(FFirstPage);
  EXPECT_EQ(reopened.MaxSessionCount(), kSessions);
  EXPECT_EQ(reopened.FirstPageNo(), FFirstPage);
  EXPECT_EQ(FOtherView->GetSize(), 12 * kSessions);
}

// A table lock takes the byte at type * kSessions + session; a record lock takes byte 5 *
// kSessions + session and writes its identifier to the six-byte slot at 6 * kSessions + 6 *
// session.
TEST_F(TableLocksFileTest, LocksUseTheirBytesAndRecordsTheirSlots) {
  ASSERT_TRUE(FFile->LockTable(2, ltXIRW));
  EXPECT_TRUE(FOtherView->IsByteLocked(ltXIRW * kSessions + 2));
  // The lock is not reentrant: the same session asking again for a byte it holds is refused.
  EXPECT_FALSE(FFile->LockTable(2, ltXIRW)) << "a held byte is not taken again";
  EXPECT_FALSE(FFile->LockTable(0, ltX)) << "ltX has no byte";
  EXPECT_FALSE(FFile->UnlockTable(0, ltX));
  EXPECT_TRUE(FFile->UnlockTable(2, ltXIRW));
  // After the unlock, none of the 36 bytes is locked from the other handle's view.
  EXPECT_FALSE(FOtherView->IsRegionLocked(0, 12 * kSessions));

  ASSERT_TRUE(FFile->LockRecord(1, TABSPageItemID{17, 3}));
  EXPECT_TRUE(FOtherView->IsByteLocked(5 * kSessions + 1));
  uint8_t slot[6];
  // For session 1 with three sessions, the slot is bytes 24 to 29.
  FOtherView->ReadBuffer(slot, 6, 6 * kSessions + 6 * 1);
  TABSPageItemID seen;
  seen.Load(slot);
  EXPECT_EQ(seen.PageNo, 17);
  EXPECT_EQ(seen.PageItemNo, 3);
  // Unlocking a record frees the session's byte even when given an empty identifier, so only the
  // session decides which byte is released.
  EXPECT_TRUE(FFile->UnlockRecord(1, TABSPageItemID{}));
  EXPECT_FALSE(FOtherView->IsByteLocked(5 * kSessions + 1));
}

// With session 0 as holder, sessions 1 and 2 on either side of it find the lock, while the holder
// itself and a request for a type nobody holds do not.
TEST_F(TableLocksFileTest, OtherSessionsAreSeenOnBothSidesOfTheSession) {
  ASSERT_TRUE(FFile->LockTable(0, ltS));
  EXPECT_TRUE(FFile->IsTableLockedByAnyOtherSession(1, ltS));
  EXPECT_TRUE(FFile->IsTableLockedByAnyOtherSession(2, ltS));
  EXPECT_FALSE(FFile->IsTableLockedByAnyOtherSession(0, ltS));
  EXPECT_FALSE(FFile->IsTableLockedByAnyOtherSession(1, ltIS));
  ASSERT_TRUE(FFile->LockTable(2, ltS));
  EXPECT_TRUE(FFile->IsTableLockedByAnyOtherSession(0, ltS));
}

// Only other sessions' locks count against a request; the third argument decides whether ltXIRW
// may sit beside a held ltSIRW.
TEST_F(TableLocksFileTest, AllowedRequestsFollowWhatOtherSessionsHold) {
  ASSERT_TRUE(FFile->LockTable(0, ltS));
  EXPECT_FALSE(FFile->IsTableLockAllowed(1, ltRW, true));
  EXPECT_TRUE(FFile->IsTableLockAllowed(1, ltSIRW, true));
  EXPECT_TRUE(FFile->IsTableLockAllowed(0, ltRW, true)) << "own locks do not count";
  ASSERT_TRUE(FFile->LockTable(0, ltSIRW));
  EXPECT_FALSE(FFile->IsTableLockAllowed(1, ltXIRW, false));
  EXPECT_TRUE(FFile->IsTableLockAllowed(1, ltXIRW, true)) << "ltXIRW beside ltSIRW";
  EXPECT_FALSE(FFile->IsTableLockAllowed(1, ltX, true));
}

TEST_F(TableLocksFileTest, RecordIsLockedOnlyByItsIdentifier) {
  ASSERT_TRUE(FFile->LockRecord(0, TABSPageItemID{17, 3}));
  EXPECT_TRUE(FFile->IsRecordLockedByAnyOtherSession(1, TABSPageItemID{17, 3}));
  EXPECT_FALSE(FFile->IsRecordLockedByAnyOtherSession(1, TABSPageItemID{17, 4}));
  EXPECT_FALSE(FFile->IsRecordLockedByAnyOtherSession(1, TABSPageItemID{18, 3}));
  EXPECT_FALSE(FFile->IsRecordLockedByAnyOtherSession(0, TABSPageItemID{17, 3}));
  ASSERT_TRUE(FFile->UnlockRecord(0, TABSPageItemID{17, 3}));
  // The slot still holds {17, 3} after the unlock, but a slot whose byte is free no longer counts
  // as a lock.
  EXPECT_FALSE(FFile->IsRecordLockedByAnyOtherSession(1, TABSPageItemID{17, 3}))
      << "a slot without its byte is stale";
}

// Asking whether another session holds a row lock tests two byte ranges when none does,
// whatever the number of sessions; a holder on either side is still found by its row.
TEST(ManySessionsTableLocksFileTest, NoRowLockElsewhereIsToldByTwoRangeTests) {
  // Session 30 of 64 asks while nobody holds a row lock; the OS lock calls are counted around that
  // query and must be at most two.
  enginetest::TTestDatabase database;
  auto manager = database.Open();
  TABSTableLocksFile file(*manager);
  file.CreateFile(64);
  manager->ApplyChanges(zev::kSystemSessionID);
  const zev::TOSCallCounts before = zev::OSCallCounts();
  EXPECT_FALSE(file.IsRecordLockedByAnyOtherSession(30, TABSPageItemID{17, 3}));
  EXPECT_LE((zev::OSCallCounts() - before).Of(zev::TOSCall::Lock), 2u);
  // Holders 0 and 29 sit below the asking session 30, and 31 and 63 above it, up to the last
  // session.
  for (const int32_t holder : {0, 29, 31, 63}) {
    SCOPED_TRACE(holder);
    ASSERT_TRUE(file.LockRecord(holder, TABSPageItemID{17, 3}));
    EXPECT_TRUE(file.IsRecordLockedByAnyOtherSession(30, TABSPageItemID{17, 3}));
    EXPECT_FALSE(file.IsRecordLockedByAnyOtherSession(30, TABSPageItemID{17, 4}));
    ASSERT_TRUE(file.UnlockRecord(holder, TABSPageItemID{17, 3}));
  }
}

// Sessions are numbered 0 to kSessions - 1, so session 3 is outside the file, and both lock calls
// raise error 20200.
TEST_F(TableLocksFileTest, SessionBeyondTheFileCannotLock) {
  const std::string expected =
      TextOf("Cannot set table lock. Try to repair database or to increase number of allowed "
             "connections",
             20200);
  EXPECT_EQ(errorOf([&] { FFile->LockTable(kSessions, ltIS); }), expected);
  EXPECT_EQ(errorOf([&] { FFile->LockRecord(kSessions, TABSPageItemID{1, 1}); }), expected);
}

// While FFile holds the file lock, the other view's LockFile fails; once it is released, the other
// view can take and release it.
TEST_F(TableLocksFileTest, FileLockIsByteZeroOfTheFirstPage) {
  ASSERT_TRUE(FFile->LockFile());
  EXPECT_FALSE(FOtherView->LockFile());
  EXPECT_TRUE(FFile->UnlockFile());
  EXPECT_TRUE(FOtherView->LockFile());
  EXPECT_TRUE(FOtherView->UnlockFile());
}

// The file is neither created nor opened, so each operation raises "Nil pointer occured"; some
// share a code, such as FirstPageNo and DeleteFile with 10483, and LockFile and LockTable with
// 10489.
TEST(ClosedTableLocksFileTest, EveryOperationNamesItsNilPointerCode) {
  enginetest::TTestDatabase database;
  auto manager = database.Open();
  TABSTableLocksFile file(*manager);
  const TABSPageItemID record{17, 3};
  const struct {
    const char* Operation;
    int Code;
    std::function<void()> Call;
  } kCases[] = {
      {"FirstPageNo", 10483, [&] { file.FirstPageNo(); }},
      {"DeleteFile", 10483, [&] { file.DeleteFile(); }},
      {"LockFile", 10489, [&] { file.LockFile(); }},
      {"LockTable", 10489, [&] { file.LockTable(0, ltS); }},
      {"UnlockFile", 10494, [&] { file.UnlockFile(); }},
      {"UnlockTable", 10494, [&] { file.UnlockTable(0, ltS); }},
      {"IsTableLockedByAnyOtherSession", 10490,
       [&] { file.IsTableLockedByAnyOtherSession(0, ltS); }},
      {"IsTableLockAllowed", 10490, [&] { file.IsTableLockAllowed(0, ltS, true); }},
      {"LockRecord", 10491, [&] { file.LockRecord(0, record); }},
      {"UnlockRecord", 10492, [&] { file.UnlockRecord(0, record); }},
      {"IsRecordLockedByAnyOtherSession", 10493,
       [&] { file.IsRecordLockedByAnyOtherSession(0, record); }},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(errorOf(c.Call), TextOf("Nil pointer occured", c.Code)) << c.Operation;
}

}  // namespace
