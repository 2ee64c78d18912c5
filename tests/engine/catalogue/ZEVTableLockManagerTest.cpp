/*
 * Tests table and record locking. TABSTableLockList is a session's in-memory record of lock
 * entries by type and table. It counts repeated requests and notes which entries hold a real byte
 * lock. TABSDatabaseTableLockManager takes and releases those bytes in each table's lock file and
 * keeps the lists in step. The fixture runs session 0 in this process on two lock files and
 * session 1 in a helper process driven by text commands. Results are checked through return
 * values, the lists, and fresh handles or raw byte probes on the database file.
 */
#include "engine/catalogue/ZEVTableLockManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using enginetest::TextOf;
using zev::TABSDatabaseTableLockManager;
using zev::TABSLockType;
using zev::TABSPageItemID;
using zev::TABSTableLockList;
using zev::TABSTableLocksFile;
using zev::ltIS;
using zev::ltRW;
using zev::ltS;
using zev::ltSIRW;
using zev::ltU;
using zev::ltX;
using zev::ltXIRW;

// Sessions each lock file is sized for; session s's byte for lock type t is content byte t *
// kSessions + s.
constexpr int32_t kSessions = 4;
constexpr int32_t kTable = 7;  // a lock file's first page, for the list alone

// --- TABSTableLockList ------------------------------------------------------------------------

TEST(TableLockListTest, RepeatedRequestsAreCountedAndTheLastReleaseAnswersTheFlag) {
  TABSTableLockList list;
  list.AddLock(ltS, kTable, true, false);
  // A repeat only raises the count, and the first call's flags are kept.
  list.AddLock(ltS, kTable, false, true);  // counted; the flags stay
  EXPECT_TRUE(list.LockExists(ltS, kTable, false));
  EXPECT_FALSE(list.LockExists(ltS, kTable + 1));
  bool physical = true;
  // physical answers whether the entry went away, so its byte is to be released.
  list.RemoveLock(ltS, kTable, physical, false);
  EXPECT_FALSE(physical) << "still held once";
  EXPECT_TRUE(list.LockExists(ltS, kTable));
  list.RemoveLock(ltS, kTable, physical, false);
  EXPECT_TRUE(physical);
  EXPECT_EQ(list.Count(), 0);

  list.AddLock(ltRW, kTable, true, true);
  list.AddLock(ltRW, kTable, true, true);
  list.RemoveLock(ltRW, kTable, physical, true);
  EXPECT_TRUE(physical) << "IgnoreCount removes the entry at once";
  EXPECT_EQ(list.Count(), 0);
}

TEST(TableLockListTest, MissingEntriesAndLeftoversAreErrors) {
  TABSTableLockList list;
  bool physical = false;
  // Removing an entry that was never added raises instead of being ignored.
  EXPECT_EQ(errorOf([&] { list.RemoveLock(ltIS, kTable, physical, false); }),
            TextOf("Cannot remove table lock. Lock not found", 20202));
  EXPECT_EQ(errorOf([&] { list.CheckEmpty(); }), "");
  list.AddLock(ltIS, kTable, true, true);
  // CheckEmpty passes on an empty list and raises once any entry remains.
  EXPECT_EQ(errorOf([&] { list.CheckEmpty(); }), TextOf("Some table locks still exist", 20201));
}

TEST(TableLockListTest, StrongerAndWeakerEntriesAreJudgedByCovering) {
  TABSTableLockList list;
  list.AddLock(ltRW, kTable, true, true);
  list.AddLock(ltIS, kTable, false, true);
  list.AddLock(ltS, kTable + 1, false, true);
  // An ltRW entry is stronger than an ltS request on the same table but not than ltXIRW, and
  // entries of other tables never count.
  EXPECT_TRUE(list.StrongerLockExists(ltS, kTable));
  EXPECT_FALSE(list.StrongerLockExists(ltRW, kTable)) << "its own type is not stronger";
  EXPECT_FALSE(list.StrongerLockExists(ltXIRW, kTable));
  EXPECT_FALSE(list.StrongerLockExists(ltIS, kTable + 2));
  const int isEntry = list.FindLock(ltIS, kTable);
  // Only a non-physical entry counts as weaker: the ltIS entry was added without a byte until
  // SetPhysicalLock marks it.
  EXPECT_TRUE(list.IsWeakerNonPhysicalLock(isEntry, ltRW));
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(list.FindLock(ltRW, kTable), ltX)) << "physical";
  list.SetPhysicalLock(isEntry);
  EXPECT_FALSE(list.IsWeakerNonPhysicalLock(isEntry, ltRW));
  list.Clear();
}

