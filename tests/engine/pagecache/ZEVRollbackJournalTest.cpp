// The rollback journal: its bytes against a layout written out by hand (checksums by zlib's
// crc32), when a journal is hot, and what a commit writes in which order to the journal and the
// database file, as the file layer's recorder sees it; a commit cut by a failed write is rolled
// back by the next opening, and a journal that cannot be written stops the commit before the
// file changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/codecs/ZEVSecurity.h"
#include "engine/os/ZEVOSFileProbe.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pagecache/ZEVRollbackJournal.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/os/FileFaults.h"
#include "tests/support/TestSupport.h"

namespace {

using zev::TABSDiskPageManager;
using zev::TABSDurability;
using zev::TABSJournalStamp;
using zev::TABSPage;
using zev::TABSRollbackJournal;

constexpr uint16_t kPageSize = 1024;
constexpr int32_t kSession = 0;

uint32_t zlibCRC(uint32_t Crc, const void* Bytes, size_t Count) {
  return static_cast<uint32_t>(
      crc32(Crc, static_cast<const Bytef*>(Bytes), static_cast<uInt>(Count)));
}

// --- The file's bytes -----------------------------------------------------------------------

TEST(RollbackJournalTest, TheJournalIsLaidOutAsDocumented) {
  testsupport::TTempDir dir;
  const std::string db = dir.File("a.abs");
  TABSRollbackJournal journal(db);
  EXPECT_EQ(journal.FileName(), db + "-journal");
  journal.Begin({.HeaderBase = 0, .State = 41, .Identity = 0xCAFEF00D, .PageSize = kPageSize,
                 .FileSize = 123456});
  const std::string page(kPageSize, 'p'), header(76, 'h');
  journal.Add(0, header.data(), header.size());
  journal.Add(380 + 3 * kPageSize, page.data(), page.size());
  journal.Write();
  EXPECT_TRUE(journal.Covers(380 + 3 * kPageSize + 10, 4));
  EXPECT_FALSE(journal.Covers(380 + 2 * kPageSize, kPageSize));

  const std::string bytes = testsupport::ReadFile(journal.FileName());
  ASSERT_EQ(bytes.size(), 512u + 16 + 76 + 16 + kPageSize);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(bytes.substr(0, 16), "ZEV0LUTEJOURNAL1");
  EXPECT_EQ(zev::GetUInt32LE(b + 16), 1u);
  const uint32_t nonce = zev::GetUInt32LE(b + 20);
  EXPECT_EQ(zev::GetInt64LE(b + 24), 0);
  EXPECT_EQ(zev::GetInt32LE(b + 32), 41);
  EXPECT_EQ(zev::GetUInt32LE(b + 36), 0xCAFEF00Du);
  EXPECT_EQ(zev::GetUInt32LE(b + 40), kPageSize);
  EXPECT_EQ(zev::GetUInt32LE(b + 44), 0u);
  EXPECT_EQ(zev::GetInt64LE(b + 48), 123456);
  EXPECT_EQ(zev::GetUInt32LE(b + 56), zlibCRC(0, b, 56));
  EXPECT_EQ(bytes.substr(60, 452), std::string(452, '\0'));
  // Records: offset, count, CRC-32 of the nonce, offset and count, and the bytes.
  const auto expectRecord = [&](size_t At, int64_t Offset, const std::string& Kept) {
    EXPECT_EQ(zev::GetInt64LE(b + At), Offset);
    EXPECT_EQ(zev::GetUInt32LE(b + At + 8), Kept.size());
    uint8_t seed[4];
    zev::PutUInt32LE(seed, nonce);
    const uint32_t crc = zlibCRC(zlibCRC(zlibCRC(0, seed, 4), b + At, 12), Kept.data(), Kept.size());
    EXPECT_EQ(zev::GetUInt32LE(b + At + 12), crc);
    EXPECT_EQ(bytes.substr(At + 16, Kept.size()), Kept);
  };
  expectRecord(512, 0, header);
  expectRecord(512 + 16 + 76, 380 + 3 * kPageSize, page);

  const auto read = TABSRollbackJournal::Read(journal.FileName());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Stamp.State, 41);
  EXPECT_EQ(read->Stamp.FileSize, 123456);
  ASSERT_EQ(read->Records.size(), 2u);
  EXPECT_EQ(read->Records[1].Offset, 380 + 3 * kPageSize);

