/*
 * Tests a page manager that keeps a database in one file: a 380-byte header area, then fixed-size
 * pages, each with a 40-byte page header followed by its data. The fixture builds every manager
 * with settings that try each lock once, sleep without waiting, and take new pages from an
 * appending free-space map that logs freed pages into the fixture's FFreed vector. Most tests
 * drive the manager through its public calls, then read the raw file and check fields at fixed
 * offsets. Other managers, or a helper process started through TEST_HELPER, hold locks or commit
 * pages so that multi-user locking and cache checks can be observed from outside.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/codecs/ZEVChecksum.h"
#include "engine/codecs/ZEVSecurity.h"
#include "engine/os/ZEVOSFile.h"
#include "engine/os/ZEVOSFileProbe.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/os/FileFaults.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using zev::TABSDiskPageManager;
using zev::TABSDiskPageManagerSettings;
using zev::TABSPage;
using zev::TABSPassword;

// A small page keeps test files short; with the 40-byte page header each page holds 472 data
// bytes, which is why the expected page images below are kPageSize - 40 long.
constexpr uint16_t kPageSize = 512;
// The session used for all page work here; the change sets checked by the tests are those of this
// session.
constexpr int32_t kSession = 0;

// A free-space map that appends: page 0 is its one map page, every allocation takes the page
// after the last used one, growing the file by one page when needed. Freed pages are logged.
class TAppendingFreeSpaceManager : public zev::TABSFreeSpaceManager {
 public:
  // Keeps a reference to the manager it serves, so it must not outlive it; FreedLog may be null,
  // and then freed pages are not recorded.
  TAppendingFreeSpaceManager(TABSDiskPageManager& PageManager, std::vector<int32_t>* FreedLog)
      : LPageManager(PageManager), LFreedLog(FreedLog) {}

  // The argument is ignored. The header is locked and read again first, so growth made by another
  // manager or process is seen before a page is picked; the same header is written back before the
  // unlock. A failed lock gives -1 and changes nothing.
  int32_t GetPage(int32_t) override {
    if (!LPageManager.LockDBHeaderWithRetries()) return -1;
    LPageManager.ReadDBHeader();
    zev::TABSDBHeader& header = LPageManager.MutableDBHeader();
    // The max keeps page 0 for the map. On a new file LastUsedPageNo is -1, so the first page
    // handed out is 1.
    const int32_t page = std::max(header.LastUsedPageNo + 1, 1);
    // Grows just enough to hold the chosen page: with TotalPageCount 0 and page 1 this extends by
    // 1 - 0 + 1 = 2 pages, which is why a file with one added page counts 2 pages.
    if (page >= header.TotalPageCount) LPageManager.ExtendFile(page - header.TotalPageCount + 1);
    header.LastUsedPageNo = page;
    LPageManager.WriteDBHeader();
    LPageManager.UnlockDBHeader();
    return page;
  }
  // Pages are only logged, never handed out again, so page numbers in these tests only grow within
  // one file.
  void FreePage(int32_t PageNo) override {
    if (LFreedLog) LFreedLog->push_back(PageNo);
  }
  // Marks page 0 alone as a map page; MapPagesAreRefused expects the manager to refuse to hand out
  // or remove it.
  bool IsMapPage(int32_t PageNo) const override { return PageNo == 0; }

 private:
  TABSDiskPageManager& LPageManager;
  std::vector<int32_t>* LFreedLog;
};

// One attempt per lock makes a held lock fail at once instead of waiting, and the empty sleep
// function makes retries cost no time; tests that count retries replace both.
TABSDiskPageManagerSettings testSettings(std::vector<int32_t>* FreedLog = nullptr) {
  TABSDiskPageManagerSettings settings;
  settings.DBHeaderLockAttempts = 1;
  settings.ObjectIDLockAttempts = 1;
  settings.SleepFunction = [](uint32_t) {};
  settings.CacheCapacity = 100;
  // The pointer is captured by value, so every manager built from these settings logs into the
  // same vector.
  settings.FreeSpaceManagerFactory = [FreedLog](TABSDiskPageManager& PageManager) {
    return std::make_unique<TAppendingFreeSpaceManager>(PageManager, FreedLog);
  };
  return settings;
}

// Builds the text an engine error is expected to carry: "%.5d" pads the code to at least five
// digits, so 30445 stays "30445" and 152 would become "00152"; the 8-byte buffer holds that, a
// sign and the terminator.
std::string textOf(const std::string& Message, int Code) {
  char code[8];
  std::snprintf(code, sizeof code, "%.5d", Code);
  return Message + " - Native error: " + code;
}

// Each test gets its own temporary directory; a second manager opened with open() on the same path
// shares the freed-page log with the first.
class DiskPageManagerTest : public ::testing::Test {
 protected:
  // Page size 512 and 8 as the page count per extent; NewFileHoldsThePresetHeaderArea reads both
  // back from the header.
  std::unique_ptr<TABSDiskPageManager> create(
      const std::string& Password = "", zev::TABSCryptoAlgorithm Algorithm = zev::craRijndael_128) {
    auto manager = std::make_unique<TABSDiskPageManager>(testSettings(&FFreed));
    manager->CreateAndOpenDatabase(FPath, TABSPassword{Password, Algorithm}, kPageSize, 8);
    return manager;
  }

  // Blowfish is always passed here; for a file created with a password the stored algorithm is
  // expected to be used instead, as PasswordTest checks. An empty Path means the fixture's file.
  std::unique_ptr<TABSDiskPageManager> open(const std::string& Password = "",
                                            bool MultiUser = false, const std::string& Path = "") {
    auto manager = std::make_unique<TABSDiskPageManager>(testSettings(&FFreed));
    manager->OpenDatabase(Path.empty() ? FPath : Path, TABSPassword{Password, zev::craBlowfish},
                          {.MultiUser = MultiUser});
    return manager;
  }

  // Adds a page filled with Fill and commits it; answers its number.
  static int32_t addPage(TABSDiskPageManager& Manager, uint8_t Fill, bool Encrypted = true) {
    // The page stays pinned until PutPage; ApplyChanges then commits the session's change set,
    // which writes the page and the header to the file.
    TABSPage* page = Manager.AddPage(kSession, zev::ptTableRecord);
    // Pages default to encrypted in this helper; pass false to keep the data plain on disk, as
    // PageRegionsStayInsideTheirPage needs to compare raw bytes.
    page->SetEncryptionEnabled(Encrypted);
    std::memset(page->PageData(), Fill, page->PageDataSize());
    const int32_t pageNo = page->PageNo();
    Manager.PutPage(page);
    Manager.ApplyChanges(kSession);
    return pageNo;
  }

  // Reads the whole file afresh on each call, so every comparison sees what is on disk at that
  // moment, not what the manager caches.
  std::string fileBytes() const { return testsupport::ReadFile(FPath); }
  std::string pageBytes(int32_t PageNo, int64_t Base = 0) const {
    // Pages start after the 380-byte header area; page 1 of a file with no prefix occupies bytes
    // 892 to 1403. Base moves the whole layout for a database stored after other data.
    return fileBytes().substr(Base + 380 + PageNo * kPageSize, kPageSize);
  }

  // FDir is declared before FPath, so it exists when FPath's initializer asks it for a file name;
  // swapping the two fields would break that.
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("test.abs");
  std::vector<int32_t> FFreed;
};

// --- File level ---------------------------------------------------------------------------------

TEST_F(DiskPageManagerTest, NewFileHoldsThePresetHeaderArea) {
  // Closing with no pages leaves only the header area, so the file is exactly 380 bytes and
  // TotalPageCount stays 0.
  auto manager = create();
  manager->CloseDatabase();
  const std::string bytes = fileBytes();
  ASSERT_EQ(bytes.size(), 380u);
  zev::TABSDBHeader header;
  header.Load(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_TRUE(header.HasSignature());
  EXPECT_EQ(header.HeaderSize, 76);
  EXPECT_DOUBLE_EQ(header.Version, 7.61);
  EXPECT_EQ(header.PageSize, kPageSize);
  EXPECT_EQ(header.PageCountInExtent, 8);
  EXPECT_EQ(header.TotalPageCount, 0);
  EXPECT_EQ(header.LastUsedPageNo, -1);
  EXPECT_EQ(header.WriteChangesState, 2);
  EXPECT_FALSE(header.Encrypted);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // The area after the 76-byte database header starts with the crypto header size, 280 bytes, so
  // it ends at 76 + 280 = 356.
  EXPECT_EQ(zev::GetInt16LE(p + 76), 280);
  EXPECT_EQ(std::string(bytes.data() + 80, 256), std::string(256, '\0'));  // no control block
  // The stored checksum of the control block; with no password it stays zero.
  EXPECT_EQ(zev::GetUInt32LE(p + 336), 0u);
  // The locked-byte region at 356 is 20 bytes long, ending at 376, where the 4-byte last object
  // identifier ends the header area at 380.
  EXPECT_EQ(zev::GetInt16LE(p + 356), 20);
  EXPECT_EQ(zev::GetInt32LE(p + 376), 0);  // last object identifier
}

// The control block is stored encrypted, while its checksum at 336 is taken over the decrypted
// block: the raw bytes must not match it, the decrypted ones must.
TEST_F(DiskPageManagerTest, EncryptedFileStoresTheControlBlockEncryptedWithItsChecksum) {
  create("secret", zev::craTwofish_128)->CloseDatabase();
  const std::string bytes = fileBytes();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(p[43], 0xFF);
  // Byte 78, inside the crypto header, records the algorithm the file was created with.
  EXPECT_EQ(p[76 + 2], zev::craTwofish_128);
  std::vector<uint8_t> block(p + 80, p + 80 + 256);
  const uint32_t storedCRC = zev::GetUInt32LE(p + 336);
  EXPECT_NE(CalcCRC32(0, block.data(), block.size()), storedCRC);
  ASSERT_TRUE(zev::DecryptBuffer(zev::craTwofish_128, block.data(), block.size(), "secret"));
  EXPECT_EQ(CalcCRC32(0, block.data(), block.size()), storedCRC);
  // No decrypted byte may be 255; the test only checks that bound.
  for (uint8_t byte : block) EXPECT_LT(byte, 255);
}

// One password scenario: the password the file is created with, the one used to open it, and
// whether the open must succeed.
struct TPasswordCase {
  const char* Name;
  const char* CreatePassword;
  const char* OpenPassword;
  bool Opens;
};

// Lets gtest print a case by its name in failure messages instead of dumping the raw struct.
void PrintTo(const TPasswordCase& Case, std::ostream* Out) { *Out << Case.Name; }

class PasswordTest : public DiskPageManagerTest,
                     public ::testing::WithParamInterface<TPasswordCase> {};

// A refused open must raise the incorrect-password message with code 30445 and report that same
// code through errorOf.
TEST_P(PasswordTest, OpensOrRefuses) {
  const TPasswordCase& c = GetParam();
  create(c.CreatePassword, zev::craRijndael_256)->CloseDatabase();
  std::unique_ptr<TABSDiskPageManager> manager;
  int code = 0;
  const std::string error = errorOf([&] { manager = open(c.OpenPassword); }, &code);
  if (c.Opens) {
    ASSERT_EQ(error, "");
    // An empty create password gives a plain file, which opens with any password, so no algorithm
    // is checked then.
    if (*c.CreatePassword) {  // the stored algorithm wins over the one passed (Blowfish)
      EXPECT_EQ(manager->Password().CryptoAlgorithm, zev::craRijndael_256);
    }
  } else {
    EXPECT_EQ(error, textOf("Cannot open database - incorrect password", 30445));
    EXPECT_EQ(code, 30445);
  }
}

// The name lambda turns each case's Name into the test name suffix, so the runs read as
// Cases/PasswordTest.OpensOrRefuses/Right and so on.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordTest,
                         ::testing::Values(TPasswordCase{"PlainEmpty", "", "", true},
                                           TPasswordCase{"PlainAny", "", "whatever", true},
                                           TPasswordCase{"Right", "secret", "secret", true},
                                           TPasswordCase{"Wrong", "secret", "Secret", false},
                                           TPasswordCase{"Empty", "secret", "", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The first manager issues object identifier 1 and closes on leaving the block, storing it; the
// embedded copy must then continue at 2.
TEST_F(DiskPageManagerTest, EmbeddedDatabaseIsFoundAndPositionsAreRelativeToIt) {
  {
    auto manager = create("pw");
    addPage(*manager, 0x5A);
    EXPECT_EQ(manager->GetNextObjectID(), 1);
  }
  // Data before it, including a signature followed by a header size other than 76.
  std::string prefix(12000, 'x');
  // A decoy: the signature at 100 is followed by the little-endian header size 77, not 76, so the
  // open must keep searching and find the real database at 12000.
  std::memcpy(&prefix[100], "ZEV0LUTEDATABASE", 16);
  prefix[116] = 77;
  prefix[117] = 0;
  const std::string embedded = FDir.File("embedded.bin");
  testsupport::WriteFile(embedded, prefix + fileBytes());

  auto manager = open("pw", false, embedded);
  // Every position is the plain layout shifted by the prefix: 12000 + 356 = 12356 for the locked
  // bytes and 12000 + 380 = 12380 for page 0.
  EXPECT_EQ(manager->OffsetToDBHeader(), 12000);
  EXPECT_EQ(manager->OffsetToLockedBytes(), 12356);
  EXPECT_EQ(manager->OffsetToFirstPage(), 12380);
  EXPECT_EQ(manager->GetNextObjectID(), 2);
  TABSPage* page = manager->GetPage(kSession, 1, zev::ptTableRecord);
  EXPECT_EQ(page->PageData()[0], 0x5A);
  manager->PutPage(page);
  manager->CloseDatabase();
  // Closing writes the last issued identifier, 2, into the embedded header at 12000 + 376 = 12376.
  EXPECT_EQ(zev::GetInt32LE(
                reinterpret_cast<const uint8_t*>(testsupport::ReadFile(embedded).data() + 12376)),
            2);
}

// A file that cannot be written is opened read-only even though multi-user mode was asked for, and
// multi-user mode is turned off.
TEST_F(DiskPageManagerTest, ReadOnlyFileOpensReadOnlyWithoutMultiUserAndStoresNoObjectID) {
  create()->CloseDatabase();
  ASSERT_TRUE(zev::SetFileReadOnly(FPath, true));
  TABSDiskPageManager manager(testSettings());
  const zev::TABSOpenDatabaseResult opened =
      manager.OpenDatabase(FPath, TABSPassword{}, {.MultiUser = true});
  EXPECT_TRUE(opened.ReadOnly);
  EXPECT_FALSE(opened.MultiUser);
  EXPECT_FALSE(manager.MultiUser());
  EXPECT_FALSE(opened.RepairNeeded);
  // Identifiers are still handed out, but the test only bounds them between 1 and 10000 and
  // expects none to be stored: offset 376 stays 0.
  for (int i = 0; i < 3; ++i) {
    const int32_t id = manager.GetNextObjectID();
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 10000);
  }
  EXPECT_EQ(zev::GetInt32LE(reinterpret_cast<const uint8_t*>(fileBytes().data() + 376)), 0);
}

// One header to open: WriteChangesState and Version are written into a fresh file, and
// RepairNeeded is the flag the open must report.
struct TRepairCase {
  const char* Name;
  uint8_t WriteChangesState;
  double Version;
  bool RepairNeeded;
};

void PrintTo(const TRepairCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RepairTest : public DiskPageManagerTest, public ::testing::WithParamInterface<TRepairCase> {};

// Byte 42 holds WriteChangesState and offset 18 the Version as a little-endian double; the file
// must open in every case, with only the repair flag differing.
TEST_P(RepairTest, ReportsAnInterruptedCommitOrAnOldVersion) {
  const TRepairCase& c = GetParam();
  create()->CloseDatabase();
  std::string bytes = fileBytes();
  bytes[42] = static_cast<char>(c.WriteChangesState);
  zev::PutDoubleLE(reinterpret_cast<uint8_t*>(&bytes[18]), c.Version);
  testsupport::WriteFile(FPath, bytes);
  TABSDiskPageManager manager(testSettings());
  const zev::TABSOpenDatabaseResult opened = manager.OpenDatabase(FPath, TABSPassword{}, {});
  EXPECT_EQ(opened.RepairNeeded, c.RepairNeeded);
  EXPECT_TRUE(manager.IsOpened());
}

// State 2 is the one a finished commit leaves; the table expects any other state, or version 2.5,
// to ask for repair, while 2.99 does not.
INSTANTIATE_TEST_SUITE_P(Cases, RepairTest,
                         ::testing::Values(TRepairCase{"AtRest", 2, 7.61, false},
                                           TRepairCase{"CommitInterrupted", 1, 7.61, true},
                                           TRepairCase{"OtherState", 0, 7.61, true},
                                           TRepairCase{"OldVersion", 2, 2.5, true},
                                           TRepairCase{"OldestGoodVersion", 2, 2.99, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The identifier counter persists across close and reopen (1, 2, then 3), InitObjectID restarts it
// at 1, and after closing the call raises code 30399.
TEST_F(DiskPageManagerTest, ObjectIdentifiersCountUpAndRestartAfterInit) {
  {
    auto manager = create();
    EXPECT_EQ(manager->GetNextObjectID(), 1);
    EXPECT_EQ(manager->GetNextObjectID(), 2);
  }
  auto manager = open();
  EXPECT_EQ(manager->GetNextObjectID(), 3);
  manager->InitObjectID();
  EXPECT_EQ(manager->GetNextObjectID(), 1);
  manager->CloseDatabase();
  int code = 0;
  EXPECT_EQ(errorOf([&] { manager->GetNextObjectID(); }, &code),
            textOf("Error - database file is not opened.", 30399));
}

// ExtendFile(4) grows the file by 4 * 512 = 2048 bytes and the in-memory page count to 4, while
// the header on disk, whose page count sits at offset 30, still says 0.
TEST_F(DiskPageManagerTest, ExtendAndTruncateWorkInWholePages) {
  auto manager = create();
  manager->ExtendFile(0);
  EXPECT_EQ(fileBytes().size(), 380u);
  manager->ExtendFile(4);
  EXPECT_EQ(fileBytes().size(), 380u + 4 * kPageSize);
  EXPECT_EQ(manager->DBHeader().TotalPageCount, 4);
  EXPECT_EQ(zev::GetInt32LE(reinterpret_cast<const uint8_t*>(fileBytes().data() + 30)), 0)
      << "ExtendFile leaves the header to its caller";
  // Asking to cut more pages than the file holds leaves the count unchanged.
  manager->TruncateFile(5);  // more than the file holds
  EXPECT_EQ(manager->DBHeader().TotalPageCount, 4);
  // Cutting one page of four leaves 3, and unlike ExtendFile this writes the new count to the
  // header on disk.
  manager->TruncateFile(1);
  EXPECT_EQ(fileBytes().size(), 380u + 3 * kPageSize);
  EXPECT_EQ(zev::GetInt32LE(reinterpret_cast<const uint8_t*>(fileBytes().data() + 30)), 3);

  // TruncateDatabase keeps pages up to LastUsedPageNo: with pages 0 to 2 and the last used 2
  // nothing goes; with the last used 0 the file shrinks to one page.
  manager->MutableDBHeader().LastUsedPageNo = 2;  // the last page in use: nothing to cut
  manager->TruncateDatabase();
  EXPECT_EQ(manager->DBHeader().TotalPageCount, 3);
  manager->MutableDBHeader().LastUsedPageNo = 0;
  manager->TruncateDatabase();
  EXPECT_EQ(manager->DBHeader().TotalPageCount, 1);
  EXPECT_EQ(fileBytes().size(), 380u + kPageSize);
}

// The header lock nests within one manager: two locks need two unlocks, and a second manager on
// the same file is refused until the count drops to zero.
TEST_F(DiskPageManagerTest, DatabaseHeaderLockIsCountedPerPageManager) {
  auto first = create();
  first->CloseDatabase();
  first = open("", true);
  auto second = open("", true);
  ASSERT_TRUE(first->LockDBHeader());
  ASSERT_TRUE(first->LockDBHeader());
  EXPECT_EQ(first->LockDBHeaderCount(), 2);
  EXPECT_FALSE(second->LockDBHeader());
  EXPECT_TRUE(first->UnlockDBHeader());
  EXPECT_FALSE(second->LockDBHeader()) << "still held once";
  EXPECT_TRUE(first->UnlockDBHeader());
  EXPECT_TRUE(second->LockDBHeader());
  EXPECT_TRUE(second->UnlockDBHeader());
}

// With no file open each header-area call raises the not-opened message with its own code; after a
// successful create, creating or opening again raises the in-use message naming the open file,
// which stays open.
TEST_F(DiskPageManagerTest, FileLevelCallsCheckWhetherAFileIsOpen) {
  TABSDiskPageManager manager(testSettings());
  const std::string notOpened = "Error - database file is not opened.";
  const struct {
    int Code;
    std::function<void()> Call;
  } closed[] = {
      {10459, [&] { manager.ReadDBHeader(); }},     {10460, [&] { manager.WriteDBHeader(); }},
      {30436, [&] { manager.ReadCryptoHeader(); }}, {30437, [&] { manager.WriteCryptoHeader(); }},
      {30441, [&] { manager.ReadLockedBytes(); }},  {30443, [&] { manager.WriteLockedBytes(); }},
      {30399, [&] { manager.GetNextObjectID(); }},
  };
  for (const auto& c : closed) EXPECT_EQ(errorOf(c.Call), textOf(notOpened, c.Code));

  manager.CreateAndOpenDatabase(FPath, TABSPassword{}, kPageSize, 8);
  const std::string inUse = "Error - database file " + FPath + " is in use.";
  EXPECT_EQ(errorOf([&] { manager.CreateAndOpenDatabase(FDir.File("other"), {}, kPageSize, 8); }),
            textOf(inUse, 10461));
  EXPECT_EQ(errorOf([&] { manager.OpenDatabase(FPath, {}, {}); }), textOf(inUse, 10462));
  EXPECT_TRUE(manager.IsOpened());
}

// Each lock takes exactly one byte that a second manager on the same file can see locked: tables
// at 359, header at 360, object identifier at 376, and byte 7 of page 2 at 380 + 2 * 512 + 7 =
// 1411.
TEST_F(DiskPageManagerTest, DatabaseWideLocksStandAtTheirFilePositions) {
  create()->CloseDatabase();
  auto holder = open("", true);
  auto other = open("", true);
  zev::TABSDatabaseFile& seen = other->DatabaseFile();
  const struct {
    const char* Name;
    int64_t Position;
    std::function<bool()> Lock, Unlock;
  } locks[] = {
      {"tables", 359, [&] { return holder->LockTables(); }, [&] { return holder->UnlockTables(); }},
      {"header", 360, [&] { return holder->LockDBHeader(); },
       [&] { return holder->UnlockDBHeader(); }},
      {"object id", 376, [&] { return holder->LockLastObjectID(); },
       [&] { return holder->UnlockLastObjectID(); }},
      {"page 2 byte 7", 380 + 2 * kPageSize + 7, [&] { return holder->LockPageByte(2, 7); },
       [&] { return holder->UnlockPageByte(2, 7); }},
  };
  for (const auto& l : locks) {
    ASSERT_TRUE(l.Lock()) << l.Name;
    EXPECT_TRUE(seen.IsByteLocked(l.Position)) << l.Name;
    // The byte after each lock must stay free, showing the lock covers one byte only.
    EXPECT_FALSE(seen.IsByteLocked(l.Position + 1)) << l.Name;
    ASSERT_TRUE(l.Unlock()) << l.Name;
    EXPECT_FALSE(seen.IsByteLocked(l.Position)) << l.Name;
  }
  ASSERT_TRUE(holder->LockPageByte(2, 7));
  EXPECT_TRUE(other->IsPageByteLocked(2, 7));
  // A region check finds the lock when the region covers byte 7: offset 0 with length 8 covers
  // bytes 0 to 7, length 7 stops at byte 6.
  EXPECT_TRUE(other->IsPageRegionLocked(2, 0, 8));
  EXPECT_FALSE(other->IsPageRegionLocked(2, 0, 7));
  EXPECT_TRUE(holder->UnlockPageByte(2, 7));
}

// An exclusive open wins over the multi-user request, opens the file with an exclusive share mode,
// and makes a second open of the same file fail.
TEST_F(DiskPageManagerTest, ExclusiveOpenSwitchesMultiUserOff) {
  create()->CloseDatabase();
  TABSDiskPageManager manager(testSettings());
  const zev::TABSOpenDatabaseResult opened =
      manager.OpenDatabase(FPath, TABSPassword{}, {.Exclusive = true, .MultiUser = true});
  EXPECT_FALSE(opened.ReadOnly);
  EXPECT_FALSE(opened.MultiUser);
  EXPECT_TRUE(manager.Exclusive());
  EXPECT_EQ(manager.DatabaseFile().ShareMode(), zev::smExclusive);
  EXPECT_NE(errorOf([&] { open(); }), "");
}

// The file holds pages 0 and 1 after one added page, so reading page 5 is a read error with code
// 20299 rather than a blank page.
TEST_F(DiskPageManagerTest, PageBeyondTheEndOfTheFileIsAReadError) {
  auto manager = create();
  addPage(*manager, 1);
  int code = 0;
  EXPECT_EQ(errorOf([&] { manager->GetPage(kSession, 5, zev::ptTableRecord); }, &code),
            textOf("Error reading database file page. Page No: 5, type 10", 20299));
}

// --- Bad files ----------------------------------------------------------------------------------

struct TBadFileCase {
  // Test name suffix and the error code the damaged file must raise.
  const char* Name;
  int Code;
  // Edits the bytes of a good file in place before they are written back.
  std::function<void(std::string&)> Damage;
};

void PrintTo(const TBadFileCase& Case, std::ostream* Out) { *Out << Case.Name; }

class BadFileTest : public DiskPageManagerTest,
                    public ::testing::WithParamInterface<TBadFileCase> {};

// The manager in the block closes on leaving it, so the damage is applied to a complete file
// holding one page.
TEST_P(BadFileTest, RaisesAnEngineError) {
  {
    auto manager = create();
    addPage(*manager, 1);
  }
  std::string bytes = fileBytes();
  GetParam().Damage(bytes);
  testsupport::WriteFile(FPath, bytes);
  int code = 0;
  const std::string error = errorOf([&] { open(); }, &code);
  EXPECT_NE(error, "");
  EXPECT_EQ(code, GetParam().Code) << error;
}

// Cutting to 50 bytes ends the file inside the 76-byte header, and cutting to 200 ends it inside
// the crypto area that runs to 356; an empty file gives the same code as the short header. The
// other cases edit single fields at the offsets their names describe; a crypto header size of 100
// instead of 280 is refused, as are header sizes that point before the start or past the end of
// the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFileTest,
    ::testing::Values(
        TBadFileCase{"TruncatedHeader", 10464, [](std::string& b) { b.resize(50); }},
        TBadFileCase{"TruncatedCryptoHeader", 30439, [](std::string& b) { b.resize(200); }},
        TBadFileCase{"NoSignature", 10470, [](std::string& b) { b[0] = 'X'; }},
        TBadFileCase{
            "NegativePageCount", 20237,
            [](std::string& b) { zev::PutInt32LE(reinterpret_cast<uint8_t*>(&b[30]), -5); }},
        TBadFileCase{
            "ZeroPageSize", 20237,
            [](std::string& b) { zev::PutUInt16LE(reinterpret_cast<uint8_t*>(&b[26]), 0); }},
        TBadFileCase{
            "CryptoHeaderSize", 20237,
            [](std::string& b) { zev::PutInt16LE(reinterpret_cast<uint8_t*>(&b[76]), 100); }},
        TBadFileCase{"Empty", 10464, [](std::string& b) { b.clear(); }},
        TBadFileCase{
            "NegativeHeaderSize", 30439,
            [](std::string& b) { zev::PutInt16LE(reinterpret_cast<uint8_t*>(&b[16]), -100); }},
        TBadFileCase{
            "HeaderSizePastTheEnd", 30439,
            [](std::string& b) { zev::PutInt16LE(reinterpret_cast<uint8_t*>(&b[16]), 30000); }},
        TBadFileCase{
            "NegativeLockedByteSize", 20237,
            [](std::string& b) { zev::PutInt16LE(reinterpret_cast<uint8_t*>(&b[356]), -30); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What a crash between cutting the file and writing its header leaves (here or in another
// program): a header counting more pages than the file holds, or a last used page at or beyond
// the page count. Such a file opens, reported as needing repair; its pages still read.
TEST_F(DiskPageManagerTest, AHeaderBeyondTheFileOpensAndNeedsRepair) {
  // Offset 30 holds TotalPageCount and offset 34 LastUsedPageNo; each case starts from the good
  // bytes, so only one field is wrong at a time.
  int32_t pageNo = -1;
  {
    auto manager = create();
    pageNo = addPage(*manager, 0x5A);
  }
  const std::string good = fileBytes();
  // For a new file with one added page this is 2, since the free-space map extended it by two
  // pages.
  const int32_t total = zev::GetInt32LE(reinterpret_cast<const uint8_t*>(&good[30]));
  const struct {
    const char* Name;
    int32_t TotalPageCount;  // -1: as it is
    int32_t LastUsedPageNo;  // -1: as it is
  } cases[] = {{"page count beyond the file", 0x7FFFFFFF, -1},
               {"a few pages beyond the file", total + 6, -1},
               {"last used page at the count", -1, total},
               {"last used page beyond the count", -1, total + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = good;
    if (c.TotalPageCount >= 0)
      zev::PutInt32LE(reinterpret_cast<uint8_t*>(&bytes[30]), c.TotalPageCount);
    if (c.LastUsedPageNo >= 0)
      zev::PutInt32LE(reinterpret_cast<uint8_t*>(&bytes[34]), c.LastUsedPageNo);
    testsupport::WriteFile(FPath, bytes);
    auto manager = std::make_unique<TABSDiskPageManager>(testSettings(&FFreed));
    const zev::TABSOpenDatabaseResult opened =
        manager->OpenDatabase(FPath, TABSPassword{"", zev::craBlowfish}, {.ReadOnly = true});
    EXPECT_TRUE(opened.RepairNeeded);
    TABSPage* page = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
    EXPECT_EQ(page->PageData()[0], 0x5A);
    manager->PutPage(page);
  }
  // The untouched bytes must open without a repair flag, so the flag comes from the edited fields
  // and not from the read-only open.
  testsupport::WriteFile(FPath, good);
  TABSDiskPageManager manager(testSettings(&FFreed));
  const zev::TABSOpenDatabaseResult opened =
      manager.OpenDatabase(FPath, TABSPassword{"", zev::craBlowfish}, {.ReadOnly = true});
  EXPECT_FALSE(opened.RepairNeeded) << "the untouched file needs none";
}

TEST_F(DiskPageManagerTest, InvalidFormatShowsTheBytesFound) {
  // Sixteen readable bytes where the signature belongs, followed by enough filler to pass the size
  // checks, so the message can show exactly the bytes found.
  testsupport::WriteFile(FPath, std::string("NOT A DATABASE!!") + std::string(400, '-'));
  EXPECT_EQ(errorOf([&] { open(); }),
            textOf("Invalid file format. Found signature: 'NOT A DATABASE!!', expected: "
                   "'ZEV0LUTEDATABASE'",
                   10470));
}

// --- Page level ---------------------------------------------------------------------------------

int32_t stateOnDisk(const std::string& Page) {
  // A page's State is the little-endian 32-bit value after the 4-byte page marker at its start.
  return zev::GetInt32LE(reinterpret_cast<const uint8_t*>(Page.data()) + 4);
}

// The 40-byte page header stays readable while the data after it is encrypted; the header records
// the page type, the algorithm used and the checksum of the plain data.
TEST_F(DiskPageManagerTest, EncryptedPageIsStoredEncryptedAndCachedPlain) {
  auto manager = create("pw", zev::craBlowfish);
  const int32_t pageNo = addPage(*manager, 0x11);
  const std::string plain(kPageSize - 40, '\x11');
  const std::string stored = pageBytes(pageNo);
  EXPECT_EQ(stored.substr(0, 4), "ABSP");  // the header stays plain
  EXPECT_NE(stored.substr(40), plain);
  zev::TABSDiskPageHeader header;
  header.Load(reinterpret_cast<const uint8_t*>(stored.data()));
  EXPECT_EQ(header.PageType, zev::ptTableRecord);
  EXPECT_EQ(header.Cipherype, zev::craBlowfish);
  EXPECT_EQ(header.CRC32, CalcCRC32(0, plain.data(), plain.size()));

  // The cached page holds the plain data, and so does a page read after closing and reopening,
  // which has to decrypt it.
  TABSPage* cached = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cached->PageData()), plain.size()), plain);
  manager->PutPage(cached);

  manager.reset();
  manager = open("pw");
  TABSPage* read = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read->PageData()), plain.size()), plain);
  manager->PutPage(read);
}

TEST_F(DiskPageManagerTest, AlteredEncryptedPageFailsItsChecksumUnlessIgnored) {
  int32_t pageNo = 0;
  {
    auto manager = create("pw");
    pageNo = addPage(*manager, 0x33);
  }
  std::string bytes = fileBytes();
  // Flips one bit at byte 100 of the page, position 380 + pageNo * 512 + 100, inside the encrypted
  // data, so the decrypted data no longer matches the checksum in the page header.
  bytes[380 + pageNo * kPageSize + 100] ^= 0x01;
  testsupport::WriteFile(FPath, bytes);

  auto manager = open("pw");
  int code = 0;
  // In single-user mode the mismatch raises code 30446 at once, naming the page.
  EXPECT_EQ(errorOf([&] { manager->GetPage(kSession, pageNo, zev::ptTableRecord); }, &code),
            textOf("Decrypt page error. Check CRC failed. PageNo: 1", 30446));
  EXPECT_EQ(code, 30446);

  manager = open("pw");
  // A new manager, so that no cached copy is used; with checksum errors ignored the altered page
  // is returned.
  manager->SetIgnoreCRCErrors(true);
  TABSPage* page = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
  EXPECT_EQ(page->GetPageType(), zev::ptTableRecord);
  manager->PutPage(page);
}

// In multi-user mode a page whose checksum fails may be one another process is writing at
// that moment: its tail still the old bytes. The read is tried again, the attempts apart, and
// only a page that stays wrong raises 30446. Single-user mode has no other writer.
TEST_F(DiskPageManagerTest, ChecksumFailureInMultiUserModeIsReadAgainUntilTheWriteEnds) {
  int32_t pageNo = 0;
  {
    auto manager = create("pw");
    pageNo = addPage(*manager, 0x33);
  }
  const std::string whole = fileBytes();
  std::string torn = whole;
  // Bytes 300 to 511 of the page are overwritten below, so the encrypted data no longer matches
  // its checksum until the good bytes return.
  const size_t pageStart = 380 + static_cast<size_t>(pageNo) * kPageSize;
  // The tail of the write is not there yet.
  for (size_t i = pageStart + 300; i < pageStart + kPageSize; ++i) torn[i] = '\x5A';

  // WholeAfterSleeps says after which sleep the good file is written back; ExpectedSleeps is how
  // many retry waits the read must make, and Raises whether it must end with 30446.
  struct TCase {
    bool MultiUser;
    int WholeAfterSleeps;  // the "writer" ends after this many waits; -1: never
    int ExpectedSleeps;
    bool Raises;
  };
  // With five attempts there are at most four waits: a writer that never finishes gives 4 sleeps
  // and the error, while single-user mode reads once, sleeps 0 times and fails.
  for (const TCase c : {TCase{true, 1, 1, false}, TCase{true, 3, 3, false},
                        TCase{true, -1, 4, true}, TCase{false, 1, 0, true}}) {
    testsupport::WriteFile(FPath, torn);
    TABSDiskPageManagerSettings settings = testSettings(&FFreed);
    settings.ChecksumReadAttempts = 5;
    settings.ChecksumRetryDelayMs = 7;
    std::vector<uint32_t> sleeps;
    settings.SleepFunction = [&](uint32_t Ms) {
      sleeps.push_back(Ms);
      // Restoring the file inside the sleep function means the very next read attempt finds the
      // complete page.
      if (static_cast<int>(sleeps.size()) == c.WholeAfterSleeps)
        testsupport::WriteFile(FPath, whole);
    };
    auto manager = std::make_unique<TABSDiskPageManager>(settings);
    const zev::TABSOpenDatabaseResult opened = manager->OpenDatabase(
        FPath, TABSPassword{"pw", zev::craBlowfish}, {.MultiUser = c.MultiUser});
    ASSERT_EQ(opened.MultiUser, c.MultiUser);
    int code = 0;
    const std::string error = errorOf(
        [&] {
          TABSPage* page = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
          EXPECT_EQ(page->PageData()[0], 0x33);
          // Checking the first and the last data byte shows the whole page was read again, not
          // only its start.
          EXPECT_EQ(page->PageData()[page->PageDataSize() - 1], 0x33);
          manager->PutPage(page);
        },
        &code);
    EXPECT_EQ(code, c.Raises ? 30446 : 0) << error;
    // Each wait must last ChecksumRetryDelayMs, 7 ms, and there must be exactly as many waits as
    // the case expects.
    EXPECT_EQ(sleeps, std::vector<uint32_t>(c.ExpectedSleeps, 7u))
        << c.MultiUser << " " << c.WholeAfterSleeps;
  }
}

// Fails every write of a whole page at one file position while armed.
class TPageWriteFailure : public zev::IOSFaultInjector {
 public:
  explicit TPageWriteFailure(int64_t Position) : FPosition(Position) {}
  // Matches only writes of exactly kPageSize bytes at the given position, so header writes and
  // writes of other pages pass through; a matching write gets {EIO, -1}.
  zev::TOSFault Before(zev::TOSCall Call, int, int64_t Count, int64_t Position) override {
    if (Armed && Call == zev::TOSCall::Write && Count == kPageSize && Position == FPosition)
      return {EIO, -1};
    return {};
  }
  // Public so a test can disarm it without removing it.
  bool Armed = true;

 private:
  int64_t FPosition;
};

// The encrypted pages of one commit are encrypted together: each stored page is what the page
// encrypted on its own gives, beside a page kept plain. A commit cut by a failed write leaves
// its remaining pages to the next one, which stores their new content, not the images made
// for the failed one.
TEST_F(DiskPageManagerTest, PagesOfOneCommitAreStoredAsEachEncryptedAlone) {
  auto manager = create("pw");
  std::vector<int32_t> pages;
  // Data byte i becomes Fill + 7 * i modulo 256, so pages with different fills differ at every
  // byte.
  auto fill = [&](TABSPage* Page, uint8_t Fill) {
    for (size_t i = 0; i < Page->PageDataSize(); ++i)
      Page->PageData()[i] = static_cast<uint8_t>(Fill + i * 7);
  };
  // Rebuilds the expected stored data by encrypting the page's plain image alone with the
  // algorithm the file was created with, and compares it with the bytes on disk after the 40-byte
  // header.
  auto expectStored = [&](int32_t PageNo, uint8_t Fill, bool Encrypted) {
    std::string plain(kPageSize - 40, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(Fill + i * 7);
    std::string want = plain;
    if (Encrypted) zev::EncryptBuffer(zev::craRijndael_128, want.data(), want.size(), "pw");
    const std::string stored = pageBytes(PageNo);
    EXPECT_EQ(stored.substr(40), want) << "page " << PageNo;
    zev::TABSDiskPageHeader header;
    header.Load(reinterpret_cast<const uint8_t*>(stored.data()));
    if (Encrypted) {
      EXPECT_EQ(header.CRC32, CalcCRC32(0, plain.data(), plain.size())) << PageNo;
    }
  };
  for (uint8_t k = 0; k < 5; ++k) {
    TABSPage* page = manager->AddPage(kSession, zev::ptTableRecord);
    // Page 2 is kept plain among four encrypted pages in the same commit.
    page->SetEncryptionEnabled(k != 2);
    fill(page, k);
    pages.push_back(page->PageNo());
    manager->PutPage(page);
  }
  manager->ApplyChanges(kSession);
  for (uint8_t k = 0; k < 5; ++k) expectStored(pages[k], k, k != 2);

  // The plain page is left alone: a page is read back with the encryption it was written with.
  auto change = [&](const std::vector<uint8_t>& Which, uint8_t Offset) {
    for (uint8_t k : Which) {
      TABSPage* page = manager->GetPage(kSession, pages[k], zev::ptTableRecord);
      fill(page, static_cast<uint8_t>(k + Offset));
      page->SetIsDirty(true);
      manager->PutPage(page);
    }
  };
  change({0, 1, 3, 4}, 0x40);
  // Fails the whole-page write of page 3 at 380 + pages[3] * 512, so that commit stops partway.
  TPageWriteFailure failure(380 + int64_t{pages[3]} * kPageSize);
  zev::SetOSFaultInjector(&failure);
  EXPECT_THROW(manager->ApplyChanges(kSession), EABSException);
  zev::SetOSFaultInjector(nullptr);
  // Pages 0 and 1 were written; 3 and 4 wait in the change set, and the next commit has other
  // pages beside them.
  change({0, 4}, 0x80);
  manager->ApplyChanges(kSession);
  // Page 0 and page 4 take the fills of the second change, 0x80 and 0x84; page 1 keeps 0x41,
  // written before the failure; page 3 is written by the second commit with 0x43; the plain page 2
  // keeps its first fill.
  const uint8_t stored[5] = {0x80, 0x41, 2, 0x43, 0x84};
  for (uint8_t k = 0; k < 5; ++k) expectStored(pages[k], stored[k], k != 2);
  manager.reset();
  manager = open("pw");
  for (uint8_t k : {0, 1, 3, 4}) {
    TABSPage* page = manager->GetPage(kSession, pages[k], zev::ptTableRecord);
    // Byte 1 of a page filled with F is F + 7, so each reread shows which fill reached the file
    // and decrypts correctly after reopening.
    EXPECT_EQ(page->PageData()[1], static_cast<uint8_t>(stored[k] + 7)) << int(k);
    manager->PutPage(page);
  }
}

// In a file with a password, a page whose encryption is turned off is written with its data in the
// clear.
TEST_F(DiskPageManagerTest, PagesWithoutEncryptionStayPlainOnDiskAndInMemory) {
  auto manager = create("pw");
  TABSPage* page = manager->AddPage(kSession, zev::ptActiveSessionList);
  page->SetEncryptionEnabled(false);
  std::memset(page->PageData(), 0x22, page->PageDataSize());
  const int32_t pageNo = page->PageNo();
  manager->PutPage(page);
  manager->ApplyChanges(kSession);
  const std::string plain(kPageSize - 40, '\x22');
  EXPECT_EQ(pageBytes(pageNo).substr(40), plain);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page->PageData()), plain.size()), plain);
  std::string region(10, '\0');
  // Reads ten raw bytes from the file starting at offset 40 of the page, where its data begins.
  manager->ReadPageRegion(region.data(), pageNo, 40, 10);
  EXPECT_EQ(region, std::string(10, '\x22'));
}

// A new page starts at a State between 0 and kMaxInitialPageState, and its first write stores the
// next value.
TEST_F(DiskPageManagerTest, EveryWriteAdvancesThePageStateAndTheLastOneRestartsAtZero) {
  auto manager = create();
  TABSPage* page = manager->AddPage(kSession, zev::ptTableRecord);
  const int32_t pageNo = page->PageNo();
  const int32_t initial = page->GetPageState();
  EXPECT_GE(initial, 0);
  EXPECT_LE(initial, zev::kMaxInitialPageState);
  manager->PutPage(page);
  manager->ApplyChanges(kSession);
  EXPECT_EQ(stateOnDisk(pageBytes(pageNo)), initial + 1);

  page = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
  // Setting the State to the highest written value makes the next write wrap it around to 0.
  page->SetPageState(zev::kMaxWrittenPageState);
  page->SetIsDirty(true);
  manager->PutPage(page);
  manager->ApplyChanges(kSession);
  EXPECT_EQ(stateOnDisk(pageBytes(pageNo)), 0);
}

// A page still pinned by the session makes the commit fail with 20152 before anything is written;
// once released, the same change set commits.
TEST_F(DiskPageManagerTest, ApplyWithAPinnedPageWritesNothing) {
  auto manager = create();
  addPage(*manager, 1);
  TABSPage* page = manager->AddPage(kSession, zev::ptTableRecord);
  const std::string before = fileBytes();
  int code = 0;
  EXPECT_EQ(errorOf([&] { manager->ApplyChanges(kSession); }, &code),
            textOf("Some session pages not released", 20152));
  EXPECT_EQ(fileBytes(), before);
  manager->PutPage(page);
  manager->ApplyChanges(kSession);
  EXPECT_NE(fileBytes(), before);
}

TEST_F(DiskPageManagerTest, NothingToApplyLeavesTheFileUntouched) {
  auto manager = create();
  const int32_t pageNo = addPage(*manager, 1);
  const std::string before = fileBytes();
  manager->ApplyChanges(kSession);
  // Session 7 has no change set, and committing it must not write the file.
  manager->ApplyChanges(7);  // a session without a change set
  // A page taken and put back without changes adds nothing for the next commit to write.
  manager->PutPage(manager->GetPage(kSession, pageNo, zev::ptTableRecord));  // read, unchanged
  manager->ApplyChanges(kSession);
  EXPECT_EQ(fileBytes(), before);
}

// Records the database header's commit fields in the file at every page write.
class TObservedPageManager : public TABSDiskPageManager {
 public:
  using TABSDiskPageManager::TABSDiskPageManager;
  // Reads the file from disk just before each page is written and records byte 42,
  // WriteChangesState, so the test sees what a crash at that moment would leave.
  void InternalWritePage(TABSPage* aPage) override {
    const std::string bytes = testsupport::ReadFile(DatabaseFile().FileName());
    WriteChangesStates.push_back(static_cast<uint8_t>(bytes[42]));
    TABSDiskPageManager::InternalWritePage(aPage);
  }
  std::vector<int> WriteChangesStates;
};

// Every page write in a commit must find WriteChangesState at 1 on disk, and after the commit it
// is 2 again. The 32-bit value at offset 38 counts commits: 1 after the first and 2 after the
// second.
TEST_F(DiskPageManagerTest, CommitMarksItselfInProgressAndCountsItself) {
  TObservedPageManager manager(testSettings());
  manager.CreateAndOpenDatabase(FPath, TABSPassword{}, kPageSize, 8);
  for (int i = 0; i < 2; ++i) {
    TABSPage* page = manager.AddPage(kSession, zev::ptTableRecord);
    manager.PutPage(page);
  }
  manager.ApplyChanges(kSession);
  EXPECT_EQ(manager.WriteChangesStates, (std::vector<int>{1, 1}));
  const std::string bytes = fileBytes();
  EXPECT_EQ(bytes[42], 2);
  EXPECT_EQ(zev::GetInt32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + 38), 1);
  manager.PutPage(manager.AddPage(kSession, zev::ptTableRecord));
  manager.ApplyChanges(kSession);
  EXPECT_EQ(zev::GetInt32LE(reinterpret_cast<const uint8_t*>(fileBytes().data()) + 38), 2);
}

// Committing a removed page stores kInvalidPageState in its State on disk and hands the page
// number to the free-space map's FreePage.
TEST_F(DiskPageManagerTest, RemovedPageIsMarkedFreedOnDiskAndGivenBack) {
  auto manager = create();
  const int32_t pageNo = addPage(*manager, 1);
  manager->RemovePage(kSession, pageNo);
  manager->ApplyChanges(kSession);
  EXPECT_EQ(stateOnDisk(pageBytes(pageNo)), zev::kInvalidPageState);
  EXPECT_EQ(FFreed, (std::vector<int32_t>{pageNo}));
}

// Page 0 is a map page under the appending free-space map; both fetching and removing it raise
// code 30434 with the same message.
TEST_F(DiskPageManagerTest, MapPagesAreRefused) {
  auto manager = create();
  addPage(*manager, 1);
  const std::string expected = textOf("Cannot delete PFS or EAM page. PageNo=0", 30434);
  EXPECT_EQ(errorOf([&] { manager->GetPage(kSession, 0); }), expected);
  EXPECT_EQ(errorOf([&] { manager->RemovePage(kSession, 0); }), expected);
}

// With one lock attempt the commit fails at once with 20213 while another manager holds the header
// lock; the file stays unchanged and the session keeps its change set, so the same call succeeds
// after the unlock.
TEST_F(DiskPageManagerTest, CommitRefusedWhileAnotherHolderHasTheHeaderLock) {
  create()->CloseDatabase();
  auto writer = open("", true);
  auto other = open("", true);
  TABSPage* page = writer->AddPage(kSession, zev::ptTableRecord);
  writer->PutPage(page);
  ASSERT_TRUE(other->LockDBHeader());
  const std::string before = fileBytes();
  int code = 0;
  EXPECT_EQ(errorOf([&] { writer->ApplyChanges(kSession); }, &code),
            textOf("Database is locked", 20213));
  EXPECT_EQ(fileBytes(), before);
  EXPECT_TRUE(writer->HasChanges(kSession));
  ASSERT_TRUE(other->UnlockDBHeader());
  writer->ApplyChanges(kSession);
  EXPECT_FALSE(writer->HasChanges(kSession));
}

// The page is stored plain so its raw bytes can be compared. A region may end exactly at the page
// end: 3 bytes at offset 509 reach 512.
TEST_F(DiskPageManagerTest, PageRegionsStayInsideTheirPage) {
  auto manager = create();
  const int32_t pageNo = addPage(*manager, 0, false);
  manager->WritePageRegion("abc", pageNo, kPageSize - 3, 3);
  EXPECT_EQ(pageBytes(pageNo).substr(kPageSize - 3), "abc");
  char buffer[4] = {};
  // The message shows where the region would end: offset 509 plus 4 bytes gives 513, beyond the
  // 512-byte page; reads and writes have their own codes.
  EXPECT_EQ(errorOf([&] { manager->ReadPageRegion(buffer, pageNo, kPageSize - 3, 4); }),
            textOf("Error - invalid page offset = 513, page size = 512", 10476));
  EXPECT_EQ(errorOf([&] { manager->WritePageRegion(buffer, pageNo, kPageSize, 1); }),
            textOf("Error - invalid page offset = 513, page size = 512", 10477));
  // A negative page number is refused before any position is worked out.
  EXPECT_EQ(errorOf([&] { manager->PagePosition(-1); }), textOf("Invalid PageNo = -1", 10471));
}

// --- Multi-user page validity -------------------------------------------------------------------

uint8_t firstDataByte(TABSDiskPageManager& Manager, int32_t PageNo) {
  // Takes the page, copies its first data byte and releases it, so the page is never left pinned.
  TABSPage* page = Manager.GetPage(kSession, PageNo, zev::ptTableRecord);
  const uint8_t byte = page->PageData()[0];
  Manager.PutPage(page);
  return byte;
}

// Marks the page dirty so that the commit writes it; without that, as
// NothingToApplyLeavesTheFileUntouched shows, a page that was only read is not written.
void rewritePage(TABSDiskPageManager& Manager, int32_t PageNo, uint8_t Fill) {
  TABSPage* page = Manager.GetPage(kSession, PageNo, zev::ptTableRecord);
  std::memset(page->PageData(), Fill, page->PageDataSize());
  page->SetIsDirty(true);
  Manager.PutPage(page);
  Manager.ApplyChanges(kSession);
}

// Two managers on the same file: the writer commits new fills, and the reader's cache is checked
// through its table-pages cache manager.
TEST_F(DiskPageManagerTest, CachedPageIsTrustedUnderAKnownTableStateAndRevalidatedOtherwise) {
  int32_t pageNo = 0;
  {
    auto manager = create("pw");
    pageNo = addPage(*manager, 1);
  }
  auto writer = open("pw", true);
  auto reader = open("pw", true);
  auto& tables = reader->TablePagesCacheManager();
  // The table number is only a key in the table-pages cache manager; no table of that number needs
  // to exist.
  constexpr int32_t table = 7;

  // Without a table bracket every use of a cached page looks at its State in the file, and
  // reads the page again only when that State moved.
  auto reloadedOnGet = [&] {
    TABSPage* page = reader->GetPage(kSession, pageNo, zev::ptTableRecord);
    const bool reloaded = page->Reloaded();
    reader->PutPage(page);
    return reloaded;
  };
  EXPECT_EQ(firstDataByte(*reader, pageNo), 1);
  EXPECT_FALSE(reloadedOnGet());
  rewritePage(*writer, pageNo, 2);
  EXPECT_TRUE(reloadedOnGet());
  EXPECT_EQ(firstDataByte(*reader, pageNo), 2);

  // Under a shared table lock with a loaded table state the cached copy is used as it is.
  tables.TableIsSLocked(kSession, table);
  // Setting a loaded table state, under the shared lock and inside the work bracket, makes the
  // reader use its cached copy without checking the State in the file, so the writer's fill 3
  // stays unseen.
  tables.SetIsMostUpdatedLoaded(kSession, table, 100);
  tables.BeginWorkWithTable(kSession, table);
  EXPECT_EQ(firstDataByte(*reader, pageNo), 2);
  rewritePage(*writer, pageNo, 3);
  EXPECT_EQ(firstDataByte(*reader, pageNo), 2);
  tables.EndWorkWithTable(kSession, table);
  tables.TableIsSUnlocked(kSession, table);

  // A new bracket with another table state checks the page again.
  tables.TableIsSLocked(kSession, table);
  // A different table state, 101, in a new bracket makes the reader check the page again and pick
  // up fill 3.
  tables.SetIsMostUpdatedLoaded(kSession, table, 101);
  tables.BeginWorkWithTable(kSession, table);
  EXPECT_EQ(firstDataByte(*reader, pageNo), 3);
  tables.EndWorkWithTable(kSession, table);
  tables.TableIsSUnlocked(kSession, table);
}

// The work table state is reported only while a work table is set, the table is locked, and a
// state was loaded; the value is still passed out when the call answers false.
TEST(DiskTablePagesCacheManagerTest, WorkTableStateNeedsALockAndALoadedState) {
  zev::TABSDiskTablePagesCacheManager tables;
  int32_t state = 0;
  EXPECT_FALSE(tables.GetWorkTableState(0, state));  // no work table
  tables.BeginWorkWithTable(0, 5);
  tables.SetIsMostUpdatedLoaded(0, 5, 42);
  EXPECT_FALSE(tables.GetWorkTableState(0, state)) << "not locked";
  EXPECT_EQ(state, 42);
  // The first lock clears the earlier value to -1, so a state loaded before locking does not
  // count.
  tables.TableIsRWLocked(0, 5);  // the first lock resets the loaded state
  EXPECT_FALSE(tables.GetWorkTableState(0, state));
  EXPECT_EQ(state, -1);
  tables.SetIsMostUpdatedLoaded(0, 5, 43);
  // Once a state is loaded a later value is ignored, so 43 remains.
  tables.SetIsMostUpdatedLoaded(0, 5, 44);  // kept: already loaded
  EXPECT_TRUE(tables.GetWorkTableState(0, state));
  EXPECT_EQ(state, 43);
  EXPECT_FALSE(tables.GetWorkTableState(1, state)) << "other session";
  tables.TableIsRWUnlocked(0, 5);
  EXPECT_FALSE(tables.GetIsMostUpdatedLoaded(0, 5));
  tables.EndWorkWithTable(0, 5);
  EXPECT_FALSE(tables.GetWorkTableState(0, state));
}

// Cancelling a session's changes gives a page it added back to the free-space map and leaves no
// change set.
TEST_F(DiskPageManagerTest, CancelledNewPageGoesBackToTheFreeSpaceMap) {
  auto manager = create();
  TABSPage* page = manager->AddPage(kSession, zev::ptTableRecord);
  const int32_t pageNo = page->PageNo();
  manager->PutPage(page);
  manager->CancelChanges(kSession);
  EXPECT_EQ(FFreed, (std::vector<int32_t>{pageNo}));
  EXPECT_FALSE(manager->HasChanges(kSession));
}

// Closing and creating a second file with the same manager must drop the cached pages of the
// first: the new file's first page also gets number 1 and must read 0x55, not the cached 0x44.
TEST_F(DiskPageManagerTest, ReusedManagerForgetsThePagesOfItsPreviousFile) {
  auto manager = create();
  const int32_t pageNo = addPage(*manager, 0x44);
  manager->CloseDatabase();
  const std::string first = FPath;
  FPath = FDir.File("second.abs");
  manager->CreateAndOpenDatabase(FPath, TABSPassword{}, kPageSize, 8);
  EXPECT_EQ(manager->SharedPages().Count(), 0);
  EXPECT_EQ(addPage(*manager, 0x55), pageNo);
  EXPECT_EQ(firstDataByte(*manager, pageNo), 0x55);
  manager->CloseDatabase();
  // Reopening the first file reads its own page again from disk.
  FPath = first;
  manager->OpenDatabase(FPath, TABSPassword{}, {});
  EXPECT_EQ(firstDataByte(*manager, pageNo), 0x44);
}

// --- Between processes --------------------------------------------------------------------------

// Opens the database in multi-user mode in another process. Args: path. Signals "ready", then
// answers "lockheader", "unlockheader", "lockid", "unlockid" with "true" or "false", and
// "rewrite N F" (page N filled with F and committed) with "done".
TEST_HELPER(disk_page_manager) {
  // Plain test settings: one attempt per lock and no real sleeping, as in the fixture.
  TABSDiskPageManager manager(testSettings());
  try {
    manager.OpenDatabase(Args[0], TABSPassword{}, {.MultiUser = true});
  } catch (const EABSException& e) {
    // An open that fails sends its message instead of "ready" and ends the helper with status 1.
    testsupport::Signal(e.Message());
    return 1;
  }
  testsupport::Signal("ready");
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    // An empty command ends the loop with status 0.
    if (command.empty()) return 0;
    bool answer = false;
    if (command == "lockheader") answer = manager.LockDBHeader();
    if (command == "unlockheader") answer = manager.UnlockDBHeader();
    if (command == "lockid") answer = manager.LockLastObjectID();
    if (command == "unlockid") answer = manager.UnlockLastObjectID();
    // Commands other than the four lock commands answer "false", except a rewrite, which is parsed
    // here and answered with "done".
    int pageNo = 0, fill = 0;
    if (std::sscanf(command.c_str(), "rewrite %d %d", &pageNo, &fill) == 2) {
      rewritePage(manager, pageNo, static_cast<uint8_t>(fill));
      testsupport::Signal("done");
      continue;
    }
    testsupport::Signal(answer ? "true" : "false");
  }
}

// The helper process holds the header lock, so a manager in this process with three lock attempts
// sleeps 20 ms three times and fails to open with 20230.
TEST_F(DiskPageManagerTest, LocksHeldByAnotherProcessRefuseWithinTheRetryBudget) {
  create()->CloseDatabase();
  testsupport::THelperProcess helper("disk_page_manager", {FPath});
  ASSERT_EQ(helper.ReadLine(), "ready");
  auto ask = [&](const std::string& Command) {
    helper.Send(Command);
    return helper.ReadLine();
  };

  ASSERT_EQ(ask("lockheader"), "true");
  int sleeps = 0;
  TABSDiskPageManagerSettings settings = testSettings();
  settings.DBHeaderLockAttempts = 3;
  settings.SleepFunction = [&](uint32_t Ms) {
    EXPECT_EQ(Ms, 20u);
    ++sleeps;
  };
  TABSDiskPageManager blocked(settings);
  int code = 0;
  EXPECT_EQ(
      errorOf([&] { blocked.OpenDatabase(FPath, TABSPassword{}, {.MultiUser = true}); }, &code),
      textOf("Database is locked", 20230));
  EXPECT_EQ(sleeps, 3);
  // Closing after the failed open leaves the manager with no file.
  blocked.CloseDatabase();
  ASSERT_EQ(ask("unlockheader"), "true");

  auto manager = open("", true);
  // While the helper holds the object identifier byte, issuing an identifier fails with 30401
  // instead of waiting.
  ASSERT_EQ(ask("lockid"), "true");
  EXPECT_EQ(errorOf([&] { manager->GetNextObjectID(); }),
            textOf("Cannot get NextObjectID. File area is Locked.", 30401));
  ASSERT_EQ(ask("unlockid"), "true");
  EXPECT_EQ(manager->GetNextObjectID(), 1);

  ASSERT_EQ(ask("lockheader"), "true");
  // The process is killed while holding the header lock; the operating system releases its byte
  // locks, so this process can then take the lock.
  helper.Kill();
  EXPECT_EQ(helper.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(manager->LockDBHeader()) << "the lock went with the process";
  EXPECT_TRUE(manager->UnlockDBHeader());
}

// A reader in this process and a writer in the helper process: the commit counter at offset 38
// moves, and the reader's cached page is read again once, then trusted until the next commit.
TEST_F(DiskPageManagerTest, ReaderSeesAnotherProcessCommit) {
  int32_t pageNo = 0;
  {
    auto manager = create();
    pageNo = addPage(*manager, 1);
  }
  auto reader = open("", true);
  EXPECT_EQ(firstDataByte(*reader, pageNo), 1);
  const std::string stateBefore = fileBytes().substr(38, 4);
  testsupport::THelperProcess helper("disk_page_manager", {FPath});
  ASSERT_EQ(helper.ReadLine(), "ready");
  helper.Send("rewrite " + std::to_string(pageNo) + " 9");
  ASSERT_EQ(helper.ReadLine(), "done");
  EXPECT_NE(fileBytes().substr(38, 4), stateBefore) << "the commit counter moved";
  // The cached copy is checked against the State in the file: read again once, then trusted.
  auto reloadedOnGet = [&] {
    TABSPage* page = reader->GetPage(kSession, pageNo, zev::ptTableRecord);
    const bool reloaded = page->Reloaded();
    const uint8_t first = page->PageData()[0];
    reader->PutPage(page);
    return std::make_pair(reloaded, first);
  };
  EXPECT_EQ(reloadedOnGet(), std::make_pair(true, uint8_t{9}));
  EXPECT_EQ(reloadedOnGet(), std::make_pair(false, uint8_t{9}));
  // Both commits rewrote an existing page, so the file still counts the two pages it had.
  EXPECT_EQ(reader->PageCount(), 2);
  helper.Send("rewrite " + std::to_string(pageNo) + " 10");
  ASSERT_EQ(helper.ReadLine(), "done");
  EXPECT_EQ(reloadedOnGet(), std::make_pair(true, uint8_t{10}));
}

// --- What a commit does to the file, as the file layer's recorder sees it ---------------------

// The file's image rebuilt from the recorded writes and size changes, from its bytes before.
class TImageRecorder : public zev::IOSWriteRecorder {
 public:
  // The path is made canonical so that it can be compared with the path the test support finds for
  // each file descriptor.
  TImageRecorder(std::string Image, const std::string& Path)
      : FImage(std::move(Image)), FPath(std::filesystem::weakly_canonical(Path).string()) {}
  // Writes to other files, such as the journal, are ignored. A write past the end first grows the
  // image with zero bytes, then copies the written bytes over it at their position.
  void Written(int Fd, int64_t Position, const uint8_t* Bytes, int64_t Count) override {
    if (testsupport::PathOfFd(Fd) != FPath) return;  // the journal beside the file
    if (FImage.size() < static_cast<size_t>(Position + Count))
      FImage.resize(static_cast<size_t>(Position + Count), '\0');
    FImage.replace(static_cast<size_t>(Position), static_cast<size_t>(Count),
                   reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count));
    FPositions.push_back(Position);
  }
  // A flush of the database file is recorded as position -1.
  void Flushed(int Fd) override {
    if (testsupport::PathOfFd(Fd) == FPath) FPositions.push_back(-1);
  }
  // A size change, such as an extension or truncation, grows the image with zeros or cuts it.
  void Resized(int Fd, int64_t Size) override {
    if (testsupport::PathOfFd(Fd) == FPath) FImage.resize(static_cast<size_t>(Size), '\0');
  }

  std::string FImage;
  std::string FPath;
  std::vector<int64_t> FPositions;  // of each write; -1 for a flush
};

// A commit that adds and changes encrypted pages, then a flush: the recording holds every byte
// that reached the file (replayed on the bytes before, it gives the bytes after), the header
// first and last, and the flush after them.
TEST_F(DiskPageManagerTest, TheRecorderSeesEveryByteOfACommitInOrder) {
  // Two encrypted pages already exist, so the commit below changes two pages and adds a third,
  // which grows the file.
  auto manager = create("pw");
  const int32_t first = addPage(*manager, 0x11);
  const int32_t second = addPage(*manager, 0x22);
  // The recorder starts from the file's current bytes, so replaying the writes must give exactly
  // the bytes the file holds afterwards.
  TImageRecorder recorder(fileBytes(), FPath);
  zev::SetOSWriteRecorder(&recorder);
  for (const int32_t pageNo : {first, second}) {
    TABSPage* page = manager->GetPage(kSession, pageNo, zev::ptTableRecord);
    std::memset(page->PageData(), 0x33, page->PageDataSize());
    page->SetIsDirty(true);
    manager->PutPage(page);
  }
  TABSPage* added = manager->AddPage(kSession, zev::ptTableRecord);
  std::memset(added->PageData(), 0x44, added->PageDataSize());
  manager->PutPage(added);
  manager->ApplyChanges(kSession);
  manager->DatabaseFile().FlushFileBuffers();
  zev::SetOSWriteRecorder(nullptr);
  EXPECT_TRUE(recorder.FImage == fileBytes()) << "the recording misses bytes";
  // At least the header writes around the commit, the three page writes and the final flush.
  ASSERT_GE(recorder.FPositions.size(), 6u);
  // The first write is the header (the grown page count, then the mark of the commit); the
  // growth itself may be flushed before it.
  const auto firstWrite = std::find_if(recorder.FPositions.begin(), recorder.FPositions.end(),
                                       [](int64_t Position) { return Position >= 0; });
  ASSERT_NE(firstWrite, recorder.FPositions.end());
  // A flush may come before this first write, which is why leading -1 entries are skipped when
  // looking for it.
  EXPECT_EQ(*firstWrite, 0);
  EXPECT_EQ(recorder.FPositions.back(), -1);
  EXPECT_EQ(recorder.FPositions[recorder.FPositions.size() - 2], 0);  // WriteChangesState 2
}

}  // namespace