// --- The manager, with other processes ---------------------------------------------------------

std::unique_ptr<zev::TABSDiskPageManager> openMultiUser(const std::string& Path) {
  auto manager = std::make_unique<zev::TABSDiskPageManager>(enginetest::InstantSettings());
  manager->OpenDatabase(Path, zev::TABSPassword{}, {.MultiUser = true});
  return manager;
}

// A session of another process. Args: path, session number, first pages of the lock files.
// Signals "ready", then answers each command with "1", "0" or an error text:
//   table <file> <type>, untable <file> <type>, record <file> <page> <item>,
//   unrecord <file> <page> <item>, filelock <file>.
TEST_HELPER(lock_session) {
  auto manager = openMultiUser(Args[0]);
  const int32_t session = std::stoi(Args[1]);
  std::vector<std::unique_ptr<TABSTableLocksFile>> files;
  // Arguments from 2 on are first pages of lock files, opened in order, so a command's file number
  // indexes them.
  for (size_t i = 2; i < Args.size(); ++i) {
    files.push_back(std::make_unique<TABSTableLocksFile>(*manager));
    files.back()->OpenFile(std::stoi(Args[i]));
  }
  TABSDatabaseTableLockManager locks(kSessions, *manager);
  testsupport::Signal("ready");
  for (std::string line = testsupport::WaitCommand(); !line.empty();
       line = testsupport::WaitCommand()) {
    std::istringstream in(line);
    std::string op;
    int file = 0, a = 0, b = 0;
    in >> op >> file >> a >> b;
    TABSTableLocksFile& f = *files[file];
    // For table commands a is a lock type; for record commands a is the page and b the item, and
    // each command ignores the value it does not use.
    const auto type = static_cast<TABSLockType>(a);
    const TABSPageItemID record{a, static_cast<uint16_t>(b)};
    bool answer = false;
    // Errors become the reply text, so the test reads them instead of seeing the helper die.
    const std::string error = errorOf([&] {
      if (op == "table") answer = locks.LockTable(session, type, f, 1, 0);
      if (op == "untable") answer = locks.UnlockTable(session, type, f);
      if (op == "record") answer = locks.LockRecord(session, f, record, 1, 0);
      if (op == "unrecord") answer = locks.UnlockRecord(session, f, record);
      if (op == "filelock") answer = f.LockFile();
    });
    testsupport::Signal(!error.empty() ? error : answer ? "1" : "0");
  }
  // An empty command ends the loop, and the session's entries are dropped from the list before the
  // helper exits.
  locks.SessionLockList(session).Clear();
  return 0;
}