  journal.Invalidate(true);
  EXPECT_EQ(testsupport::ReadFile(journal.FileName()).substr(0, 512), std::string(512, '\0'));
  EXPECT_FALSE(TABSRollbackJournal::Read(journal.FileName()));
}

// A torn record ends the journal there; a torn header is no journal; so is a missing file.
TEST(RollbackJournalTest, ReadingStopsAtTheFirstRecordThatFailsItsChecksum) {
  testsupport::TTempDir dir;
  TABSRollbackJournal journal(dir.File("a.abs"));
  EXPECT_FALSE(TABSRollbackJournal::Read(journal.FileName()));
  journal.Begin({.State = 7, .PageSize = kPageSize, .FileSize = 4000});
  const std::string one(100, '1'), two(100, '2'), three(100, '3');
  journal.Add(1000, one.data(), one.size());
  journal.Add(2000, two.data(), two.size());
  journal.Write();
  journal.Append(3000, three.data(), three.size());
  ASSERT_EQ(TABSRollbackJournal::Read(journal.FileName())->Records.size(), 3u);

  std::string bytes = testsupport::ReadFile(journal.FileName());
  const size_t second = 512 + 116 + 16 + 50;
  for (const size_t at : {second, size_t{512 + 3}}) {
    std::string torn = bytes;
    torn[at] ^= 0x40;
    testsupport::WriteFile(journal.FileName(), torn);
    const auto read = TABSRollbackJournal::Read(journal.FileName());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Records.size(), at == second ? 1u : 0u);
  }
  bytes[57] ^= 1;  // the header's checksum
  testsupport::WriteFile(journal.FileName(), bytes);
  EXPECT_FALSE(TABSRollbackJournal::Read(journal.FileName()));
}

TEST(RollbackJournalTest, AJournalIsHotWhileTheFileHasNotReachedTheEndOfItsCommit) {
  const TABSJournalStamp stamp{.State = 10, .Identity = 77};
  struct TCase {
    uint32_t Identity;
    int32_t State;
    uint8_t Mark;
    bool Hot;
  } cases[] = {
      {77, 10, 1, true},   // cut after the mark
      {77, 10, 2, true},   // cut before the mark reached the disk
      {77, 11, 2, false},  // the commit ended
      {77, 11, 1, false},  // the next commit of a writer without the journal
      {77, 9, 1, true},    // the last header write of the commit before was lost
      {77, 9, 2, false},
      {77, 12, 2, false},
      {78, 10, 1, false},  // another file
  };
  for (const TCase& c : cases)
    EXPECT_EQ(zev::JournalIsHot(stamp, c.Identity, c.State, c.Mark), c.Hot)
        << "state " << c.State << " mark " << int(c.Mark) << " identity " << c.Identity;
}

// --- A commit with the journal ------------------------------------------------------------

// Every write and flush of the database file and its journal, in order.
class TWriteLog : public zev::IOSWriteRecorder {
 public:
  explicit TWriteLog(const std::string& Database)
      : FDatabase(std::filesystem::weakly_canonical(Database).string()) {}
  void Written(int Fd, int64_t Position, const uint8_t*, int64_t Count) override {
    FEvents.push_back(name(Fd) + " write " + std::to_string(Position) + " " +
                      std::to_string(Count));
  }
  void Flushed(int Fd) override { FEvents.push_back(name(Fd) + " flush"); }
  void Resized(int Fd, int64_t Size) override {
    FEvents.push_back(name(Fd) + " size " + std::to_string(Size));
  }
  std::vector<std::string> FEvents;

 private:
  std::string name(int Fd) const {
    const std::string path = testsupport::PathOfFd(Fd);
    if (path == FDatabase) return "db";
    if (path == FDatabase + "-journal") return "journal";
    return path;
  }
  std::string FDatabase;
};

