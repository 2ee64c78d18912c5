// Compaction and repair of a database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVFormat.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVDatabaseMaintenance.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/os/ZEVOSFileProbe.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "tests/engine/cursors/CursorTestSupport.h"
#include "tests/engine/managers/BlobTestSupport.h"
#include "tests/engine/os/FileFaults.h"

using namespace zev;

namespace {

using cursortest::fId;
using cursortest::fNom;
using cursortest::fVille;

// Answers the yes/no question and counts the boxes.
class TRepairDialogs : public TABSDatabaseDialogs {
 public:
  // Declines every password request, so a file that asks for one cannot be opened through these
  // dialogs.
  bool AskPassword(AnsiString&) override { return false; }
  // Records each question so tests can check how many were asked and their exact text, then
  // replies with the preset Answer.
  bool AskYesNo(const AnsiString& Question) override {
    Questions.push_back(Question);
    return Answer;
  }
  void ShowInformation(const AnsiString& Text) override { Informations.push_back(Text); }
  void ShowWarning(const AnsiString& Text) override { Warnings.push_back(Text); }

  // Defaults to no, so a test that installs the dialogs without setting Answer declines any
  // repair.
  bool Answer = false;
  std::vector<AnsiString> Questions, Informations, Warnings;
};

struct TRow {
  int32_t Id;
  std::string Nom, Ville;
  // The defaulted comparison lets gtest compare whole vectors of rows field by field with
  // EXPECT_EQ.
  bool operator==(const TRow&) const = default;
};

// gtest calls this overload when an assertion fails, so a differing row prints as "Id Nom Ville"
// rather than raw bytes.
void PrintTo(const TRow& Row, std::ostream* Out) {
  *Out << Row.Id << " " << Row.Nom << " " << Row.Ville;
}

// A new file's database header starts the file.
constexpr size_t kVersionOffset = zev::TABSDBHeader::VersionOffset;
// The byte the opening checks to tell whether the file was closed correctly; setWriteChangesState
// overwrites it directly in the file.
constexpr size_t kWriteChangesStateOffset = zev::TABSDBHeader::WriteChangesStateOffset;

// The record page of the RowNo-th company in physical order (from 1).
int32_t pageOfRow(const std::string& Path, int RowNo) {
  // Opens a separate session each call, so the lookup sees the file as it is on disk at that
  // moment.
  auto session = cursortest::openSession(Path, false);
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Companies");
  cursor.OpenTable();
  // InternalFirst sits before the first row, so RowNo calls to grmNext land on the RowNo-th row;
  // for RowNo 200 that means 200 steps.
  cursor.InternalFirst();
  for (int i = 0; i < RowNo; ++i) EXPECT_EQ(cursor.GetRecordBuffer(zev::grmNext), zev::grrOK);
  return cursor.CurrentRecordID().PageNo;
}

// Where page PageNo starts in the file.
int64_t pagePosition(const std::string& Path, int32_t PageNo) {
  // Opens the file with its own page manager and no database settings, only to map a page number
  // to its byte offset.
  zev::TABSDiskPageManager pages(enginetest::InstantSettings());
  pages.OpenDatabase(Path, {}, {});
  return pages.PagePosition(PageNo);
}

void writeBytes(const std::string& Path, int64_t Offset, const std::vector<uint8_t>& Bytes) {
  // Opening with both in and out keeps the existing contents; opening for output alone would
  // truncate the file before the write.
  std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(Offset);
  file.write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
}

class DatabaseMaintenanceTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh company database in its own temporary folder.
  void SetUp() override { cursortest::createCompanyDatabase(FPath); }
  // Clears the process-wide dialogs and free-space hook, so a hook a test installed does not reach
  // the tests that run after it.
  void TearDown() override {
    SetDatabaseDialogs(nullptr);
    zev::SetFreeSpaceQuery(nullptr);
  }

  // Returns an unopened component: CompactDatabase and RepairDatabase work on a closed database
  // and refuse an open one.
  std::unique_ptr<TABSDatabase> database(const std::string& Path, const char* Name = "Maintained") {
    auto db = std::make_unique<TABSDatabase>(nullptr);
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(Path);
    // Every component in these tests uses the same page manager settings as the helper sessions.
    db->PageManagerSettings = enginetest::InstantSettings();
    return db;
  }

  // Inserts Count companies, then deletes all but every Keep-th one.
  void fillWithHoles(int Count, int Keep) {
    auto session = cursortest::openSession(FPath, false);
    zev::TABSLocalCursor cursor(*session);
    cursor.SetTableName("Companies");
    cursor.OpenTable();
    for (int i = 0; i < Count; ++i)
      ASSERT_EQ(cursortest::insertCompany(cursor, "Nom" + std::to_string(i),
                                          "Ville" + std::to_string(i % 17)),
                0);
    // A delete moves the cursor: walk again until every unwanted row is gone.
    for (bool deleted = true; deleted;) {
      deleted = false;
      cursor.InternalFirst();
      while (cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
        // Ids start at 1, so (Id - 1) % Keep == 0 keeps Ids 1, 1+Keep, 1+2·Keep and so on: with
        // Count 600 and Keep 10 that leaves 60 rows, and Keep 1 keeps every row.
        if ((cursortest::getId(cursor) - 1) % Keep == 0) continue;
        cursor.InternalDelete();
        ASSERT_EQ(cursor.ErrorCode(), 0);
        deleted = true;
      }
    }
  }

  // Reads rows in the order of the named index, so two calls with the same index can be compared
  // as vectors.
  static std::vector<TRow> rows(const std::string& Path, const char* Index = "idxPrimaryKey") {
    auto session = cursortest::openSession(Path, false);
    zev::TABSLocalCursor cursor(*session);
    cursor.SetTableName("Companies");
    cursor.OpenTable();
    cursor.SetIndexName(Index);
    cursor.InternalFirst();
    std::vector<TRow> result;
    while (cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK)
      result.push_back({cursortest::getId(cursor), cursortest::getString(cursor, fNom),
                        cursortest::getString(cursor, fVille)});
    return result;
  }

  // Checks each index's structure against the table through the index manager; CheckIntegrity is
  // expected to throw on damage.
  static void checkIndexes(const std::string& Path) {
    auto session = cursortest::openSession(Path, false);
    zev::TABSLocalCursor cursor(*session);
    cursor.SetTableName("Companies");
    cursor.OpenTable();
    // Looks up the table data shared by the session, which gives access to its index manager.
    auto& table = zev::TABSDiskTableData::FindOrCreate(session->DatabaseData(), "Companies");
    // The company table carries exactly two indexes, the primary key and idxVille; a copy that
    // lost or added one fails here.
    ASSERT_EQ(cursor.IndexDefs().Count(), 2);
    for (int i = 0; i < cursor.IndexDefs().Count(); ++i) {
      const int32_t id = cursor.IndexDefs().Items(i)->FObjectID;
      EXPECT_NO_THROW(table.IndexManager().OpenIndex(id).CheckIntegrity(session->SessionID()))
          << cursor.IndexDefs().Items(i)->FName;
    }
  }