// Session 0 works in this process on two tables; session 1 is another process.
class TableLockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FManager = openMultiUser(FDatabase.Path());
    FSettings = &FManager->Settings();
    for (auto& file : FFiles) {
      file = std::make_unique<TABSTableLocksFile>(*FManager);
      // Each lock file is sized for kSessions sessions, and both are applied before the manager
      // and the helper open them.
      file->CreateFile(kSessions);
    }
    FManager->ApplyChanges(zev::kSystemSessionID);
    FLocks = std::make_unique<TABSDatabaseTableLockManager>(kSessions, *FManager);
    FOther = std::make_unique<testsupport::THelperProcess>(
        "lock_session", std::vector<std::string>{FDatabase.Path(), "1",
                                                 std::to_string(FFiles[0]->FirstPageNo()),
                                                 std::to_string(FFiles[1]->FirstPageNo())});
    // The helper must have opened both files before any test sends it a command.
    ASSERT_EQ(FOther->ReadLine(), "ready");
  }
  // Clears session 0's entries after each test, whatever the test left.
  void TearDown() override { FLocks->SessionLockList(0).Clear(); }

  std::string other(const std::string& Command) {
    FOther->Send(Command);
    return FOther->ReadLine();
  }
  bool lock(TABSLockType Type, int File = 0, int Tries = 3) {
    // Tries attempts with a delay of 10 between them; the sleep test shows how the delay is spent.
    return FLocks->LockTable(0, Type, *FFiles[File], Tries, 10);
  }
  bool unlock(TABSLockType Type, int File = 0) {
    return FLocks->UnlockTable(0, Type, *FFiles[File]);
  }
  // Whether the byte of a lock type of session 0 is held, as another handle sees it.
  bool byteHeld(TABSLockType Type, int File = 0) {
    // A separate manager is another handle, so its IsByteLocked reports the byte session 0 holds
    // through FManager.
    auto manager = openMultiUser(FDatabase.Path());
    zev::TABSInternalDBDirectAccessFile view(*manager, zev::ptTableLocks);
    view.OpenFile(FFiles[File]->FirstPageNo());
    return view.IsByteLocked(Type * kSessions + 0);
  }
  const TABSTableLockList& list() { return FLocks->SessionLockList(0); }

  enginetest::TTestDatabase FDatabase;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  const zev::TABSDiskPageManagerSettings* FSettings = nullptr;
  std::unique_ptr<TABSTableLocksFile> FFiles[2];
  std::unique_ptr<TABSDatabaseTableLockManager> FLocks;
  std::unique_ptr<testsupport::THelperProcess> FOther;
};

TEST_F(TableLockManagerTest, SharedReadRefusesAWriterButNotAnEditor) {
  ASSERT_EQ(other("table 0 1"), "1");  // ltS
  // The other session's ltS blocks ltRW, and the failed request leaves no entry.
  EXPECT_FALSE(lock(ltRW));
  EXPECT_FALSE(list().LockExists(ltRW, FFiles[0]->FirstPageNo()));
  // ltSIRW is granted beside a shared read at the first try.
  EXPECT_TRUE(lock(ltSIRW, 0, 1));
  EXPECT_TRUE(byteHeld(ltSIRW));
  ASSERT_EQ(other("untable 0 1"), "1");
  EXPECT_TRUE(lock(ltRW));
  // While session 0 holds ltRW, the other session's ltS is refused.
  EXPECT_EQ(other("table 0 1"), "0");
  EXPECT_TRUE(unlock(ltRW));
  EXPECT_TRUE(unlock(ltSIRW));
  EXPECT_EQ(list().Count(), 0);
}

TEST_F(TableLockManagerTest, RepeatedRequestsTakeOneByte) {
  ASSERT_TRUE(lock(ltS));
  // The second ltS is only counted.
  EXPECT_TRUE(lock(ltS));
  ASSERT_TRUE(lock(ltSIRW));
  EXPECT_FALSE(lock(ltSIRW)) << "ltSIRW is never taken twice";
  EXPECT_TRUE(unlock(ltS));
  EXPECT_TRUE(byteHeld(ltS)) << "one request still holds it";
  EXPECT_TRUE(unlock(ltS));
  EXPECT_FALSE(byteHeld(ltS));
  EXPECT_TRUE(unlock(ltSIRW));
  EXPECT_EQ(errorOf([&] { unlock(ltSIRW); }),
            TextOf("Cannot remove table lock. Lock not found", 20202));
  // With the last argument true, releasing an absent entry is no error and answers true.
  EXPECT_TRUE(FLocks->UnlockTable(0, ltSIRW, *FFiles[0], true));
}

