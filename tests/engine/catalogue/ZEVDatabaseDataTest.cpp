#include "engine/catalogue/ZEVDatabaseData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/codecs/ZEVSecurity.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using zev::TABSBaseSession;
using zev::TABSDiskDatabaseData;
using zev::TABSDiskDatabaseSettings;

std::string textOf(const std::string& Message, int Code) {
  char code[8];
  std::snprintf(code, sizeof code, "%.5d", Code);
  return Message + " - Native error: " + code;
}

TABSDiskDatabaseSettings testSettings(int32_t MaxSessionCount = 8,
                                      const std::string& Password = "") {
  TABSDiskDatabaseSettings settings;
  settings.MaxSessionCount = MaxSessionCount;
  settings.Password = zev::TABSPassword{Password, zev::craRijndael_128};
  settings.PageManagerSettings.DBHeaderLockAttempts = 1;
  settings.PageManagerSettings.ObjectIDLockAttempts = 1;
  settings.PageManagerSettings.InternalFileLockAttempts = 3;
  settings.PageManagerSettings.SleepFunction = [](uint32_t) {};
  settings.PageManagerSettings.CacheCapacity = 100;
  return settings;
}

class TSession : public TABSBaseSession {
 public:
  explicit TSession(bool MultiUser, bool Exclusive = false) {
    SetMultiUser(MultiUser);
    SetExclusive(Exclusive);
  }
};

class DatabaseDataTest : public ::testing::Test {
 protected:
  void createDatabase(int32_t MaxSessionCount = 8, const std::string& Password = "") {
    TABSDiskDatabaseData database(FPath, testSettings(MaxSessionCount, Password));
    database.CreateDatabase();
    ASSERT_FALSE(database.IsOpened());
  }
  std::unique_ptr<TABSDiskDatabaseData> database(const std::string& Password = "") {
    return std::make_unique<TABSDiskDatabaseData>(FPath, testSettings(8, Password));
  }
  std::string fileBytes() const { return testsupport::ReadFile(FPath); }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("test.abs");
};

int32_t int32At(const std::string& Bytes, size_t Offset) {
  return zev::GetInt32LE(reinterpret_cast<const uint8_t*>(Bytes.data()) + Offset);
}
uint16_t pageTypeAt(const std::string& Bytes, int32_t PageNo) {
  return zev::GetUInt16LE(reinterpret_cast<const uint8_t*>(Bytes.data()) + 380 + PageNo * 4096 +
                          zev::TABSDiskPageHeader::PageTypeOffset);
}

// --- A new database -------------------------------------------------------------------------

struct TNewDatabaseCase {
  int32_t Slots;
  const char* Password;
};

class NewDatabaseTest : public DatabaseDataTest,
                        public ::testing::WithParamInterface<TNewDatabaseCase> {};