  // Writes one byte in place at the write-changes state offset and leaves the rest of the file as
  // it was.
  static void setWriteChangesState(const std::string& Path, uint8_t State) {
    std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kWriteChangesStateOffset);
    file.put(static_cast<char>(State));
  }

  // Deletes every company whose Id is above LastKept.
  void deleteCompaniesAbove(int32_t LastKept) {
    auto session = cursortest::openSession(FPath, false);
    auto cursor = cursortest::openCompanies(*session);
    // walkIds is taken before any delete, so each Id above LastKept is found again by key before
    // it is deleted, whatever delete did to the cursor position.
    for (int32_t id : cursortest::walkIds(*cursor)) {
      if (id <= LastKept) continue;
      ASSERT_TRUE(cursortest::findCompany(*cursor, id));
      cursor->InternalDelete();
      ASSERT_EQ(cursor->ErrorCode(), 0);
    }
  }

  // The Id the sequence gives to a new company.
  static int32_t nextId(const std::string& Path) {
    auto session = cursortest::openSession(Path, false);
    auto cursor = cursortest::openCompanies(*session);
    EXPECT_EQ(cursortest::insertCompany(*cursor, "Nouvelle"), 0);
    // The value the autoincrement gave the new row is read back from the cursor.
    return static_cast<int32_t>(cursor->LastAutoincValue(fId));
  }

  // Each test gets its own temporary folder, and FPath is built inside it after FDir exists
  // because members are initialised in declaration order.
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("reference.abs");
};

// What the file layer did to one file, in order: "write" and "flush".
class TFileEvents : public zev::IOSWriteRecorder {
 public:
  // The path is made canonical once here; events on descriptors whose path differs from it are
  // dropped in note.
  explicit TFileEvents(const std::string& Path)
      : FPath(std::filesystem::weakly_canonical(Path).string()) {}
  void Written(int Fd, int64_t, const uint8_t*, int64_t) override { note(Fd, "write"); }
  void Flushed(int Fd) override { note(Fd, "flush"); }
  // A resize counts as a write, so a size change after the last flush also makes the final event
  // something other than "flush".
  void Resized(int Fd, int64_t) override { note(Fd, "write"); }
  std::vector<std::string> Events;

 private:
  void note(int Fd, const char* What) {
    // Only events on the watched file are kept, so writes to the original database during the
    // compaction do not show up here.
    if (testsupport::PathOfFd(Fd) == FPath) Events.push_back(What);
  }
  std::string FPath;
};

// The copy is on the disk, whole, before it is renamed over the file: a power cut after the
// rename must not find a copy whose last writes never reached the disk.
TEST_F(DatabaseMaintenanceTest, TheCopyIsFlushedAfterItsLastWriteBeforeItReplacesTheFile) {
  fillWithHoles(200, 10);
  const std::vector<TRow> before = rows(FPath);
  auto db = database(FPath);
  // Watches the work copy that compaction writes next to the file before renaming it into place.
  TFileEvents copy(FPath + ".tmp");
  // The recorder is installed only around the compaction and removed right after, so the later
  // reads are not recorded.
  zev::SetOSWriteRecorder(&copy);
  const bool compacted = db->CompactDatabase();
  zev::SetOSWriteRecorder(nullptr);
  EXPECT_TRUE(compacted);
  ASSERT_FALSE(copy.Events.empty());
  // The last recorded event on the copy must be a flush: any write or resize after it would come
  // last instead.
  EXPECT_EQ(copy.Events.back(), "flush");
  EXPECT_EQ(rows(FPath), before);
}

TEST_F(DatabaseMaintenanceTest, CompactingKeepsTablesRowsAndIndexesInAShorterFile) {
  // 600 rows with every tenth kept leaves 60 rows spread over pages sized for 600, which gives the
  // compaction space to recover.
  fillWithHoles(600, 10);
  const std::vector<TRow> before = rows(FPath);
  const std::vector<TRow> byTown = rows(FPath, "idxVille");
  const auto sizeBefore = std::filesystem::file_size(FPath);
  ASSERT_EQ(before.size(), 60u);

  auto db = database(FPath);
  std::vector<int> progress;
  // Collects every percentage reported; the stop flag is left untouched so the compaction runs to
  // the end.
  db->OnCompactProgress = [&](TABSDatabase&, int Percent, bool&) { progress.push_back(Percent); };
  EXPECT_TRUE(db->CompactDatabase());

  EXPECT_LT(std::filesystem::file_size(FPath), sizeBefore);
  // A successful compaction leaves no work file behind.
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
  EXPECT_EQ(rows(FPath), before);
  EXPECT_EQ(rows(FPath, "idxVille"), byTown);
  checkIndexes(FPath);
  ASSERT_FALSE(progress.empty());
  // Only the last value is checked: whatever steps come before, the report has to end at 100.
  EXPECT_EQ(progress.back(), 100);
  std::vector<AnsiString> tables;
  db->GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<AnsiString>{"Companies"});
}

TEST_F(DatabaseMaintenanceTest, NotEnoughFreeSpaceFailsAndLeavesTheFileAsItWas) {
  fillWithHoles(50, 2);
  const std::string bytes = testsupport::ReadFile(FPath);
  // Reports one byte less free space than the file's size, so a full copy of the file cannot fit.
  zev::SetFreeSpaceQuery([&](const AnsiString&) { return int64_t(bytes.size()) - 1; });
  auto db = database(FPath);
  try {
    // Compaction raises rather than returning false when the space check fails.
    db->CompactDatabase();
    FAIL() << "compaction without free space succeeded";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 30456);
    EXPECT_NE(error.Message().find("There is not enough free space on drive to perform required "
                                   "operation with the database file."),
              std::string::npos);
  }
  // The failed compaction must leave every byte of the original in place and remove its work file.
  EXPECT_EQ(testsupport::ReadFile(FPath), bytes);
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
  // Repair runs the same free-space check, but reports the failure in the returned log instead of
  // raising, and also keeps the file.
  AnsiString log = db->RepairDatabase();
  EXPECT_NE(log.find("There is not enough free space"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(FPath), bytes);
}