TEST_F(TableLockManagerTest, WeakerLockBecomesPhysicalBeforeTheStrongerGoes) {
  ASSERT_TRUE(lock(ltS));
  ASSERT_TRUE(lock(ltIS));
  const int32_t table = FFiles[0]->FirstPageNo();
  // ltIS under ltS is recorded without its byte.
  EXPECT_FALSE(list().Item(list().FindLock(ltIS, table)).HasPhysicalLock);
  EXPECT_FALSE(byteHeld(ltIS));
  ASSERT_TRUE(unlock(ltS));
  // Releasing ltS first gives ltIS its byte, so the table is not left without a lock in between.
  EXPECT_TRUE(list().Item(list().FindLock(ltIS, table)).HasPhysicalLock);
  EXPECT_TRUE(byteHeld(ltIS));
  EXPECT_FALSE(byteHeld(ltS));
  EXPECT_EQ(other("table 0 6"), "0") << "ltX";
  ASSERT_TRUE(unlock(ltIS));
  EXPECT_EQ(other("table 0 6"), "1");
  EXPECT_FALSE(lock(ltIS)) << "ltX is the table file's lock";
  EXPECT_EQ(other("untable 0 6"), "1");
  EXPECT_TRUE(lock(ltIS));
  EXPECT_TRUE(unlock(ltIS));
}

TEST_F(TableLockManagerTest, OneRecordPerSessionAndTable) {
  ASSERT_EQ(other("record 0 17 3"), "1");
  // A record another process locked in this table shows as locked to session 0.
  EXPECT_TRUE(FLocks->IsRecordLocked(0, *FFiles[0], TABSPageItemID{17, 3}));
  EXPECT_FALSE(FLocks->LockRecord(0, *FFiles[0], TABSPageItemID{17, 3}, 3, 10));
  EXPECT_TRUE(FLocks->LockRecord(0, *FFiles[0], TABSPageItemID{17, 4}, 3, 10));
  EXPECT_EQ(other("record 0 17 5"), "0") << "it holds (17, 3) already";
  EXPECT_TRUE(FLocks->LockRecord(0, *FFiles[1], TABSPageItemID{17, 3}, 1, 10))
      << "another table";
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[0], TABSPageItemID{17, 4}));
  // A second release of the same record answers false.
  EXPECT_FALSE(FLocks->UnlockRecord(0, *FFiles[0], TABSPageItemID{17, 4}));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[1], TABSPageItemID{17, 3}));
  ASSERT_EQ(other("unrecord 0 17 3"), "1");
  EXPECT_TRUE(FLocks->LockRecord(0, *FFiles[0], TABSPageItemID{17, 3}, 1, 10));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[0], TABSPageItemID{17, 3}));
}

TEST_F(TableLockManagerTest, RecordUnderAnExclusiveTableTakesNoByte) {
  ASSERT_TRUE(lock(ltX));
  ASSERT_TRUE(FLocks->LockRecord(0, *FFiles[0], TABSPageItemID{17, 3}, 1, 10));
  const int32_t table = FFiles[0]->FirstPageNo();
  // The record's ltU entry takes no byte while session 0 holds the table exclusively.
  EXPECT_FALSE(list().Item(list().FindLock(ltU, table)).HasPhysicalLock);
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[0], TABSPageItemID{17, 3}));
  EXPECT_TRUE(unlock(ltX));
}

TEST_F(TableLockManagerTest, FailedCommitPreparationLeavesNoWriterLock) {
  ASSERT_TRUE(lock(ltXIRW, 0));
  ASSERT_TRUE(lock(ltXIRW, 1));
  ASSERT_EQ(other("table 1 1"), "1");  // ltS on the second table
  // The other session's ltS on the second table blocks the commit's writer lock there, and the
  // ltRW already taken on the first table is released again.
  EXPECT_FALSE(FLocks->AddRWLocksBeforeCommit(0));
  EXPECT_FALSE(list().LockExists(ltRW, FFiles[0]->FirstPageNo()));
  EXPECT_FALSE(list().LockExists(ltRW, FFiles[1]->FirstPageNo()));
  EXPECT_FALSE(byteHeld(ltRW, 0));
  EXPECT_FALSE(byteHeld(ltRW, 1));
  // Clearing still succeeds and removes the ltXIRW entries too.
  EXPECT_TRUE(FLocks->ClearTransactionLocks(0));
  EXPECT_EQ(list().Count(), 0);
}