TEST_P(NewDatabaseTest, HasItsSystemFilesOnTheFirstPagesAndOneCommit) {
  createDatabase(GetParam().Slots, GetParam().Password);
  const std::string bytes = fileBytes();
  ASSERT_EQ(bytes.size(), 24956u);
  zev::TABSDBHeader header;
  header.Load(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(header.PageSize, 4096);
  EXPECT_EQ(header.PageCountInExtent, 8);
  EXPECT_EQ(header.TotalPageCount, 6);
  EXPECT_EQ(header.LastUsedPageNo, 4);
  EXPECT_EQ(header.State, 1);
  EXPECT_EQ(header.WriteChangesState, 2);
  EXPECT_EQ(pageTypeAt(bytes, 0), zev::ptPFS);
  EXPECT_EQ(pageTypeAt(bytes, 1), zev::ptEAM);
  EXPECT_EQ(pageTypeAt(bytes, 2), zev::ptFileSystemDirectory);
  EXPECT_EQ(pageTypeAt(bytes, 3), zev::ptActiveSessionList);
  EXPECT_EQ(pageTypeAt(bytes, 4), zev::ptTableList);
  EXPECT_EQ(bytes.substr(380 + 5 * 4096), std::string(4096, '\0')) << "page 5 never written";

  // The session-slot file is unencrypted: its header shows the slot count in the file.
  EXPECT_EQ(bytes[380 + 3 * 4096 + 40], 10);
  EXPECT_EQ(int32At(bytes, 380 + 3 * 4096 + 41), GetParam().Slots);

  auto db = database(GetParam().Password);
  TSession session(false);
  db->ConnectSession(session);
  EXPECT_EQ(db->MaxSessionCount(), GetParam().Slots);
  EXPECT_EQ(db->PageSize(), 4096);
  EXPECT_EQ(db->PageCountInExtent(), 8);
  std::vector<AnsiString> tables{"left over"};
  db->GetTablesList(tables);
  EXPECT_TRUE(tables.empty());
  db->DisconnectSession(session);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewDatabaseTest,
                         ::testing::Values(TNewDatabaseCase{4046, ""},
                                           TNewDatabaseCase{1000, "#Tprazmolyk47"}));

TEST_F(DatabaseDataTest, EncryptedNewDatabaseNeedsItsPassword) {
  createDatabase(1000, "secret");
  const std::string bytes = fileBytes();
  zev::TABSCryptoHeader crypto;
  crypto.Load(reinterpret_cast<const uint8_t*>(bytes.data()) + zev::TABSDBHeader::Size);
  EXPECT_EQ(crypto.CryptoAlgorithm, zev::craRijndael_128);

  auto wrong = database("other");
  TSession session(false);
  EXPECT_EQ(errorOf([&] { wrong->ConnectSession(session); }),
            textOf("Cannot open database - incorrect password", 30445));
  EXPECT_FALSE(wrong->IsOpened()) << "a failed first connection frees what it built";
  EXPECT_TRUE(wrong->SessionList().empty());

  auto right = database("secret");
  right->ConnectSession(session);
  EXPECT_TRUE(right->IsOpened());
  right->DisconnectSession(session);
  EXPECT_FALSE(right->IsOpened()) << "the last disconnection closes the file";
}

TEST_F(DatabaseDataTest, CreationFailureLeavesNothingOpen) {
  TABSDiskDatabaseData db(FDir.File("missing/dir/test.abs"), testSettings());
  EXPECT_NE(errorOf([&] { db.CreateDatabase(); }), "");
  EXPECT_FALSE(db.IsOpened());
}

// --- Sessions -------------------------------------------------------------------------------

TEST_F(DatabaseDataTest, MultiUserSessionsTakeTheLowestFreeSlot) {
  createDatabase();
  auto db = database();
  TSession first(true), second(true), third(true);
  db->ConnectSession(first);
  db->ConnectSession(second);
  EXPECT_EQ(first.SessionID(), 0);
  EXPECT_EQ(second.SessionID(), 1);
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 2);
  db->DisconnectSession(first);
  db->ConnectSession(third);
  EXPECT_EQ(third.SessionID(), 0);
  db->DisconnectSession(second);
  db->DisconnectSession(third);
  EXPECT_FALSE(db->IsOpened());
}

TEST_F(DatabaseDataTest, SingleUserSessionsShareNumberZeroAndRefuseMultiUser) {
  createDatabase();
  auto db = database();
  TSession first(false), second(false), multi(true);
  db->ConnectSession(first);
  db->ConnectSession(second);
  EXPECT_EQ(first.SessionID(), 0);
  EXPECT_EQ(second.SessionID(), 0);
  EXPECT_TRUE(db->SingleUserConnected());
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 8) << "a single-user process holds every slot";
  EXPECT_EQ(errorOf([&] { db->ConnectSession(multi); }),
            textOf("Cannot open database in multi-user and signle-user mode at the same time",
                   20235));
  EXPECT_EQ(db->SessionList().size(), 2u);
  db->DisconnectSession(first);
  db->DisconnectSession(second);
  EXPECT_FALSE(db->IsOpened());
}