class JournalCommitTest : public ::testing::TestWithParam<TABSDurability> {
 protected:
  zev::TABSDiskPageManagerSettings settings() const {
    zev::TABSDiskPageManagerSettings Settings;
    Settings.DBHeaderLockAttempts = Settings.ObjectIDLockAttempts = 1;
    Settings.SleepFunction = [](uint32_t) {};
    Settings.Durability = GetParam();
    return Settings;
  }
  std::unique_ptr<TABSDiskPageManager> create() {
    auto manager = std::make_unique<TABSDiskPageManager>(settings());
    manager->CreateAndOpenDatabase(FPath, zev::TABSPassword{"pw", zev::craRijndael_128},
                                   kPageSize, 8);
    return manager;
  }
  std::unique_ptr<TABSDiskPageManager> open() {
    auto manager = std::make_unique<TABSDiskPageManager>(settings());
    const auto opened = manager->OpenDatabase(
        FPath, zev::TABSPassword{"pw", zev::craRijndael_128}, {.MultiUser = true});
    EXPECT_FALSE(opened.RepairNeeded);
    return manager;
  }
  static int32_t addPage(TABSDiskPageManager& Manager, uint8_t Fill) {
    TABSPage* page = Manager.AddPage(kSession, zev::ptTableRecord);
    std::memset(page->PageData(), Fill, page->PageDataSize());
    const int32_t pageNo = page->PageNo();
    Manager.PutPage(page);
    return pageNo;
  }
  static void change(TABSDiskPageManager& Manager, int32_t PageNo, uint8_t Fill) {
    TABSPage* page = Manager.GetPage(kSession, PageNo, zev::ptTableRecord);
    std::memset(page->PageData(), Fill, page->PageDataSize());
    page->SetIsDirty(true);
    Manager.PutPage(page);
  }
  static uint8_t fillOf(TABSDiskPageManager& Manager, int32_t PageNo) {
    TABSPage* page = Manager.GetPage(kSession, PageNo, zev::ptTableRecord);
    const uint8_t fill = page->PageData()[7];
    Manager.PutPage(page);
    return fill;
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("j.abs");
};

// Off writes as before: no journal. Normal and Full: the journal (header and records in one
// write) and its flush come before the first write of the file; the file is flushed before the
// header gets its new State; Full flushes that header too; the journal is then cleared.
TEST_P(JournalCommitTest, TheJournalIsOnTheDiskBeforeTheFileChanges) {
  auto manager = create();
  const int32_t first = addPage(*manager, 1), second = addPage(*manager, 2);
  manager->ApplyChanges(kSession);
  change(*manager, first, 3);
  change(*manager, second, 4);
  TWriteLog log(FPath);
  zev::SetOSWriteRecorder(&log);
  manager->ApplyChanges(kSession);
  zev::SetOSWriteRecorder(nullptr);
  std::vector<std::string> expected;
  const std::string page1 = std::to_string(380 + first * kPageSize),
                    page2 = std::to_string(380 + second * kPageSize);
  const std::string pages = " " + std::to_string(kPageSize);
  switch (GetParam()) {
    case TABSDurability::Off:
      expected = {"db write 0 76", "db write " + page1 + pages, "db write " + page2 + pages,
                  "db write 0 76"};
      break;
    case TABSDurability::Normal:
    case TABSDurability::Full: {
      // The header and both pages as they were: 512 + 3 record heads + 76 + 2 pages.
      const std::string journal = std::to_string(512 + 3 * 16 + 76 + 2 * kPageSize);
      expected = {"journal write 0 " + journal, "journal flush", "db write 0 76",
                  "db write " + page1 + pages, "db write " + page2 + pages, "db flush",
                  "db write 0 76"};
      if (GetParam() == TABSDurability::Full) expected.push_back("db flush");
      expected.push_back("journal write 0 512");
      if (GetParam() == TABSDurability::Full) expected.push_back("journal flush");
      break;
    }
  }
  EXPECT_EQ(log.FEvents, expected);
  EXPECT_EQ(manager->LateJournalRecords(), 0);
}

// The tests of a journal: durability normal and full.
class JournalRollbackTest : public JournalCommitTest {};

// The commit's second page write fails (the disk refuses it); the process ends without trying
// again. The next opening rolls the commit back: both pages as before, the header at rest.
TEST_P(JournalRollbackTest, ACommitCutByAFailedWriteIsRolledBackByTheNextOpening) {
  int32_t first = 0, second = 0;
  {
    auto manager = create();
    first = addPage(*manager, 1);
    second = addPage(*manager, 2);
    manager->ApplyChanges(kSession);
    change(*manager, first, 3);
    change(*manager, second, 4);
    testsupport::TFailWritesFrom fail(FPath, 2, EIO);  // after the mark and the first page
    zev::SetOSFaultInjector(&fail);
    EXPECT_NE(errorOf([&] { manager->ApplyChanges(kSession); }), "");
    zev::SetOSFaultInjector(nullptr);
  }
  auto reader = open();
  EXPECT_EQ(reader->JournalRollbacks(), 1);
  EXPECT_EQ(reader->DBHeader().WriteChangesState, zev::kWriteChangesDone);
  EXPECT_EQ(fillOf(*reader, first), 1);
  EXPECT_EQ(fillOf(*reader, second), 2);
  EXPECT_FALSE(reader->HasHotJournal());
}

// The same cut commit, dropped by its caller (a transaction rolled back after its commit
// failed): the file gets back what the commit had written, the header is at rest, and the pages
// read through the same manager are the old ones.
TEST_P(JournalRollbackTest, ACommitCutByAFailedWriteAndThenDroppedLeavesTheFileAsBefore) {
  auto manager = create();
  const int32_t first = addPage(*manager, 1), second = addPage(*manager, 2);
  manager->ApplyChanges(kSession);
  change(*manager, first, 3);
  change(*manager, second, 4);
  {
    testsupport::TFailWritesFrom fail(FPath, 2, EIO);
    zev::SetOSFaultInjector(&fail);
    EXPECT_NE(errorOf([&] { manager->ApplyChanges(kSession); }), "");
    zev::SetOSFaultInjector(nullptr);
  }
  manager->CancelChanges(kSession);
  EXPECT_EQ(manager->JournalRollbacks(), 1);
  EXPECT_EQ(fillOf(*manager, first), 1);
  EXPECT_EQ(fillOf(*manager, second), 2);
  change(*manager, second, 6);
  manager->ApplyChanges(kSession);
  manager->CloseDatabase();
  auto reader = open();
  EXPECT_EQ(reader->DBHeader().WriteChangesState, zev::kWriteChangesDone);
  EXPECT_EQ(fillOf(*reader, first), 1);
  EXPECT_EQ(fillOf(*reader, second), 6);
}

// A journal that cannot be written (a full disk) refuses the commit before the file changes:
// the file keeps every byte, and the change set stays for another attempt, which succeeds.
TEST_P(JournalRollbackTest, AJournalThatCannotBeWrittenLeavesTheFileAsItWas) {
  auto manager = create();
  const int32_t first = addPage(*manager, 1);
  manager->ApplyChanges(kSession);
  change(*manager, first, 5);
  const std::string before = testsupport::ReadFile(FPath);
  {
    testsupport::TFailWritesFrom fail(FPath + "-journal", 0, ENOSPC);
    zev::SetOSFaultInjector(&fail);
    int code = 0;
    const std::string message = errorOf([&] { manager->ApplyChanges(kSession); }, &code);
    zev::SetOSFaultInjector(nullptr);
    EXPECT_EQ(code, 30460);
    EXPECT_EQ(message, "Cannot write the rollback journal '" + FPath +
                           "-journal': No space left on device - Native error: 30460");
  }
  EXPECT_TRUE(testsupport::ReadFile(FPath) == before);
  manager->ApplyChanges(kSession);
  manager->CloseDatabase();
  EXPECT_EQ(fillOf(*open(), first), 5);
}

INSTANTIATE_TEST_SUITE_P(Durability, JournalCommitTest,
                         ::testing::Values(TABSDurability::Off, TABSDurability::Normal,
                                           TABSDurability::Full),
                         [](const auto& Info) { return std::string(zev::DurabilityText(Info.param)); });

INSTANTIATE_TEST_SUITE_P(Durability, JournalRollbackTest,
                         ::testing::Values(TABSDurability::Normal, TABSDurability::Full),
                         [](const auto& Info) { return std::string(zev::DurabilityText(Info.param)); });

}  // namespace