TEST_F(TableLockManagerTest, CommitTakesWritersAndTheClearKeepsTheEditedRecordsTable) {
  ASSERT_TRUE(lock(ltXIRW, 0));
  ASSERT_TRUE(lock(ltXIRW, 1));
  ASSERT_TRUE(FLocks->LockRecord(0, *FFiles[1], TABSPageItemID{17, 3}, 1, 10));
  // Writer bytes on both tables, and any other session's ltS is refused until the clear.
  ASSERT_TRUE(FLocks->AddRWLocksBeforeCommit(0));
  EXPECT_TRUE(byteHeld(ltRW, 0));
  EXPECT_TRUE(byteHeld(ltRW, 1));
  EXPECT_EQ(other("table 0 1"), "0") << "ltS refused during the commit";
  ASSERT_TRUE(FLocks->ClearTransactionLocks(0));
  const int32_t table = FFiles[1]->FirstPageNo();
  // Only the table with the edited record keeps entries, its ltU and a byte-holding ltSIRW; every
  // writer and ltXIRW byte is gone.
  EXPECT_EQ(list().Count(), 2);
  EXPECT_TRUE(list().LockExists(ltU, table));
  EXPECT_TRUE(list().LockExists(ltSIRW, table));
  EXPECT_TRUE(byteHeld(ltSIRW, 1));
  for (int file : {0, 1}) {
    EXPECT_FALSE(byteHeld(ltRW, file));
    EXPECT_FALSE(byteHeld(ltXIRW, file));
  }
  EXPECT_EQ(other("table 0 1"), "1");
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[1], TABSPageItemID{17, 3}));
  EXPECT_TRUE(unlock(ltSIRW, 1));
}

TEST_F(TableLockManagerTest, ClearUnderAnExclusiveTableKeepsACoveredEditLock) {
  ASSERT_TRUE(lock(ltX));
  ASSERT_TRUE(lock(ltXIRW));
  ASSERT_TRUE(FLocks->LockRecord(0, *FFiles[0], TABSPageItemID{17, 3}, 1, 10));
  ASSERT_TRUE(FLocks->AddRWLocksBeforeCommit(0));
  ASSERT_TRUE(FLocks->ClearTransactionLocks(0));
  const int32_t table = FFiles[0]->FirstPageNo();
  // The ltX, the record's ltU and the ltSIRW left by the clear.
  EXPECT_EQ(list().Count(), 3);
  ASSERT_TRUE(list().LockExists(ltSIRW, table));
  // The ltSIRW is covered by ltX, so it holds no byte yet.
  EXPECT_FALSE(list().Item(list().FindLock(ltSIRW, table)).HasPhysicalLock);
  EXPECT_FALSE(byteHeld(ltSIRW));
  ASSERT_TRUE(unlock(ltX));
  EXPECT_TRUE(byteHeld(ltSIRW)) << "the edit lock outlives the exclusive one";
  EXPECT_EQ(other("table 0 6"), "0") << "ltX";
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[0], TABSPageItemID{17, 3}));
  EXPECT_TRUE(unlock(ltSIRW));
  EXPECT_EQ(list().Count(), 0);
}

TEST_F(TableLockManagerTest, ReleaseWithoutTheFileLockKeepsTheEntry) {
  ASSERT_TRUE(lock(ltS));
  // The other session now holds the lock file's own lock, which blocks the release.
  ASSERT_EQ(other("filelock 0"), "1");
  // The release answers false without raising, and both the entry and the byte remain.
  EXPECT_FALSE(unlock(ltS));
  EXPECT_TRUE(list().LockExists(ltS, FFiles[0]->FirstPageNo()));
  EXPECT_TRUE(byteHeld(ltS));
  // Killing the helper frees its file lock, after which the release goes through.
  FOther->Kill();
  FOther->Wait();
  EXPECT_TRUE(unlock(ltS));
  EXPECT_FALSE(byteHeld(ltS));
}