TEST_F(DatabaseDataTest, ObjectIdentifiersCountUp) {
  createDatabase();
  auto db = database();
  TSession session(true);
  db->ConnectSession(session);
  const int32_t first = db->GetNewObjectId();
  EXPECT_EQ(db->GetNewObjectId(), first + 1);
  db->DisconnectSession(session);
}

// --- The catalogue --------------------------------------------------------------------------

TEST_F(DatabaseDataTest, CatalogueChangesAreKeptInTheFile) {
  createDatabase();
  {
    auto db = database();
    TSession session(true);
    db->ConnectSession(session);
    db->LockTables();
    db->AddTable(11, "Matiere", 10, 11, 12);
    db->AddTable(21, "Entreprise", 20, 21, 22);
    db->DiskPageManager()->ApplyChanges(zev::kSystemSessionID);
    db->UnlockTables();
    db->RenameTable("ENTREPRISE", "Collecteur");
    db->RemoveTable("matiere");
    db->DiskPageManager()->ApplyChanges(zev::kSystemSessionID);
    db->DisconnectSession(session);
  }
  auto db = database();
  TSession session(true);
  db->ConnectSession(session);
  std::vector<AnsiString> tables;
  db->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<AnsiString>{"Collecteur"});
  EXPECT_TRUE(db->TableExists("COLLECTEUR"));
  EXPECT_FALSE(db->TableExists("Matiere"));
  int32_t id = 0, metadata = 0, mostUpdated = 0, locks = 0;
  db->OpenTable("collecteur", id, metadata, mostUpdated, locks);
  EXPECT_EQ(std::vector<int32_t>({id, metadata, mostUpdated, locks}),
            std::vector<int32_t>({21, 20, 21, 22}));
  db->DisconnectSession(session);
}

TEST_F(DatabaseDataTest, CatalogueNeedsAnOpenDatabase) {
  auto db = database();
  int32_t id, metadata, mostUpdated, locks;
  struct TCase {
    std::function<void()> Call;
    int Code;
  } cases[] = {
      {[&] { db->AddTable(1, "T", 1, 2, 3); }, 20129},  // 20128 is "no fields were specified"
      {[&] { db->OpenTable("T", id, metadata, mostUpdated, locks); }, 20129},
      {[&] { db->RemoveTable("T"); }, 20130},
      {[&] { db->RenameTable("T", "U"); }, 20131},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(errorOf(c.Call), textOf("Pointer is nil", c.Code)) << c.Code;
}

// --- Between processes ----------------------------------------------------------------------

// Connects one session to the database in another process. Args: path, "multi" or "single".
// Signals the session number (or the error text), then "tables" takes the tables lock and
// answers "locked", "add" takes a new page in the session without committing it and answers
// its number; an empty command disconnects and ends.
//   "begin" marks the session in a transaction; "stop-at-release" makes the disconnection
// signal "at-release" once it is about to give back the slot and wait for a command there.
TEST_HELPER(database_data) {
  static bool stopAtRelease = false;
  TABSDiskDatabaseSettings settings = testSettings();
  settings.PageManagerSettings.BeforeSessionSlotRelease = [] {
    if (!stopAtRelease) return;
    testsupport::Signal("at-release");
    testsupport::WaitCommand();
  };
  TABSDiskDatabaseData db(Args[0], settings);
  TSession session(Args[1] == "multi");
  try {
    db.ConnectSession(session);
  } catch (const EABSException& e) {
    testsupport::Signal(e.Message());
    return 1;
  }
  testsupport::Signal(std::to_string(session.SessionID()) + (db.ReadOnly() ? " ro" : " rw"));
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    if (command.empty()) break;
    if (command == "begin") {
      session.SetInTransaction(true);
      testsupport::Signal("begun");
    } else if (command == "stop-at-release") {
      stopAtRelease = true;
      testsupport::Signal("armed");
    } else if (command == "tables") {
      db.LockTables();
      testsupport::Signal("locked");
    } else if (command == "add") {
      zev::TABSPage* page = db.PageManager()->AddPage(session.SessionID(), zev::ptTableRecord);
      const int32_t pageNo = page->PageNo();
      db.PageManager()->PutPage(page);
      testsupport::Signal(std::to_string(pageNo));
    }
  }
  db.DisconnectSession(session);
  return 0;
}