TEST_F(DatabaseMaintenanceTest, ADamagedRecordPageIsLoggedAndTheReadableRowsKept) {
  // Keep set to 1 deletes nothing, so all 400 rows stay and the 200th row lies well inside the
  // table.
  fillWithHoles(400, 1);
  const std::vector<TRow> before = rows(FPath);
  // The page of the 200th row, overwritten with garbage.
  std::vector<uint8_t> garbage(4096);
  // Fills 4096 bytes from a fixed formula, so every run writes the same bytes over the page.
  for (int i = 0; i < 4096; ++i) garbage[static_cast<size_t>(i)] = (i * 7919 + 13) & 0xFF;
  // The page is found before it is damaged, since pageOfRow has to read the intact table to find
  // it.
  writeBytes(FPath, pagePosition(FPath, pageOfRow(FPath, 200)), garbage);
  auto db = database(FPath);
  AnsiString log;
  const std::string repaired = FDir.File("repaired.abs");
  // Repair into a separate file leaves the damaged original where it was.
  EXPECT_TRUE(db->RepairDatabase(repaired, log));
  EXPECT_NE(log.find("20292"), std::string::npos) << log;
  const std::vector<TRow> after = rows(repaired);
  EXPECT_LT(after.size(), before.size());
  // At most 39 rows may be lost: the damage is limited to one page, and the rows outside it must
  // still be copied.
  EXPECT_GT(after.size(), before.size() - 40);
  for (const TRow& row : after)
    EXPECT_NE(std::find(before.begin(), before.end(), row), before.end());
  // The last row comes after the damaged page, so the copy went on past the damage instead of
  // stopping there.
  EXPECT_EQ(after.back(), before.back());
  checkIndexes(repaired);
}

TEST_F(DatabaseMaintenanceTest, CopyTableIntoAnExistingTableRaisesOrLogs30448) {
  // Ten rows, none deleted; the destination file below also holds a Companies table, so copying
  // under that name collides.
  fillWithHoles(10, 1);
  const std::string other = FDir.File("other.abs");
  cursortest::createCompanyDatabase(other);
  auto source = database(FPath);
  auto destination = database(other, "Destination");
  source->Open();
  destination->Open();
  TABSTable table(nullptr);
  table.SetDatabaseName("Maintained");
  table.SetTableName("Companies");
  AnsiString log;
  try {
    // Without IgnoreErrors the name clash raises, and the message names the destination file and
    // table.
    table.CopyTable("Companies", *destination, {.CopyIndexes = true}, log, 0, 100, nullptr);
    FAIL() << "copied over an existing table";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 30448);
    EXPECT_NE(error.Message().find("Table '" + other + ".Companies' already exists"),
              std::string::npos);
  }
  // With IgnoreErrors the same clash returns true and is written to the log instead.
  EXPECT_TRUE(table.CopyTable("Companies", *destination,
                              {.CopyIndexes = true, .IgnoreErrors = true}, log, 0, 100, nullptr));
  EXPECT_NE(log.find("already exists"), std::string::npos);
  // Under another name the copy has every row.
  log.clear();
  int lastPercent = -1;
  // The progress range is 20 to 60, so the last report the callback gets has to be the upper
  // bound, 60.
  EXPECT_TRUE(table.CopyTable("Copy", *destination, {.CopyIndexes = true}, log, 20, 60,
                              [&](int Percent, bool&) { lastPercent = Percent; }));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(lastPercent, 60);
  // Everything is closed before a new session reads the destination, so the check sees what
  // reached the file.
  table.Close();
  source->Close();
  destination->Close();
  auto session = cursortest::openSession(other, false);
  zev::TABSLocalCursor copy(*session);
  copy.SetTableName("Copy");
  copy.OpenTable();
  EXPECT_EQ(copy.GetRecordCount(), 10);
  // CopyIndexes carried both indexes of the source table into the copy.
  EXPECT_EQ(copy.IndexDefs().Count(), 2);
}

TEST_F(DatabaseMaintenanceTest, StoppingThroughTheProgressEventFailsAndKeepsTheFile) {
  fillWithHoles(40, 2);
  const std::string bytes = testsupport::ReadFile(FPath);
  auto db = database(FPath);
  // Clears the continue flag on the first report, so the compaction stops at its first progress
  // step.
  db->OnCompactProgress = [](TABSDatabase&, int, bool& Continue) { Continue = false; };
  try {
    db->CompactDatabase();
    FAIL() << "a stopped compaction succeeded";
  } catch (const EABSException& error) {
    // A stopped compaction raises with the same native error as the other failed compactions, and
    // the original stays as it was.
    EXPECT_EQ(error.NativeError(), 30456);
    EXPECT_NE(error.Message().find("Operation CompactDatabase failed"), std::string::npos);
  }
  EXPECT_EQ(testsupport::ReadFile(FPath), bytes);
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

// BLOB values keep their bytes through a compaction, stored or compressed.
class CompactBlobsTest : public ::testing::TestWithParam<zev::TABSCompressionAlgorithm> {
 protected:
  testsupport::TTempDir FDir;
};

TEST_P(CompactBlobsTest, ValuesReadBackWholeAfterCompaction) {
  blobtest::TDocsFile file;
  file.Path = FDir.File("docs.abs");
  file.Algorithm = GetParam();
  // A compression mode is set only when the algorithm is not acaNone; the uncompressed run uses 0.
  file.Mode = GetParam() == zev::acaNone ? 0 : 6;
  blobtest::createDocs(file);
  std::map<int32_t, blobtest::Bytes> kept;
  {
    auto session = blobtest::connect(file);
    auto cursor = blobtest::openDocs(*session);
    // Sizes are picked by id % 5: Id 1 gets 10 bytes, Id 2 gets 700, Id 5 gets 0, so both the kept
    // and the deleted rows cover every size.
    const size_t sizes[] = {0, 10, 700, 5000, 60000};
    for (int32_t id = 1; id <= 20; ++id) {
      const blobtest::Bytes value = blobtest::patterned(sizes[id % 5], id);
      blobtest::insertDoc(*cursor, id, value);
      // Only even Ids are kept; the odd ones are deleted below, which leaves 10 rows and holes in
      // the BLOB storage.
      if (id % 2 == 0) kept[id] = value;
    }
    for (int32_t id = 1; id <= 20; id += 2) blobtest::deleteDoc(*cursor, id);
  }
  const auto sizeBefore = std::filesystem::file_size(file.Path);
  TABSDatabase db(nullptr);
  db.SetDatabaseName("Docs");
  db.SetDatabaseFileName(file.Path);
  db.PageManagerSettings = enginetest::InstantSettings();
  EXPECT_TRUE(db.CompactDatabase());
  // LE rather than LT: the check is only that compaction never makes the file bigger.
  EXPECT_LE(std::filesystem::file_size(file.Path), sizeBefore);
  auto session = blobtest::connect(file);
  auto cursor = blobtest::openDocs(*session);
  // The record count and each kept value are read after compaction; an Id missing from the copy
  // shows as a mismatch on that Id.
  EXPECT_EQ(cursor->GetRecordCount(), static_cast<int64_t>(kept.size()));
  for (const auto& [id, value] : kept) EXPECT_EQ(blobtest::readDoc(*cursor, id), value) << id;
}

INSTANTIATE_TEST_SUITE_P(Compression, CompactBlobsTest,
                         ::testing::Values(zev::acaNone, zev::acaZLIB));

// --- The repair question on opening ------------------------------------------------------------

struct TRepairCase {
  const char* Name;
  // When true the test answers through OnNeedRepair and expects the dialogs not to be asked; when
  // false the dialogs answer.
  bool ThroughEvent;
  bool Answer;
};

class RepairOnOpeningTest : public DatabaseMaintenanceTest,
                            public ::testing::WithParamInterface<TRepairCase> {};

TEST_P(RepairOnOpeningTest, AsksAndRepairsOnYesOnly) {
  const TRepairCase& c = GetParam();
  fillWithHoles(30, 3);
  const std::vector<TRow> before = rows(FPath);
  // Marks the file as not closed correctly, so opening it has to ask whether to repair.
  setWriteChangesState(FPath, 1);
  TRepairDialogs dialogs;
  dialogs.Answer = c.Answer;
  SetDatabaseDialogs(&dialogs);
  auto db = database(FPath);
  int asked = 0;
  // The handler is only installed in the event cases; without it the question goes to the
  // installed dialogs.
  if (c.ThroughEvent)
    db->OnNeedRepair = [&](TABSDatabase&, bool& Answer) {
      ++asked;
      Answer = c.Answer;
    };
  // Opening succeeds whatever the answer; only the repair depends on it.
  db->Open();
  ASSERT_TRUE(db->Connected());
  if (c.ThroughEvent) {
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dialogs.Questions.empty());
  } else {
    ASSERT_EQ(dialogs.Questions.size(), 1u);
    EXPECT_EQ(dialogs.Questions[0],
              "Database file was not correctly closed last time. Do you want to repair it?");
  }
  // The repair-needed flag stays set exactly when the answer was no.
  EXPECT_EQ(db->Handle()->RepairNeeded(), !c.Answer);
  EXPECT_TRUE(db->TableExists("Companies"));
  db->Close();
  // Repaired or not, the rows read back are the ones from before the file was marked.
  EXPECT_EQ(rows(FPath), before);
  // Opening again asks again only when the file was not repaired.
  auto again = database(FPath, "Again");
  again->SetSilentMode(true);
  again->Open();
  EXPECT_EQ(again->Handle()->RepairNeeded(), !c.Answer);
}