TEST_F(TableLockManagerTest, LocksOfAKilledProcessDisappear) {
  ASSERT_EQ(other("table 0 6"), "1");  // ltX on the first table
  ASSERT_EQ(other("table 1 4"), "1");  // ltRW on the second
  ASSERT_EQ(other("record 1 17 3"), "1");
  // Both requests are blocked by the helper's ltX and ltRW.
  EXPECT_FALSE(lock(ltIS, 0));
  EXPECT_FALSE(lock(ltS, 1));
  FOther->Kill();
  FOther->Wait();
  // One try is enough once the process is gone, and the record lock is free as well.
  EXPECT_TRUE(lock(ltIS, 0, 1));
  EXPECT_TRUE(lock(ltS, 1, 1));
  EXPECT_TRUE(FLocks->LockRecord(0, *FFiles[1], TABSPageItemID{17, 3}, 1, 10));
  EXPECT_TRUE(FLocks->UnlockRecord(0, *FFiles[1], TABSPageItemID{17, 3}));
  EXPECT_TRUE(unlock(ltS, 1));
  EXPECT_TRUE(unlock(ltIS, 0));
}

TEST_F(TableLockManagerTest, WaitsSleepHalfToOneDelayThroughTheSettings) {
  ASSERT_EQ(other("table 0 1"), "1");
  std::vector<uint32_t> sleeps;
  zev::TABSDiskPageManagerSettings settings = enginetest::InstantSettings();
  settings.SleepFunction = [&](uint32_t Ms) { sleeps.push_back(Ms); };
  auto manager = std::make_unique<zev::TABSDiskPageManager>(settings);
  manager->OpenDatabase(FDatabase.Path(), zev::TABSPassword{}, {.MultiUser = true});
  TABSTableLocksFile file(*manager);
  file.OpenFile(FFiles[0]->FirstPageNo());
  TABSDatabaseTableLockManager locks(kSessions, *manager);
  // Six tries sleep five times; table waits are drawn from half the delay of 100 up to just below
  // it.
  EXPECT_FALSE(locks.LockTable(2, ltRW, file, 6, 100));
  ASSERT_EQ(sleeps.size(), 5u);
  for (uint32_t ms : sleeps) {
    EXPECT_GE(ms, 50u);
    EXPECT_LT(ms, 100u);
  }
  sleeps.clear();
  ASSERT_EQ(other("record 0 17 3"), "1");
  // Record waits sleep the delay itself: four tries give three sleeps of 30.
  EXPECT_FALSE(locks.LockRecord(2, file, TABSPageItemID{17, 3}, 4, 30));
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{30, 30, 30}));
}

// An exclusive lock must wait for every other session's record lock as for its table locks.
TEST_F(TableLockManagerTest, AnExclusiveLockWaitsForAnotherProcessesRecordLock) {
  ASSERT_EQ(other("record 0 17 3"), "1");
  // The other process's record lock blocks ltX, and the refusal leaves no entry.
  EXPECT_FALSE(lock(ltX));
  EXPECT_FALSE(list().LockExists(ltX, FFiles[0]->FirstPageNo()));
  EXPECT_TRUE(lock(ltX, 1, 1)) << "the other table has no record lock";
  EXPECT_TRUE(unlock(ltX, 1));
  ASSERT_EQ(other("unrecord 0 17 3"), "1");
  EXPECT_TRUE(lock(ltX));
  EXPECT_TRUE(unlock(ltX));
}