bool inUse(TABSDiskDatabaseData& Database, int32_t PageNo) {
  const std::vector<int32_t> pages =
      Database.DiskPageManager()->DatabaseFreeSpaceManager()->PagesInUse();
  return std::find(pages.begin(), pages.end(), PageNo) != pages.end();
}

// A process killed after taking pages and before committing them leaves them marked in use;
// the next connection that finds the file without other connections gives them back, and one
// that shares the file with a live session leaves that session's pages alone. The killed
// process ran in the mode of the parameter.
class ReclaimTest : public DatabaseDataTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReclaimTest, PagesOfAKilledProcessComeBackAtTheFirstConnectionOnly) {
  createDatabase(4);
  int32_t killedPage = -1;
  {
    testsupport::THelperProcess writer("database_data", {FPath, GetParam() ? "multi" : "single"});
    ASSERT_EQ(writer.ReadLine(), "0 rw");
    writer.Send("add");
    killedPage = std::stoi(writer.ReadLine());
    writer.Kill();
    EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
  }
  auto first = database();
  TSession firstSession(true);
  first->ConnectSession(firstSession);
  EXPECT_FALSE(inUse(*first, killedPage));

  testsupport::THelperProcess live("database_data", {FPath, "multi"});
  ASSERT_EQ(live.ReadLine(), "1 rw");
  live.Send("add");
  const int32_t livePage = std::stoi(live.ReadLine());
  first->DisconnectSession(firstSession);

  auto second = database();
  TSession secondSession(true);
  second->ConnectSession(secondSession);
  EXPECT_TRUE(inUse(*second, livePage)) << "a live session's page was taken from it";
  second->DisconnectSession(secondSession);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReclaimTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "MultiUser" : "SingleUser"; });

// What the free-space map derives from its PFS bits in a new database: the header's
// LastUsedPageNo and the entry of extent 0 (pages 0 to 7) in the first data byte of the EAM
// page, page 1.
struct TMapBookkeeping {
  int32_t LastUsedPageNo;
  uint8_t FirstEAMByte;
  bool operator==(const TMapBookkeeping&) const = default;
};

constexpr int64_t kFirstEAMByteOffset = 380 + 4096 + zev::TABSDiskPageHeader::Size;

void PrintTo(const TMapBookkeeping& Map, std::ostream* Out) {
  *Out << "LastUsedPageNo " << Map.LastUsedPageNo << ", EAM byte " << int{Map.FirstEAMByte};
}

TMapBookkeeping mapBookkeeping(const std::string& Bytes) {
  return {int32At(Bytes, zev::TABSDBHeader::LastUsedPageNoOffset),
          static_cast<uint8_t>(Bytes.at(kFirstEAMByteOffset))};
}

// In place: another process has the file open.
void writeMapBookkeeping(const std::string& Path, const TMapBookkeeping& Map) {
  uint8_t lastUsed[4];
  zev::PutInt32LE(lastUsed, Map.LastUsedPageNo);
  std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(zev::TABSDBHeader::LastUsedPageNoOffset);
  file.write(reinterpret_cast<const char*>(lastUsed), sizeof lastUsed);
  file.seekp(kFirstEAMByteOffset);
  file.put(static_cast<char>(Map.FirstEAMByte));
}