INSTANTIATE_TEST_SUITE_P(Answers, RepairOnOpeningTest,
                         ::testing::Values(TRepairCase{"EventYes", true, true},
                                           TRepairCase{"EventNo", true, false},
                                           TRepairCase{"DialogYes", false, true},
                                           TRepairCase{"DialogNo", false, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DatabaseMaintenanceTest, AnOldFormatFileIsConvertedAfterTheInformation) {
  fillWithHoles(30, 3);
  const std::vector<TRow> before = rows(FPath);
  {
    // Writes 2.5 as a little-endian double over the header's version, so the file reads as an
    // older format.
    uint8_t bytes[8];
    zev::PutDoubleLE(bytes, 2.5);
    std::fstream file(FPath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kVersionOffset);
    file.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  TRepairDialogs dialogs;
  SetDatabaseDialogs(&dialogs);
  auto db = database(FPath);
  bool asked = false;
  // Conversion from the old format must not go through the repair question.
  db->OnNeedRepair = [&](TABSDatabase&, bool&) { asked = true; };
  db->Open();
  EXPECT_FALSE(asked);
  // The information, then where the repair kept the file in its old format.
  ASSERT_EQ(dialogs.Informations.size(), 2u);
  // rfind with position 0 only matches at the start, so this checks that the first information
  // begins with the text.
  EXPECT_EQ(dialogs.Informations[0].rfind("Database file you are opening is of old format.", 0),
            0u);
  // The second information names the backup that LastRepairBackup returns, the copy of the file
  // made before conversion.
  EXPECT_EQ(dialogs.Informations[1],
            "A copy of the damaged database file was kept as '" + db->LastRepairBackup() + "'.");
  EXPECT_FALSE(db->Handle()->RepairNeeded());
  // After conversion the header holds the current version, so the file will not be converted on
  // the next open.
  EXPECT_DOUBLE_EQ(db->Handle()->DatabaseData().DiskPageManager()->DBHeader().Version, 7.61);
  db->Close();
  EXPECT_EQ(rows(FPath), before);
}

TEST_F(DatabaseMaintenanceTest, AFailedRepairOnOpeningRaises20238AndKeepsTheFile) {
  // Marks the file as not closed correctly and takes its bytes afterwards, so the comparison at
  // the end includes the mark.
  setWriteChangesState(FPath, 1);
  const std::string bytes = testsupport::ReadFile(FPath);
  // Zero free space makes the repair that the handler agrees to fail.
  zev::SetFreeSpaceQuery([](const AnsiString&) { return int64_t(0); });
  auto db = database(FPath);
  db->OnNeedRepair = [](TABSDatabase&, bool& Answer) { Answer = true; };
  try {
    db->Open();
    FAIL() << "opening succeeded";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 20238);
    // The failed repair on opening is reported as a conversion failure, and the message only has
    // to start with this text.
    EXPECT_EQ(error.Message().rfind("Cannot convert database to the new format.", 0), 0u);
  }
  // The open fails as a whole, leaving the component disconnected and the file unchanged.
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(testsupport::ReadFile(FPath), bytes);
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

TEST_F(DatabaseMaintenanceTest, PreconditionsAreCheckedInOrder) {
  TABSDatabase unnamed(nullptr);
  // The component has a file but no database name, so compaction is refused before anything is
  // copied.
  unnamed.SetDatabaseFileName(FPath);
  EXPECT_THROW(unnamed.CompactDatabase(), Exception);
  auto db = database(FPath);
  db->Open();
  try {
    db->RepairDatabase();
    FAIL();
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find("Cannot perform this operation on an open database"),
              std::string::npos);
  }
}

TEST_F(DatabaseMaintenanceTest, ACreationErrorRaisesOrLogs30450AndSkipsTheTable) {
  fillWithHoles(5, 1);
  const std::string other = FDir.File("other.abs");
  cursortest::createCompanyDatabase(other);
  auto source = database(FPath);
  auto destination = database(other, "Destination");
  // The destination is opened read-only, so creating the Copy table fails.
  destination->SetReadOnly(true);
  source->Open();
  destination->Open();
  TABSTable table(nullptr);
  table.SetDatabaseName("Maintained");
  table.SetTableName("Companies");
  AnsiString log;
  try {
    table.CopyTable("Copy", *destination, {.CopyIndexes = true}, log, 0, 100, nullptr);
    FAIL() << "created a table in a read-only database";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 30450);
    // The message starts with the qualified table name followed by the error text, which the test
    // does not check.
    EXPECT_EQ(error.Message().rfind("Create table '" + other + ".Copy' error: '", 0), 0u)
        << error.Message();
  }
  log.clear();
  // With IgnoreErrors the failure is logged and no exception escapes.
  EXPECT_NO_THROW(table.CopyTable("Copy", *destination, {.CopyIndexes = true, .IgnoreErrors = true},
                                  log, 0, 100, nullptr));
  EXPECT_NE(log.find("Create table '" + other + ".Copy' error: '"), std::string::npos) << log;
  table.Close();
  source->Close();
  destination->Close();
  std::vector<AnsiString> names;
  auto session = cursortest::openSession(other, false);
  session->DatabaseData().GetTablesList(names);
  // Neither call left a Copy table in the destination.
  EXPECT_EQ(std::count(names.begin(), names.end(), AnsiString("Copy")), 0);
}

// --- What a copy keeps -------------------------------------------------------------------------

// Offsets of the header area, written out by hand: the database header's Encrypted byte, and
// the algorithm byte of the crypto header that follows the 76-byte database header.
constexpr size_t kEncryptedByte = 43;
// The algorithm byte sits two bytes into the crypto header that follows the database header.
constexpr size_t kCryptoAlgorithmByte = 76 + 2;

using TExtended = std::array<uint8_t, 10>;

// 80-bit extended values, little-endian: eight mantissa bytes, then sign and exponent. The
// first has all 64 mantissa bits set (2 - 2^-63), the second its lowest bit next to the integer
// bit: neither survives a double.
constexpr TExtended kFullMantissa{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
constexpr TExtended kLowestMantissaBit{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x05, 0xC0};
// Field index of Value: fields are added in the order Id, Value, so Value is at index 1.
constexpr int kValueField = 1;

std::unique_ptr<zev::TABSLocalSession> openWith(const std::string& Path,
                                                const zev::TABSPassword& Password) {
  // Each call builds a new connected session; the caller owns it, and the file stays open for the
  // session's lifetime.
  auto session = std::make_unique<zev::TABSLocalSession>();
  session->SetDatabaseFileName(Path);
  zev::TABSDiskDatabaseSettings settings = cursortest::databaseSettings(false);
  // An empty password opens a plain file; an encrypted file needs its own password.
  settings.Password = Password;
  session->SetDatabaseSettings(settings);
  session->SetConnected(true);
  return session;
}

// A file with the table Measures (Id autoincrement, Value extended) holding Values, encrypted
// unless the password is empty.
void createMeasuresFile(const std::string& Path, const zev::TABSPassword& Password,
                        const std::vector<TExtended>& Values) {
  {
    // The creating session is destroyed at the end of this block, so the file is closed before it
    // is reopened for the table.
    zev::TABSLocalSession creator;
    creator.SetDatabaseFileName(Path);
    zev::TABSDiskDatabaseSettings settings = cursortest::databaseSettings(false);
    settings.Password = Password;
    creator.SetDatabaseSettings(settings);
    creator.CreateDatabase();
  }
  auto session = openWith(Path, Password);
  zev::TABSFieldDefs fields;
  cursortest::addField(fields, "Id", zev::aftAutoInc, 0);
  cursortest::addField(fields, "Value", zev::aftExtended, 0);
  zev::TABSIndexDefs indexes;
  zev::TABSIndexDef* primary = indexes.AddCreated();
  primary->FName = "idxPrimaryKey";
  primary->FPrimary = primary->FUnique = true;
  primary->FIndexColumns.push_back({"Id"});
  const zev::TABSConstraintDefs constraints;
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Measures");
  cursor.CreateTable(fields, indexes, constraints);
  cursor.OpenTable();
  for (const TExtended& value : Values) {
    // Each row starts from an initialised buffer; Id is an autoincrement and is left for the
    // insert to fill.
    cursor.InternalInitRecord(cursor.CurrentRecordBuffer(), true);
    zev::TABSVariant stored;
    // The ten bytes go into the field as they are, typed as extended, with no conversion through a
    // double.
    stored.SetData(value.data(), static_cast<int32_t>(value.size()), zev::bftExtended);
    cursor.FieldAccess().SetFieldValue(stored, kValueField, cursor.CurrentRecordBuffer());
    cursor.InternalInsert();
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.ErrorCode(), 0);
  }
}

// The stored bytes of every Value, in physical order.
std::vector<TExtended> storedMeasures(const std::string& Path, const zev::TABSPassword& Password) {
  auto session = openWith(Path, Password);
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Measures");
  cursor.OpenTable();
  cursor.InternalFirst();
  std::vector<TExtended> values;
  while (cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    zev::TABSVariant value;
    cursor.FieldAccess().GetFieldValue(value, kValueField, cursor.CurrentRecordBuffer());
    // Each stored value should be ten bytes; the copy below takes at most ten and leaves the rest
    // of the array zero.
    EXPECT_EQ(value.DataSize(), 10);
    TExtended bytes{};
    // The min keeps the copy inside both the array and the returned data if the size check above
    // fails.
    std::copy_n(value.Data(), std::min<size_t>(bytes.size(), value.DataSize()), bytes.begin());
    values.push_back(bytes);
  }
  return values;
}

std::unique_ptr<TABSDatabase> measuresDatabase(const std::string& Path, const AnsiString& Password,
                                               zev::TABSCryptoAlgorithm Algorithm) {
  auto db = std::make_unique<TABSDatabase>(nullptr);
  db->SetDatabaseName("Measured");
  db->SetDatabaseFileName(Path);
  // Sets the password and cipher of the component, which may differ from the file's own, as the
  // encryption cases arrange.
  db->SetPassword(Password);
  db->SetCryptoAlgorithm(Algorithm);
  db->PageManagerSettings = enginetest::InstantSettings();
  return db;
}

struct TEncryptionCase {
  const char* Name;
  // The file's password and cipher, used to create it and to read it back after compaction.
  zev::TABSPassword File;  // the file's password and cipher; no password: a plain file
  AnsiString ComponentPassword;
  zev::TABSCryptoAlgorithm ComponentAlgorithm;
};

void PrintTo(const TEncryptionCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CompactionEncryptionTest : public ::testing::TestWithParam<TEncryptionCase> {
 protected:
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("measures.abs");
};

// The copy is encrypted as the file was, whatever password and cipher the component holds: a
// plain file must still open for a program that has no password.
TEST_P(CompactionEncryptionTest, TheCopyKeepsTheFilesEncryption) {
  const TEncryptionCase& c = GetParam();
  const bool encrypted = !c.File.Password.empty();
  createMeasuresFile(FPath, c.File, {kFullMantissa});
  const std::string before = testsupport::ReadFile(FPath);
  // The Encrypted byte is 0xFF for an encrypted file and 0x00 for a plain one, so the cases start
  // from the state they describe.
  ASSERT_EQ(static_cast<uint8_t>(before[kEncryptedByte]), encrypted ? 0xFF : 0x00);

  EXPECT_TRUE(
      measuresDatabase(FPath, c.ComponentPassword, c.ComponentAlgorithm)->CompactDatabase());

  const std::string after = testsupport::ReadFile(FPath);
  EXPECT_EQ(static_cast<uint8_t>(after[kEncryptedByte]), encrypted ? 0xFF : 0x00);
  if (encrypted) {
    // The copy keeps the file's cipher, not the one set on the component.
    EXPECT_EQ(static_cast<uint8_t>(after[kCryptoAlgorithmByte]), c.File.CryptoAlgorithm);
  }
  // Reading back with the file's password, not the component's, confirms the copy is still keyed
  // as the file was.
  EXPECT_EQ(storedMeasures(FPath, c.File), std::vector<TExtended>{kFullMantissa});
  if (encrypted) {
    try {
      // An encrypted copy has to refuse a session with no password.
      openWith(FPath, {});
      FAIL() << "an encrypted copy opened without its password";
    } catch (const EABSException& error) {
      EXPECT_EQ(error.NativeError(), 30445);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CompactionEncryptionTest,
                         ::testing::Values(TEncryptionCase{"PlainStaysPlain",
                                                           {"", zev::craRijndael_128},
                                                           "#Tprazmolyk47",
                                                           zev::craRijndael_256},
                                           TEncryptionCase{"Rijndael256KeepsItsCipher",
                                                           {"secret", zev::craRijndael_256},
                                                           "secret",
                                                           zev::craRijndael_128},
                                           TEncryptionCase{"BlowfishKeepsItsCipher",
                                                           {"secret", zev::craBlowfish},
                                                           "secret",
                                                           zev::craTwofish_128}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Compaction, plain repair, and repair after the stored record count was raised so that it no
// longer matches the pages.
enum class TCopyMode { Compaction, Repair, RepairRebuildingThePageIndex };

const char* modeText(TCopyMode Mode) {
  switch (Mode) {
    case TCopyMode::Compaction:
      return "Compaction";
    case TCopyMode::Repair:
      return "Repair";
    case TCopyMode::RepairRebuildingThePageIndex:
      return "RepairRebuildingThePageIndex";
  }
  // Reached only for a value outside the three listed, since the switch has no default.
  return "";
}

void PrintTo(TCopyMode Mode, std::ostream* Out) { *Out << modeText(Mode); }

std::string modeName(const ::testing::TestParamInfo<TCopyMode>& Info) {
  return modeText(Info.param);
}

// Makes the table's most-updated file count Extra rows more than its record pages hold.
void raiseStoredRecordCount(const std::string& Path, const AnsiString& TableName, int64_t Extra,
                            const zev::TABSPassword& Password = {}) {
  auto session = openWith(Path, Password);
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName(TableName);
  cursor.OpenTable();
  auto& table = zev::TABSDiskTableData::FindOrCreate(session->DatabaseData(), TableName);
  // Adds Extra to the count only; no record page changes, so the count no longer matches the rows
  // on the pages.
  table.RecordManager().SetRecordCount(table.RecordCount() + Extra);
  // Saves the table's most-updated state and then applies the page changes, so the raised count
  // reaches the file before the session closes.
  table.SaveMostUpdated(session->SessionID());
  table.PageManager().ApplyChanges(session->SessionID());
}

// Compacts or repairs the file in place.
void copyInPlace(TABSDatabase& Database, TCopyMode Mode) {
  if (Mode == TCopyMode::Compaction) {
    EXPECT_TRUE(Database.CompactDatabase());
    return;
  }
  const AnsiString log = Database.RepairDatabase();
  // Only plain repair must leave a clean log; repair after a raised count is expected to log the
  // mismatch.
  if (Mode == TCopyMode::Repair) {
    EXPECT_TRUE(testsupport::RepairLogIsClean(log)) << log;
  }
}

class ExtendedValuesTest : public ::testing::TestWithParam<TCopyMode> {
 protected:
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("measures.abs");
};

TEST_P(ExtendedValuesTest, KeepEveryBitThroughTheCopy) {
  const std::vector<TExtended> values{kFullMantissa, kLowestMantissaBit};
  createMeasuresFile(FPath, {}, values);
  // Raises the count by 3 over the two stored rows, so repair cannot trust the count for this
  // mode.
  if (GetParam() == TCopyMode::RepairRebuildingThePageIndex)
    raiseStoredRecordCount(FPath, "Measures", 3);
  copyInPlace(*measuresDatabase(FPath, "", zev::craRijndael_128), GetParam());
  // Every mode must return both values byte for byte, in their original order.
  EXPECT_EQ(storedMeasures(FPath, {}), values);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtendedValuesTest,
                         ::testing::Values(TCopyMode::Compaction, TCopyMode::Repair,
                                           TCopyMode::RepairRebuildingThePageIndex),
                         modeName);

class AutoincAfterCopyTest : public DatabaseMaintenanceTest,
                             public ::testing::WithParamInterface<TCopyMode> {};

// Ids 13 to 20 were given and their rows deleted: the copy's sequence goes on after 20.
TEST_P(AutoincAfterCopyTest, NoIdIsGivenTwice) {
  // 20 rows are inserted, so the sequence has handed out Ids 1 to 20.
  fillWithHoles(20, 1);
  // Ids 13 to 20 are deleted, leaving 12 rows while the counter still stands at 20.
  deleteCompaniesAbove(12);
  const std::vector<TRow> before = rows(FPath);
  ASSERT_EQ(before.size(), 12u);
  if (GetParam() == TCopyMode::RepairRebuildingThePageIndex)
    raiseStoredRecordCount(FPath, "Companies", 5);
  copyInPlace(*database(FPath), GetParam());
  EXPECT_EQ(rows(FPath), before);
  // 21 shows the copy kept the counter at 20, not at 12, the highest Id left.
  EXPECT_EQ(nextId(FPath), 21);
}

// Id 12 edited to 100 left the counter on 12: the copy keeps it there, not on its highest Id.
TEST_P(AutoincAfterCopyTest, TheCounterStaysWhereItStopped) {
  // Twelve rows, so the counter stands at 12.
  fillWithHoles(12, 1);
  {
    auto session = cursortest::openSession(FPath, false);
    auto cursor = cursortest::openCompanies(*session);
    ASSERT_TRUE(cursortest::findCompany(*cursor, 12));
    cursor->InternalEdit();
    zev::TABSVariant id;
    id.SetAsInteger(100);
    // Sets Id 12 to 100 by hand; the counter does not follow an edited value.
    cursor->FieldAccess().SetFieldValue(id, fId, cursor->CurrentRecordBuffer());
    cursor->InternalPost(false);
    ASSERT_EQ(cursor->ErrorCode(), 0);
  }
  if (GetParam() == TCopyMode::RepairRebuildingThePageIndex)
    raiseStoredRecordCount(FPath, "Companies", 5);
  copyInPlace(*database(FPath), GetParam());
  // 13 shows the copy kept the counter at 12 and did not take the highest Id, 100.
  EXPECT_EQ(nextId(FPath), 13);
}

// A counter repair cannot read is not made up: the sequence goes on after the highest Id copied.
TEST_F(DatabaseMaintenanceTest, RepairWithoutTheStoredCounterGoesOnAfterTheHighestId) {
  fillWithHoles(20, 1);
  deleteCompaniesAbove(12);
  // Starts at -1; the loop sets it to the most-updated file page that the table list records for
  // Companies.
  int32_t page = -1;
  for (const auto& entry :
       cursortest::openSession(FPath, false)->DatabaseData().GetTableListEntries())
    if (entry.TableName == "Companies") page = entry.MostUpdatedFilePageNo;
  // The count of stored values, past the 40-byte page header and the file's 10-byte header.
  writeBytes(FPath, pagePosition(FPath, page) + 50, {0xFF, 0xFF, 0xFF, 0x7F});
  const AnsiString log = database(FPath)->RepairDatabase();
  EXPECT_EQ(rows(FPath).size(), 12u) << log;
  // With Ids 1 to 12 left, the sequence goes on at 13.
  EXPECT_EQ(nextId(FPath), 13) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, AutoincAfterCopyTest,
                         ::testing::Values(TCopyMode::Compaction, TCopyMode::Repair,
                                           TCopyMode::RepairRebuildingThePageIndex),
                         modeName);

// --- Damaged files ------------------------------------------------------------------------------

// The page header of a record page, offsets written out by hand.
constexpr size_t kPageStateOffset = 4;
constexpr size_t kPageTypeOffset = 8;
constexpr size_t kPageObjectIDOffset = 22;

// What a compaction of a damaged file must come to.
enum class TOutcome {
  // The test expects CompactDatabase to return true and every row to be read back unchanged.
  EveryRowCopied,  // the source is read with its database-header errors ignored
  // The test expects CompactDatabase to raise and the file to stay byte for byte as it was.
  Failed,          // no copy can hold the rows the table counts
};

struct TDamageCase {
  const char* Name;
  // Damages the file; Page is the record page of the 200th of 400 rows.
  std::function<void(const std::string& Path, int32_t Page)> Damage;
  TOutcome Outcome;
};

void PrintTo(const TDamageCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DamagedFileTest : public DatabaseMaintenanceTest,
                        public ::testing::WithParamInterface<TDamageCase> {
 protected:
  void SetUp() override {
    // The order matters: base SetUp creates the file, the 400 rows are read back intact, and only
    // then is the 200th row's page found and damaged.
    DatabaseMaintenanceTest::SetUp();
    fillWithHoles(400, 1);
    FBefore = rows(FPath);
    ASSERT_EQ(FBefore.size(), 400u);
    GetParam().Damage(FPath, pageOfRow(FPath, 200));
  }

  std::vector<TRow> FBefore;
};

void damageHeader(const std::string& Path, int32_t Page, size_t Offset,
                  const std::vector<uint8_t>& Bytes) {
  // Writes Bytes at Offset within the page's header, leaving the rest of the page as it was.
  writeBytes(Path, pagePosition(Path, Page) + static_cast<int64_t>(Offset), Bytes);
}

const TDamageCase kHeaderDamages[] = {
    {"ObjectIDOfAnotherObject",
     [](const std::string& Path, int32_t Page) {
       damageHeader(Path, Page, kPageObjectIDOffset, {0x77, 0x77, 0x00, 0x00});
     },
     TOutcome::EveryRowCopied},
    {"PageTypeOfMetadata",
     [](const std::string& Path, int32_t Page) {
       damageHeader(Path, Page, kPageTypeOffset, {0x08, 0x00});
     },
     TOutcome::EveryRowCopied},
    // 0x7FFFFFFE: above every record page's state, and not the stamp of a page released
    // (0x7FFFFFFF), which the first connection to the file gives back to the map.
    {"StateBeyondARecordPage",
     [](const std::string& Path, int32_t Page) {
       damageHeader(Path, Page, kPageStateOffset, {0xFE, 0xFF, 0xFF, 0x7F});
     },
     TOutcome::EveryRowCopied},
};

const TDamageCase kCountAboveTheRows{
    "StoredRecordCountAboveTheRows",
    [](const std::string& Path, int32_t) { raiseStoredRecordCount(Path, "Companies", 5); },
    TOutcome::Failed};

std::string damageName(const ::testing::TestParamInfo<TDamageCase>& Info) {
  return Info.param.Name;
}

// A compaction either copies every row or fails and leaves the file as it was: it never
// replaces a file by a copy with fewer rows. A record page whose header fails its check is read
// all the same, since the copy ignores the source's database-header errors.
TEST_P(DamagedFileTest, CompactionCopiesEveryRowOrFailsAndKeepsTheFile) {
  const std::string bytes = testsupport::ReadFile(FPath);
  auto db = database(FPath);
  bool compacted = false;
  AnsiString failure;
  try {
    // compacted stays false if the compaction raises, and failure holds the message for the checks
    // below.
    compacted = db->CompactDatabase();
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 30456);
    failure = error.Message();
  }
  // Whatever the outcome, no work file may be left behind.
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
  // The outcome decides whether the compaction has to succeed; the message is printed when it does
  // not match.
  EXPECT_EQ(compacted, GetParam().Outcome == TOutcome::EveryRowCopied) << failure;
  if (compacted) {
    EXPECT_EQ(rows(FPath), FBefore);
    checkIndexes(FPath);
    return;
  }
  EXPECT_EQ(failure.rfind("Operation CompactDatabase failed: ", 0), 0u) << failure;
  // The contents are compared with EXPECT_TRUE so a failure prints a short note instead of the
  // whole file.
  EXPECT_TRUE(testsupport::ReadFile(FPath) == bytes) << "the file was changed";
  if (GetParam().Outcome == TOutcome::Failed) {
    // With the raised count the copy holds 400 rows against the 405 the table counts, and the
    // message gives both numbers.
    EXPECT_NE(failure.find("Table 'Companies': the copy holds 400 rows, the table 405"),
              std::string::npos)
        << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFileTest,
                         ::testing::Values(kHeaderDamages[0], kHeaderDamages[1], kHeaderDamages[2],
                                           kCountAboveTheRows),
                         damageName);

// Reuses DamagedFileTest's setup; it is run only with the page-header damages, not with the raised
// count.
class DamagedPageHeaderRepairTest : public DamagedFileTest {};

// Repair rebuilds the record page index from the pages whose header holds: the rows of the
// damaged page stay behind, and the log says how many.
TEST_P(DamagedPageHeaderRepairTest, LogsTheRowsItCouldNotCopy) {
  auto db = database(FPath);
  AnsiString log;
  const std::string repaired = FDir.File("repaired.abs");
  // Repair writes to a separate file and returns true even though rows were lost.
  EXPECT_TRUE(db->RepairDatabase(repaired, log));
  const std::vector<TRow> after = rows(repaired);
  ASSERT_LT(after.size(), FBefore.size());
  for (const TRow& row : after)
    EXPECT_NE(std::find(FBefore.begin(), FBefore.end(), row), FBefore.end());
  EXPECT_NE(log.find("20292"), std::string::npos) << log;
  // The log states both counts: 400 from the table's files and the number of rows repair actually
  // found.
  const AnsiString lost = zev::Format(
      "Table 'Companies': its files counted %d rows, the record pages found hold %d; the missing "
      "rows were not copied",
      {static_cast<int64_t>(FBefore.size()), static_cast<int64_t>(after.size())});
  EXPECT_NE(log.find(lost), std::string::npos) << log;
  checkIndexes(repaired);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedPageHeaderRepairTest,
                         ::testing::Values(kHeaderDamages[0], kHeaderDamages[1], kHeaderDamages[2]),
                         damageName);

// Without the component's copy around it, CopyTable reads the table as a cursor does: the walk
// ends at the damaged page, and the short copy raises, or is logged with IgnoreErrors.
TEST_F(DatabaseMaintenanceTest, CopyTableRaisesOrLogsACopyShortOfItsTable) {
  fillWithHoles(400, 1);
  // The same object-id damage as the first header case, done here without DamagedFileTest's setup.
  damageHeader(FPath, pageOfRow(FPath, 200), kPageObjectIDOffset, {0x77, 0x77, 0x00, 0x00});
  const std::string other = FDir.File("other.abs");
  cursortest::createCompanyDatabase(other);
  auto source = database(FPath);
  auto destination = database(other, "Destination");
  source->Open();
  destination->Open();
  TABSTable table(nullptr);
  table.SetDatabaseName("Maintained");
  table.SetTableName("Companies");
  AnsiString log;
  AnsiString raised;
  // The first copy raises; the test still opens Copy1 below, so the table and the rows copied
  // before the damaged page have to remain in the destination.
  try {
    table.CopyTable("Copy1", *destination, {.CopyIndexes = true}, log, 0, 100, nullptr);
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 30456);
    raised = error.Message();
  }
  // With IgnoreErrors the same short copy returns true and its line goes into the log.
  EXPECT_TRUE(table.CopyTable("Copy2", *destination, {.CopyIndexes = true, .IgnoreErrors = true},
                              log, 0, 100, nullptr));
  table.Close();
  source->Close();
  destination->Close();
  auto session = cursortest::openSession(other, false);
  for (const char* name : {"Copy1", "Copy2"}) {
    zev::TABSLocalCursor copy(*session);
    copy.SetTableName(name);
    copy.OpenTable();
    const int64_t copied = copy.GetRecordCount();
    // Both copies stop at the damaged page, so each has fewer than 400 rows.
    ASSERT_LT(copied, 400) << name;
    const AnsiString line =
        zev::Format("Table 'Companies': the copy holds %d rows, the table 400", {copied});
    const bool raising = AnsiString(name) == "Copy1";
    // The raised message wraps the line in the operation prefix and native-error suffix, while the
    // log holds exactly the line, so the raising call must not have added anything to it.
    EXPECT_EQ(raising ? raised : log,
              raising ? "Operation CopyTable failed: " + line + " - Native error: 30456" : line);
  }
}

// Keeps the database open in another process until told to go. Args: path.
TEST_HELPER(hold_database) {
  // The session stays open until WaitCommand returns, which is the open file the other process
  // sees.
  auto session = cursortest::openSession(Args[0], true);
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Companies");
  cursor.OpenTable();
  // Tells the test the file is open, so it only starts once the file is held.
  testsupport::Signal("open");
  testsupport::WaitCommand();
  return 0;
}

// The in-place forms need the file to themselves: with another process on it they fail and
// leave every byte where it was.
TEST_F(DatabaseMaintenanceTest, InPlaceFormsFailWhileAnotherProcessHasTheFileOpen) {
  fillWithHoles(30, 3);
  const std::string bytes = testsupport::ReadFile(FPath);
  // Starts the helper, and ReadLine waits for its signal, so the checks below run while the other
  // process holds the file.
  testsupport::THelperProcess holder("hold_database", {FPath});
  ASSERT_EQ(holder.ReadLine(), "open");
  for (const bool repair : {false, true}) {
    auto db = database(FPath);
    // Answers no to any repair question, so a prompt cannot change the file during the check.
    db->OnNeedRepair = [](TABSDatabase&, bool& Answer) { Answer = false; };
    // Both refuse before they make anything, as for a file that cannot be opened.
    AnsiString failure;
    try {
      if (repair)
        db->RepairDatabase();
      else
        db->CompactDatabase();
    } catch (const EABSException& error) {
      EXPECT_EQ(error.NativeError(), 30459);
      failure = error.Message();
    }
    // failure stays empty if no exception was raised, so this one comparison also catches a call
    // that wrongly succeeded.
    EXPECT_EQ(failure, "Database file '" + FPath +
                           "' is open in another connection: close it there before compacting or "
                           "repairing it - Native error: 30459")
        << (repair ? "repair" : "compaction");
    // No backup was made, since the refusal comes before any copy.
    EXPECT_TRUE(db->LastRepairBackup().empty());
    EXPECT_TRUE(testsupport::ReadFile(FPath) == bytes) << (repair ? "repair" : "compaction");
  }
  // Releases the helper and expects it to close its session and exit with 0.
  holder.Send("");
  EXPECT_EQ(holder.Wait(), 0);
  // No work file, no copy of a file that was not repaired.
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()),
            std::vector<std::string>{std::filesystem::path(FPath).filename().string()});
}

}  // namespace