// A release the system refuses (the byte is no longer this handle's) raises and keeps the
// entry, so that the lock list still tells what this session believes it holds.
TEST_F(TableLockManagerTest, ARefusedUnlockKeepsItsEntry) {
  ASSERT_TRUE(lock(ltS));
  // Releases the byte through the file directly, so the manager's own release has nothing left to
  // unlock.
  ASSERT_TRUE(FFiles[0]->UnlockTable(0, ltS));  // the byte goes behind the manager's back
  EXPECT_EQ(errorOf([&] { unlock(ltS); }), TextOf("Cannot unlock table", 20204));
  EXPECT_TRUE(list().LockExists(ltS, FFiles[0]->FirstPageNo()));

  const TABSPageItemID record{17, 3};
  ASSERT_TRUE(FLocks->LockRecord(0, *FFiles[0], record, 1, 10));
  ASSERT_TRUE(FFiles[0]->UnlockRecord(0, record));
  EXPECT_EQ(errorOf([&] { FLocks->UnlockRecord(0, *FFiles[0], record); }),
            TextOf("Cannot unlock record", 20206));
  EXPECT_TRUE(list().LockExists(ltU, FFiles[0]->FirstPageNo()));
  // The entries are cleared by hand because their bytes are already gone.
  FLocks->SessionLockList(0).Clear();
}

bool lockedAt(const std::string& Path, off_t Position) {
  // Asks whether another process holds the byte at Position of the database file.
  return testsupport::ByteLockedByOther(Path, Position);
}

// The bytes of a table lock file, located by hand: pages start 380 bytes into the file, a page
// has a 40-byte header, the file's content starts after its 10-byte header. Type t of session s
// is content byte t * N + s (N sessions), a record lock byte 5 * N + s with the record in the
// 6 bytes at 6 * N + 6 * s; an exclusive lock is the first byte of the file's first page.
TEST_F(TableLockManagerTest, EachLockIsTheByteAnotherProgramLooksFor) {
  const std::string& path = FDatabase.Path();
  // Session 1, the helper, is probed, so its bytes show as held by another process.
  const off_t page = 380 + static_cast<off_t>(FFiles[0]->FirstPageNo()) * 512;
  const off_t content = page + 40 + 10;
  const int32_t session = 1, n = kSessions;
  for (const TABSLockType type : {ltIS, ltS, ltSIRW, ltXIRW, ltRW}) {
    SCOPED_TRACE(static_cast<int>(type));
    // For example, ltS (1) of session 1 with 4 sessions is content byte 1 * 4 + 1 = 5.
    const off_t at = content + type * n + session;
    EXPECT_FALSE(lockedAt(path, at));
    ASSERT_EQ(other("table 0 " + std::to_string(type)), "1");
    EXPECT_TRUE(lockedAt(path, at));
    // No other byte among the five types' table-lock bytes may be held meanwhile.
    for (off_t other = content; other < content + 5 * n; ++other)
      if (other != at) {
        EXPECT_FALSE(lockedAt(path, other)) << other - content;
      }
    ASSERT_EQ(other("untable 0 " + std::to_string(type)), "1");
    EXPECT_FALSE(lockedAt(path, at));
  }
  ASSERT_EQ(other("record 0 300 7"), "1");
  // Record lock byte of session 1: 5 * 4 + 1 = 21.
  EXPECT_TRUE(lockedAt(path, content + 5 * n + session));
  const std::string bytes = testsupport::ReadFile(path);
  // Record slot of session 1: 6 * 4 + 6 * 1 = 30 bytes into the content.
  const size_t slot = static_cast<size_t>(content + 6 * n + 6 * session);
  EXPECT_EQ(bytes.substr(slot, 6), std::string("\x2C\x01\x00\x00\x07\x00", 6))
      << "page 300 and item 7, little-endian";
  ASSERT_EQ(other("unrecord 0 300 7"), "1");
  EXPECT_FALSE(lockedAt(path, content + 5 * n + session));
  ASSERT_EQ(other("table 0 6"), "1");  // ltX
  // ltX is the first byte of the page, inside its page header, not a content byte.
  EXPECT_TRUE(lockedAt(path, page));
  ASSERT_EQ(other("untable 0 6"), "1");
  EXPECT_FALSE(lockedAt(path, page));
}

TEST_F(TableLockManagerTest, SessionBeyondTheManagerIsRefused) {
  // Sessions run from 0 to kSessions - 1, so 4 is out of range.
  EXPECT_EQ(errorOf([&] { FLocks->SessionLockList(kSessions); }),
            TextOf("Cannot set table lock. Try to repair database or to increase number of "
                   "allowed connections",
                   20200));
}

}  // namespace