// A process killed inside a map operation leaves LastUsedPageNo on a page it had just freed,
// or an EAM entry "full" for an extent it had just freed a page of. A connection that shares
// the file leaves both alone (a live process may be inside a map operation); the next first
// connection, alone on the file, sets them right.
TEST_F(DatabaseDataTest, MapBookkeepingIsSetRightByTheFirstConnectionOnly) {
  createDatabase(4);
  const TMapBookkeeping good = mapBookkeeping(fileBytes());
  ASSERT_EQ(good.LastUsedPageNo, 4);
  ASSERT_EQ(good.FirstEAMByte & 3, 1) << "page 5 free: extent 0 not full";
  testsupport::THelperProcess live("database_data", {FPath, "multi"});
  ASSERT_EQ(live.ReadLine(), "0 rw");
  const TMapBookkeeping damaged{5, static_cast<uint8_t>(good.FirstEAMByte | 3)};
  writeMapBookkeeping(FPath, damaged);
  {
    auto second = database();
    TSession secondSession(true);
    second->ConnectSession(secondSession);
    EXPECT_EQ(secondSession.SessionID(), 1);
    second->DisconnectSession(secondSession);
  }
  EXPECT_EQ(mapBookkeeping(fileBytes()), damaged) << "a connection not alone changed the map";
  live.Send("");
  EXPECT_EQ(live.Wait(), 0);

  auto first = database();
  TSession firstSession(true);
  first->ConnectSession(firstSession);
  EXPECT_EQ(mapBookkeeping(fileBytes()), good);
  first->DisconnectSession(firstSession);
}

// A process that leaves inside a transaction gives back the pages it took, and only then its
// slot: a process connecting in between is not alone on the file and takes nothing back, so
// the pages it commits stay its own. The leaving process is stopped between the two steps.
TEST_F(DatabaseDataTest, ASessionLeavingInATransactionRollsBackBeforeItFreesItsSlot) {
  createDatabase(4);
  testsupport::THelperProcess leaving("database_data", {FPath, "multi"});
  ASSERT_EQ(leaving.ReadLine(), "0 rw");
  leaving.Send("begin");
  ASSERT_EQ(leaving.ReadLine(), "begun");
  leaving.Send("add");
  const int32_t taken = std::stoi(leaving.ReadLine());
  leaving.Send("stop-at-release");
  ASSERT_EQ(leaving.ReadLine(), "armed");
  leaving.Send("");  // disconnects
  ASSERT_EQ(leaving.ReadLine(), "at-release");

  auto db = database();
  TSession session(true);
  db->ConnectSession(session);
  EXPECT_FALSE(inUse(*db, taken)) << "the leaving session gave its page back first";
  // This process now takes and commits pages; the leaving one must not free them.
  std::vector<int32_t> committed;
  for (int i = 0; i < 3; ++i) {
    zev::TABSPage* page = db->PageManager()->AddPage(session.SessionID(), zev::ptTableRecord);
    committed.push_back(page->PageNo());
    db->PageManager()->PutPage(page);
  }
  db->Commit(session.SessionID(), false);
  leaving.Send("go on");
  EXPECT_EQ(leaving.Wait(), 0);
  for (int32_t pageNo : committed) EXPECT_TRUE(inUse(*db, pageNo)) << pageNo;
  db->DisconnectSession(session);
}

// Another process commits the table list under the tables lock; a shared file's list is read
// under it too, never half-way through such a commit: while another process holds the lock,
// the list cannot be had (here, with the waits made instant, at once).
TEST_F(DatabaseDataTest, ASharedFilesTableListIsReadUnderTheTablesLock) {
  createDatabase(4);
  testsupport::THelperProcess holder("database_data", {FPath, "multi"});
  ASSERT_EQ(holder.ReadLine(), "0 rw");
  holder.Send("tables");
  ASSERT_EQ(holder.ReadLine(), "locked");
  auto db = database();
  TSession session(true);
  db->ConnectSession(session);
  std::vector<AnsiString> tables;
  EXPECT_EQ(errorOf([&] { db->GetTablesList(tables); }),
            textOf("Database tables are locked", 20210));
  holder.Send("");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(errorOf([&] { db->GetTablesList(tables); }), "");
  EXPECT_TRUE(tables.empty());
  db->DisconnectSession(session);
}

// Creates a database at Args[0] once told "go"; page stamps are drawn as it does.
TEST_HELPER(create_database) {
  testsupport::Signal("ready");
  testsupport::WaitCommand();
  TABSDiskDatabaseData db(Args[0], testSettings());
  db.CreateDatabase();
  return 0;
}

// Two processes started together draw different page stamps: a page freed by one and taken by
// the other must not carry a stamp that a third has cached with older content.
TEST_F(DatabaseDataTest, ProcessesStartedTogetherDrawDifferentStamps) {
  const std::string paths[2] = {FDir.File("one.abs"), FDir.File("two.abs")};
  {
    testsupport::THelperProcess first("create_database", {paths[0]});
    testsupport::THelperProcess second("create_database", {paths[1]});
    ASSERT_EQ(first.ReadLine(), "ready");
    ASSERT_EQ(second.ReadLine(), "ready");
    first.Send("go");
    second.Send("go");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }
  // The stamp is the header's int32 at byte 4 of each page; pages start 380 bytes in, 4096 long.
  auto stamps = [](const std::string& Path) {
    const std::string bytes = testsupport::ReadFile(Path);
    std::vector<int32_t> states;
    for (int32_t pageNo = 2; pageNo <= 4; ++pageNo)
      states.push_back(zev::GetInt32LE(
          reinterpret_cast<const uint8_t*>(bytes.data()) + 380 + pageNo * 4096 + 4));
    return states;
  };
  EXPECT_NE(stamps(paths[0]), stamps(paths[1]));
}

TEST_F(DatabaseDataTest, AnotherProcessGetsTheNextSlotAndGivesItBackWhenKilled) {
  createDatabase(4);
  auto db = database();
  TSession first(true), second(true);
  db->ConnectSession(first);
  db->ConnectSession(second);
  testsupport::THelperProcess other("database_data", {FPath, "multi"});
  EXPECT_EQ(other.ReadLine(), "2 rw");
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 3);
  other.Kill();
  EXPECT_EQ(other.Wait(), 128 + SIGKILL);
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 2);
  TSession third(true);
  db->ConnectSession(third);
  EXPECT_EQ(third.SessionID(), 2);
  for (TSession* s : {&first, &second, &third}) db->DisconnectSession(*s);
}

TEST_F(DatabaseDataTest, SingleUserProcessKeepsOthersOutOrReadOnly) {
  createDatabase();
  testsupport::THelperProcess holder("database_data", {FPath, "single"});
  ASSERT_EQ(holder.ReadLine(), "0 rw");

  auto multi = database();
  TSession multiSession(true);
  EXPECT_EQ(errorOf([&] { multi->ConnectSession(multiSession); }),
            textOf("Cannot connect session. Maximum connections quantity exceeded or database "
                   "is open in single-user mode",
                   20094));

  auto single = database();
  TSession singleSession(false);
  single->ConnectSession(singleSession);
  EXPECT_TRUE(single->ReadOnly()) << "a second single-user process opens read-only";
  EXPECT_FALSE(single->SingleUserConnected());
  single->DisconnectSession(singleSession);

  holder.Send("");
  EXPECT_EQ(holder.Wait(), 0);
  auto after = database();
  after->ConnectSession(multiSession);
  EXPECT_EQ(multiSession.SessionID(), 0);
  after->DisconnectSession(multiSession);
}

TEST_F(DatabaseDataTest, TablesLockHeldElsewhereIsRefused) {
  createDatabase();
  testsupport::THelperProcess holder("database_data", {FPath, "multi"});
  ASSERT_EQ(holder.ReadLine(), "0 rw");
  holder.Send("tables");
  ASSERT_EQ(holder.ReadLine(), "locked");
  auto db = database();
  TSession session(true);
  db->ConnectSession(session);
  EXPECT_EQ(errorOf([&] { db->LockTables(); }), textOf("Database tables are locked", 20210));
  EXPECT_EQ(errorOf([&] { db->UnlockTables(); }), textOf("Cannot unlock database tables", 20211));
  db->DisconnectSession(session);
}

// --- Commit and rollback --------------------------------------------------------------------

// A table lock file and a page to change, made in the system session.
struct TTable {
  int32_t LocksFilePageNo;
  int32_t PageNo;
};

TTable makeTable(TABSDiskDatabaseData& Db) {
  zev::TABSTableLocksFile locks(*Db.DiskPageManager());
  const int32_t locksPage = locks.CreateFile(Db.MaxSessionCount());
  zev::TABSPage* page = Db.DiskPageManager()->AddPage(zev::kSystemSessionID, zev::ptTableRecord);
  const int32_t pageNo = page->PageNo();
  Db.DiskPageManager()->PutPage(page);
  Db.DiskPageManager()->ApplyChanges(zev::kSystemSessionID);
  return {locksPage, pageNo};
}

void changePage(TABSDiskDatabaseData& Db, int32_t SessionID, int32_t PageNo, uint8_t Fill) {
  zev::TABSPinnedPage page(Db.DiskPageManager()->GetPage(SessionID, PageNo, zev::ptTableRecord));
  std::memset(page->PageData(), Fill, page->PageDataSize());
  page->SetIsDirty(true);
}

uint8_t firstByteSeenBy(TABSDiskDatabaseData& Db, int32_t SessionID, int32_t PageNo) {
  zev::TABSPinnedPage page(Db.DiskPageManager()->GetPage(SessionID, PageNo, zev::ptTableRecord));
  return page->PageData()[0];
}

TEST_F(DatabaseDataTest, CommitRefusedByAnotherReaderWritesNothingAndLeavesNoRWLock) {
  createDatabase();
  auto db = database();
  TSession writer(true), reader(true);
  db->ConnectSession(writer);
  db->ConnectSession(reader);
  const TTable table = makeTable(*db);
  zev::TABSTableLocksFile locks(*db->DiskPageManager());
  locks.OpenFile(table.LocksFilePageNo);
  auto& manager = *db->TableLockManager();

  ASSERT_TRUE(manager.LockTable(reader.SessionID(), zev::ltS, locks, 1, 0));
  ASSERT_TRUE(manager.LockTable(writer.SessionID(), zev::ltXIRW, locks, 1, 0));
  changePage(*db, writer.SessionID(), table.PageNo, 7);
  const std::string before = fileBytes();
  EXPECT_EQ(errorOf([&] { db->Commit(writer.SessionID(), true); }),
            textOf("Cannot commit changes. Locks of modified tables failed", 20233));
  EXPECT_EQ(fileBytes(), before) << "nothing written";
  EXPECT_FALSE(manager.SessionLockList(writer.SessionID()).LockExists(zev::ltRW,
                                                                      table.LocksFilePageNo));
  EXPECT_FALSE(locks.IsTableLockedByAnyOtherSession(reader.SessionID(), zev::ltRW));

  // Once the reader is gone the same transaction commits, and its locks are dropped.
  ASSERT_TRUE(manager.UnlockTable(reader.SessionID(), zev::ltS, locks));
  db->Commit(writer.SessionID(), true);
  EXPECT_EQ(manager.SessionLockList(writer.SessionID()).Count(), 0);
  EXPECT_EQ(firstByteSeenBy(*db, reader.SessionID(), table.PageNo), 7);
  locks.CloseFile();
  db->DisconnectSession(reader);
  db->DisconnectSession(writer);
}

TEST_F(DatabaseDataTest, RollbackDropsTheChangesAndTheTransactionLocks) {
  createDatabase();
  auto db = database();
  TSession writer(true);
  db->ConnectSession(writer);
  const TTable table = makeTable(*db);
  zev::TABSTableLocksFile locks(*db->DiskPageManager());
  locks.OpenFile(table.LocksFilePageNo);
  auto& manager = *db->TableLockManager();
  ASSERT_TRUE(manager.LockTable(writer.SessionID(), zev::ltXIRW, locks, 1, 0));
  changePage(*db, writer.SessionID(), table.PageNo, 9);
  db->Rollback(writer.SessionID());
  EXPECT_EQ(manager.SessionLockList(writer.SessionID()).Count(), 0);
  EXPECT_EQ(firstByteSeenBy(*db, writer.SessionID(), table.PageNo), 0);
  EXPECT_FALSE(db->DiskPageManager()->HasChanges(writer.SessionID()));
  locks.CloseFile();
  db->DisconnectSession(writer);
}

}  // namespace
