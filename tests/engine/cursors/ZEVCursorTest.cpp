/*
 * Tests TABSLocalCursor on the company table from CursorTestSupport: autoincrement numbering, key
 * and physical order, key lookup, ranges, record numbers, edits and deletes that keep indexes
 * consistent, transactions, exclusive opens, batch updates, renaming and deleting tables, repair
 * mode and password checks between sessions. Each CursorTest builds a fresh file in a temporary
 * directory with one single-user session and cursor. The shared tests start helper processes,
 * company_worker and company_inserter, which open the same file multi-user with real waits and
 * answer one line per command. This lets locking, counters and visibility be checked across
 * processes.
 */
#include "engine/cursors/ZEVCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/cursors/CursorTestSupport.h"

namespace {

using namespace cursortest;
using enginetest::FormattedTextOf;
using enginetest::TextOf;
using zev::grrBOF;
using zev::grrEOF;
using zev::grrError;
using zev::grrOK;
using zev::TABSLocalCursor;

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createCompanyDatabase(FPath);
    FSession = openSession(FPath, false);
    FCursor = openCompanies(*FSession);
  }
  // The cursor is released before the session it belongs to.
  void TearDown() override {
    FCursor.reset();
    FSession.reset();
  }

  testsupport::TTempDir FDir;
  // FDir is declared before FPath, so the directory exists when FPath is built from it.
  std::string FPath = FDir.File("reference.abs");
  std::unique_ptr<zev::TABSLocalSession> FSession;
  std::unique_ptr<TABSLocalCursor> FCursor;
};

TEST_F(CursorTest, NewRowsTakeTheNextIdsAndTheIndexOrdersThemWhateverThePhysicalOrder) {
  // On a table with no rows the first grmNext already answers EOF.
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmNext), grrEOF) << "empty table";
  ASSERT_EQ(insertCompany(*FCursor, "Valeco"), 0);
  EXPECT_EQ(getId(*FCursor), 1);
  ASSERT_EQ(insertCompany(*FCursor, "Sorval"), 0);
  EXPECT_EQ(FCursor->LastAutoincValue(fId), 2);
  // Ids so far: 1 and 2 from the sequence, then 10 given explicitly; the next automatic Id is 11,
  // and the explicit 5 below comes last physically.
  ASSERT_EQ(insertCompany(*FCursor, "Pamvert", "Lyon", 10), 0);
  ASSERT_EQ(insertCompany(*FCursor, "Dervaux"), 0);
  EXPECT_EQ(getId(*FCursor), 11) << "an explicit key moves the sequence forward";
  ASSERT_EQ(insertCompany(*FCursor, "Sepal", "Lyon", 5), 0);
  EXPECT_EQ(FCursor->GetRecordCount(), 5);

  EXPECT_EQ(walkIds(*FCursor), (std::vector<int32_t>{1, 2, 5, 10, 11}));
  FCursor->SetIndexName("");
  // Physical order is insertion order here: 1, 2, 10, 11, then the explicitly numbered 5.
  EXPECT_EQ(walkIds(*FCursor), (std::vector<int32_t>{1, 2, 10, 11, 5})) << "physical order";

  // Backwards, and the answers at both ends.
  FCursor->SetIndexName("idxPrimaryKey");
  // InternalLast places the cursor after the last row, so the first grmPrior yields 11.
  FCursor->InternalLast();
  std::vector<int32_t> backwards;
  while (FCursor->GetRecordBuffer(zev::grmPrior) == grrOK) backwards.push_back(getId(*FCursor));
  EXPECT_EQ(backwards, (std::vector<int32_t>{11, 10, 5, 2, 1}));
  // Once BOF is reached, asking for the prior row again still answers BOF; from InternalFirst it
  // answers BOF at once.
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmPrior), grrBOF);
  FCursor->InternalFirst();
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmPrior), grrBOF);
}

TEST_F(CursorTest, FindKeyPositionsOnTheRowOrLeavesThePositionAlone) {
  for (const char* nom : {"A", "B", "C", "D"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  ASSERT_TRUE(findCompany(*FCursor, 3));
  EXPECT_EQ(getString(*FCursor, fNom), "C");
  // Ids 1 to 4 in key order, so the row with Id 3 is record number 3.
  EXPECT_EQ(FCursor->GetRecNo(), 3);
  // Id 42 is absent: FindKey answers false and the cursor stays on C, so the next row is Id 4 and
  // the one after that is EOF.
  EXPECT_FALSE(findCompany(*FCursor, 42));
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmCurrent), grrOK);
  EXPECT_EQ(getString(*FCursor, fNom), "C") << "a miss keeps the position";
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmNext), grrOK);
  EXPECT_EQ(getId(*FCursor), 4);
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmNext), grrEOF);
}

TEST_F(CursorTest, DuplicatePrimaryKeyIsRefusedWithTheConstraintsMessage) {
  ASSERT_EQ(insertCompany(*FCursor, "Valeco"), 0);
  // An explicit Id that already exists fails the post with -8, and the message names the
  // PK_Companies constraint with code 30319.
  EXPECT_EQ(insertCompany(*FCursor, "Copie", "Paris", 1), -8);
  EXPECT_EQ(FCursor->ErrorMessage(),
            FormattedTextOf("Primary Key constraint 'PK_Companies' violated. Duplicate found.",
                            30319));
  EXPECT_EQ(FCursor->GetRecordCount(), 1);
  ASSERT_EQ(insertCompany(*FCursor, "Sorval"), 0);
  // The refused row used no number: the next automatic Id is 2, not 3.
  EXPECT_EQ(getId(*FCursor), 2) << "the refused row took no number";
}

TEST_F(CursorTest, EditPostAndDeleteKeepTheIndexesInStep) {
  // All three rows start in Paris; moving Id 2 to Annecy puts it first in idxVille, followed by
  // the two Paris rows in Id order, giving 2, 1, 3.
  for (const char* nom : {"A", "B", "C"}) ASSERT_EQ(insertCompany(*FCursor, nom, "Paris"), 0);
  ASSERT_TRUE(findCompany(*FCursor, 2));
  FCursor->InternalEdit();
  ASSERT_EQ(FCursor->ErrorCode(), 0);
  setString(*FCursor, fVille, "Annecy");
  FCursor->InternalPost(false);
  ASSERT_EQ(FCursor->ErrorCode(), 0) << FCursor->ErrorMessage();

  auto byTown = openCompanies(*FSession, "idxVille");
  EXPECT_EQ(walkIds(*byTown), (std::vector<int32_t>{2, 1, 3}));
  ASSERT_TRUE(findCompany(*FCursor, 1));
  FCursor->InternalDelete();
  ASSERT_EQ(FCursor->ErrorCode(), 0);
  // Deleting Id 1 makes the following row in key order, Id 2, current.
  EXPECT_EQ(getId(*FCursor), 2) << "the next row becomes current";
  EXPECT_EQ(walkIds(*byTown), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(FCursor->GetRecordCount(), 2);
  // The database's recursive critical section is held while table data is reached directly, and
  // CheckIntegrity runs on the index of the first index definition after the edit and the delete.
  std::lock_guard<std::recursive_mutex> guard(FSession->DatabaseData().CSect());
  zev::TABSDiskTableData& table = zev::TABSDiskTableData::FindOrCreate(FSession->DatabaseData(), "Companies");
  table.IndexManager().OpenIndex(table.IndexManager().IndexDefs().Items(0)->FObjectID).CheckIntegrity(FSession->SessionID());
}

TEST_F(CursorTest, RangeWithEqualInclusiveBoundsShowsOnlyThatKey) {
  const char* towns[] = {"Lyon", "Paris", "Lyon", "Annecy", "Lyon", "Paris"};
  for (const char* town : towns) ASSERT_EQ(insertCompany(*FCursor, "X", town), 0);
  auto byTown = openCompanies(*FSession, "idxVille");
  // The bound lives in its own buffer, not the cursor's record buffer, with only Ville set to
  // Lyon.
  std::vector<uint8_t> bound = byTown->AllocateRecordBuffer();
  byTown->InternalInitRecord(bound.data(), false);
  zev::TABSVariant lyon;
  lyon.SetAsAnsiString("Lyon");
  byTown->FieldAccess().SetFieldValue(lyon, fVille, bound.data());
  // The same buffer is both low and high bound over one key field, neither end exclusive, so only
  // the Lyon rows remain: Ids 1, 3 and 5.
  byTown->ApplyRange(bound.data(), bound.data(), 1, 1, false, false);
  EXPECT_EQ(byTown->GetRecordCount(), 3);
  EXPECT_EQ(walkIds(*byTown), (std::vector<int32_t>{1, 3, 5}));
  // Record numbers count within the range: record 2 of {1, 3, 5} is Id 3.
  byTown->SetRecNo(2);
  EXPECT_EQ(getId(*byTown), 3);
  EXPECT_EQ(byTown->GetRecNo(), 2);
  // An exclusive low bound at Lyon with no high bound drops Annecy (before Lyon) and the Lyon
  // rows, leaving the Paris rows 2 and 6.
  byTown->ApplyRange(bound.data(), nullptr, 1, 0, true, false);
  EXPECT_EQ(walkIds(*byTown), (std::vector<int32_t>{2, 6})) << "after Lyon, exclusive";
  byTown->ResetRange();
  EXPECT_EQ(byTown->GetRecordCount(), 6);
}

TEST_F(CursorTest, RecordNumbersAndEmptyingTheTable) {
  // 45 rows with Ids 1 to 45, inserted in Id order, so the index order and the physical order
  // agree and both pass the same checks.
  for (int i = 0; i < 45; ++i) ASSERT_EQ(insertCompany(*FCursor, "N" + std::to_string(i)), 0);
  for (const char* index : {"idxPrimaryKey", ""}) {
    FCursor->SetIndexName(index);
    FCursor->SetRecNo(30);
    EXPECT_EQ(getId(*FCursor), 30);
    EXPECT_EQ(FCursor->GetRecNo(), 30);
    // A record number past the end clamps to the last row, Id 45.
    FCursor->SetRecNo(1000);
    EXPECT_EQ(getId(*FCursor), 45) << "clamped to the last row";
    FCursor->InternalFirst();
    EXPECT_EQ(FCursor->GetRecNo(), -1);
  }
  // Emptying removes every row and restarts the sequence, so the next insert gets Id 1.
  FCursor->EmptyTable();
  EXPECT_EQ(FCursor->GetRecordCount(), 0);
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmNext), grrEOF);
  ASSERT_EQ(insertCompany(*FCursor, "Nouveau"), 0);
  EXPECT_EQ(getId(*FCursor), 1) << "emptying restarts the sequence";
}

// Rows and the sequence live in the file: after reopening, the next automatic Id is 3.
TEST_F(CursorTest, RowsSurviveReopeningTheFile) {
  for (const char* nom : {"Valeco", "Sorval"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  FCursor.reset();
  FSession.reset();
  FSession = openSession(FPath, false);
  FCursor = openCompanies(*FSession);
  EXPECT_EQ(walkIds(*FCursor), (std::vector<int32_t>{1, 2}));
  ASSERT_TRUE(findCompany(*FCursor, 2));
  EXPECT_EQ(getString(*FCursor, fNom), "Sorval");
  ASSERT_EQ(insertCompany(*FCursor, "Pamvert"), 0);
  EXPECT_EQ(getId(*FCursor), 3);
}

TEST_F(CursorTest, TransactionsAndUnsupportedRequests) {
  // errorOf runs the call, catches the engine error and answers its text, putting its code into
  // code.
  int code = 0;
  // Commit and Rollback outside a transaction both fail with code 20229.
  EXPECT_EQ(errorOf([&] { FSession->Commit(); }, &code),
            TextOf("Database is not within a transaction. Cannot perform operation", 20229));
  EXPECT_EQ(code, 20229);
  EXPECT_EQ(errorOf([&] { FSession->Rollback(); }, &code),
            TextOf("Database is not within a transaction. Cannot perform operation", 20229));

  FSession->StartTransaction();
  ASSERT_EQ(insertCompany(*FCursor, "Provisoire"), 0);
  // The rolled-back insert leaves no row; the committed one stays.
  FSession->Rollback();
  EXPECT_EQ(FCursor->GetRecordCount(), 0);
  FSession->StartTransaction();
  ASSERT_EQ(insertCompany(*FCursor, "Gardé"), 0);
  FSession->Commit();
  EXPECT_EQ(FCursor->GetRecordCount(), 1);

  // Filters are refused with code 30058.
  EXPECT_EQ(errorOf([&] { FCursor->ActivateFilters("Nom = 'x'"); }, &code),
            TextOf("Not implemented yet", 30058));
}

TEST_F(CursorTest, ExclusiveUseIsRefusedWhileAnotherCursorHasTheTable) {
  // A second cursor of the same session asks for exclusive use while FCursor has the table open;
  // it fails with 20242, stays closed, and FCursor goes on working.
  TABSLocalCursor exclusive(*FSession);
  exclusive.SetTableName("Companies");
  exclusive.SetExclusive(true);
  int code = 0;
  EXPECT_EQ(errorOf([&] { exclusive.OpenTable(); }, &code),
            FormattedTextOf("Cannot access table 'Companies' in exclusive mode. Table is open by "
                            "another cursors",
                            20242));
  EXPECT_FALSE(exclusive.IsOpen());
  ASSERT_EQ(insertCompany(*FCursor, "Toujours là"), 0) << "the first cursor is unaffected";
}

TEST_F(CursorTest, BatchUpdatesApplyOrCancelTheirRowsTogether) {
  // The cancelled batch leaves no rows and uses no numbers: after reopening, C and D carry Ids 1
  // and 2.
  FCursor->BeginBatchUpdate();
  for (const char* nom : {"A", "B"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  FCursor->CancelBatchUpdate();
  EXPECT_EQ(FCursor->GetRecordCount(), 0);
  FCursor->BeginBatchUpdate();
  for (const char* nom : {"C", "D"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  FCursor->EndBatchUpdate();
  FCursor.reset();
  FSession.reset();
  FSession = openSession(FPath, false);
  FCursor = openCompanies(*FSession);
  EXPECT_EQ(walkIds(*FCursor), (std::vector<int32_t>{1, 2}));
}

TEST_F(CursorTest, RenamingAndDeletingTheTable) {
  ASSERT_EQ(insertCompany(*FCursor, "A"), 0);
  int code = 0;
  // The other cursor never opens the table, yet rename (10150) and delete (20017) are refused
  // while FCursor has it open; once FCursor is closed the rename goes through.
  TABSLocalCursor other(*FSession);
  other.SetTableName("Companies");
  EXPECT_EQ(errorOf([&] { other.RenameTable("Entreprises"); }, &code),
            FormattedTextOf("Cannot rename table 'Companies'. Table is open by another dataset",
                            10150));
  EXPECT_EQ(errorOf([&] { other.DeleteTable(); }, &code), 
            FormattedTextOf("Cannot delete table 'Companies'. Table is open by another dataset",
                            20017));
  FCursor->CloseTable();
  other.RenameTable("Entreprises");
  EXPECT_FALSE(FSession->DatabaseData().TableExists("Companies"));
  TABSLocalCursor renamed(*FSession);
  renamed.SetTableName("Entreprises");
  renamed.OpenTable();
  EXPECT_EQ(renamed.GetRecordCount(), 1);
  // The page count before the delete is kept so the next table can be checked against it.
  const int32_t pagesBefore = FSession->DatabaseData().DiskPageManager()->PageCount();
  renamed.DeleteTable();
  EXPECT_FALSE(FSession->DatabaseData().TableExists("Entreprises"));
  EXPECT_FALSE(renamed.IsOpen());
  // The freed pages serve the next table of the file.
  FCursor = std::make_unique<TABSLocalCursor>(*FSession);
  FCursor->SetTableName("Encore");
  zev::TABSFieldDefs fields;
  addField(fields, "Id", zev::aftAutoInc, 0);
  // A table with one autoincrement field and no indexes or constraints.
  FCursor->CreateTable(fields, {}, {});
  // Creating the new table does not grow the file past its size before the delete, since the freed
  // pages are reused.
  EXPECT_LE(FSession->DatabaseData().DiskPageManager()->PageCount(), pagesBefore);
}

TEST_F(CursorTest, RepairModeRebuildsAPageIndexThatDisagreesWithTheCounters) {
  for (int i = 0; i < 25; ++i) ASSERT_EQ(insertCompany(*FCursor, "N" + std::to_string(i)), 0);
  {
    std::lock_guard<std::recursive_mutex> guard(FSession->DatabaseData().CSect());
    auto& table = zev::TABSDiskTableData::FindOrCreate(FSession->DatabaseData(), "Companies");
    // The stored record count is set to 99 against 25 real rows, then saved and applied so that a
    // later open reads it.
    table.RecordManager().SetRecordCount(99);
    table.SaveMostUpdated(FSession->SessionID());
    table.ApplyChanges(FSession->SessionID(), false);
  }
  // The cursor is reopened so that it reads the changed counter, which it reports as it stands.
  FCursor->CloseTable();
  FCursor = openCompanies(*FSession);
  EXPECT_EQ(FCursor->GetRecordCount(), 99) << "without repair the counters are trusted";
  FCursor->CloseTable();

  TABSLocalCursor repairing(*FSession);
  repairing.SetTableName("Companies");
  // In repair mode the open counts the rows again, 25, and stores the count, so a later ordinary
  // cursor also sees 25.
  repairing.SetIsRepairing(true);
  repairing.OpenTable();
  EXPECT_EQ(repairing.GetRecordCount(), 25);
  repairing.CloseTable();
  FCursor = openCompanies(*FSession);
  EXPECT_EQ(FCursor->GetRecordCount(), 25);
  EXPECT_EQ(walkIds(*FCursor).size(), 25u);
}

TEST(CursorSessionTest, SessionsOfAProcessShareTheDatabaseAndItsPassword) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("secret.abs");
  // Default settings with only the password changed.
  auto settingsWith = [](const char* Password) {
    zev::TABSDiskDatabaseSettings settings = databaseSettings(false);
    settings.Password.Password = Password;
    return settings;
  };
  {
    zev::TABSLocalSession creator;
    creator.SetDatabaseFileName(path);
    creator.SetDatabaseSettings(settingsWith("secret"));
    creator.CreateDatabase();
  }
  zev::TABSLocalSession first;
  first.SetDatabaseFileName(path);
  first.SetDatabaseSettings(settingsWith("secret"));
  first.SetMultiUser(true);
  first.SetConnected(true);
  zev::TABSLocalSession second;
  second.SetDatabaseFileName(path);
  second.SetDatabaseSettings(settingsWith("secret"));
  second.SetMultiUser(true);
  second.SetConnected(true);
  // Multi-user sessions of one process on the same file share a single DatabaseData object.
  EXPECT_EQ(&first.DatabaseData(), &second.DatabaseData());

  zev::TABSLocalSession intruder;
  intruder.SetDatabaseFileName(path);
  intruder.SetDatabaseSettings(settingsWith("autre"));
  intruder.SetMultiUser(true);
  int code = 0;
  // While this process holds the database open, a wrong password is refused with 20298 and the
  // session stays disconnected; CreateDatabase on the open database fails with 20092.
  EXPECT_EQ(errorOf([&] { intruder.SetConnected(true); }, &code),
            TextOf("Database password is invalid.", 20298));
  EXPECT_FALSE(intruder.Connected());
  EXPECT_EQ(errorOf([&] { first.CreateDatabase(); }, &code),
            TextOf("Cannot create database. Database is already open", 20092));

  // With every connection closed, the wrong password is checked against the file and fails with a
  // different code, 30445.
  first.SetConnected(false);
  second.SetConnected(false);
  EXPECT_EQ(errorOf([&] { intruder.SetConnected(true); }, &code),
            TextOf("Cannot open database - incorrect password", 30445))
      << "the first connection is checked by the file itself";
}

// A session's insert numbers its row from the counters as its session sees them, whichever
// cursor, session or rollback changed them last.
TEST(CursorSessionTest, EachInsertNumbersFromTheCountersItsSessionSees) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("counters.abs");
  createCompanyDatabase(path);
  auto first = openSession(path, true), second = openSession(path, true);
  auto mine = openCompanies(*first), theirs = openCompanies(*second);
  // A gets 1, B from the other session 2, C 3: each insert counts from the latest value either
  // session wrote.
  ASSERT_EQ(insertCompany(*mine, "A"), 0);
  ASSERT_EQ(insertCompany(*theirs, "B"), 0);
  ASSERT_EQ(insertCompany(*mine, "C"), 0);
  EXPECT_EQ(getId(*mine), 3);

  first->StartTransaction();
  // The rolled-back D had taken 4; the rollback also restores the counter, so E gets 4 again.
  ASSERT_EQ(insertCompany(*mine, "D"), 0);
  EXPECT_EQ(getId(*mine), 4);
  first->Rollback();
  ASSERT_EQ(insertCompany(*mine, "E"), 0);
  EXPECT_EQ(getId(*mine), 4);

  first->StartTransaction();
  // The duplicate Id 1 fails inside the transaction without using a number, so F gets 5; after the
  // commit, the other session's G gets 6.
  EXPECT_NE(insertCompany(*mine, "Doublon", "Lyon", 1), 0);
  ASSERT_EQ(insertCompany(*mine, "F"), 0);
  EXPECT_EQ(getId(*mine), 5);
  first->Commit();
  ASSERT_EQ(insertCompany(*theirs, "G"), 0);
  EXPECT_EQ(getId(*theirs), 6);
  EXPECT_EQ(mine->GetRecordCount(), 6);
  EXPECT_EQ(walkIds(*theirs), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// The database has 4096-byte pages, so a 5000-byte string field cannot fit in a record.
TEST(CursorTableTest, TablesThatCannotBeCreatedLeaveNothingBehind) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("t.abs");
  createCompanyDatabase(path);
  auto session = openSession(path, false);
  const int32_t pages = session->DatabaseData().DiskPageManager()->PageCount();
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Big");
  zev::TABSFieldDefs fields;
  addField(fields, "Text", zev::aftString, 5000);  // larger than a page
  int code = 0;
  EXPECT_EQ(errorOf([&] { cursor.CreateTable(fields, {}, {}); }, &code),
            TextOf("Cannot create table. Record is too large to fit in current database page. "
                   "Please increase page size of database file or decrease record size",
                   20174));
  // A table with no fields is refused with 20128.
  zev::TABSFieldDefs none;
  EXPECT_EQ(errorOf([&] { cursor.CreateTable(none, {}, {}); }, &code),
            TextOf("Error creating table - no fields were specified", 20128));
  // Neither failed creation leaves pages, a table entry, or harm to the existing company table.
  EXPECT_EQ(session->DatabaseData().DiskPageManager()->PageCount(), pages);
  EXPECT_FALSE(session->DatabaseData().TableExists("Big"));
  EXPECT_TRUE(session->DatabaseData().TableExists("Companies"));
}

// --- Between processes ------------------------------------------------------------------------

// A process working on the company table. Args: path. Commands, one per line: "insert <Nom>",
// "update <Id> <Nom>", "delete <Id>", "count", "quit"; each answered with a line.
TEST_HELPER(company_worker) {
  // Multi-user with real waits, like the parent, so lock conflicts with it wait and retry.
  auto session = openSession(Args[0], true, true);
  auto cursor = openCompanies(*session);
  // The parent reads this line before sending any command.
  testsupport::Signal("ready");
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    // An empty command or quit ends the helper with exit code 0.
    if (command.empty() || command == "quit") return 0;
    // The verb is the text before the first space and rest is what follows it, empty when there is
    // no space; "update 5 E-là" gives "update" and "5 E-là".
    const std::string verb = command.substr(0, command.find(' '));
    const std::string rest = command.size() > verb.size() ? command.substr(verb.size() + 1) : "";
    // begin and commit start and commit a transaction and answer 0.
    if (verb == "begin") {
      session->StartTransaction();
      testsupport::Signal("0");
    } else if (verb == "commit") {
      session->Commit();
      testsupport::Signal("0");
    } else if (verb == "insert") {
      testsupport::Signal(std::to_string(insertCompany(*cursor, rest)));
    } else if (verb == "count") {
      testsupport::Signal(std::to_string(cursor->GetRecordCount()));
    } else if (verb == "update" || verb == "delete") {
      // stoi reads the leading Id, 5 in "5 E-là".
      const int32_t id = std::stoi(rest);
      // An Id that is not found is answered with "missing" instead of an error code.
      if (!findCompany(*cursor, id)) {
        testsupport::Signal("missing");
        continue;
      }
      if (verb == "delete") {
        cursor->InternalDelete();
      } else {
        cursor->InternalEdit();
        // For update, the new name is the text after the space that follows the Id.
        setString(*cursor, fNom, rest.substr(rest.find(' ') + 1));
        // The post runs only if the edit succeeded; either way the cursor's error code is the
        // answer. A verb not matched here gets no reply.
        if (cursor->ErrorCode() == 0) cursor->InternalPost(false);
      }
      testsupport::Signal(std::to_string(cursor->ErrorCode()));
    }
  }
}

// Inserts Args[1] companies, then reports the count it sees when told.
TEST_HELPER(company_inserter) {
  // Args[1] is how many rows this process inserts.
  auto session = openSession(Args[0], true, true);
  auto cursor = openCompanies(*session);
  testsupport::Signal("ready");
  // Any command starts the inserts, so the parent can release all processes together.
  testsupport::WaitCommand();
  int failures = 0;
  const int count = std::stoi(Args[1]);
  for (int i = 0; i < count; ++i)
    if (insertCompany(*cursor, "P" + std::to_string(getpid()) + "-" + std::to_string(i)) != 0)
      ++failures;
  // Answers the number of failed inserts, then the count this process sees on the next command,
  // then waits for one last command before ending.
  testsupport::Signal(std::to_string(failures));
  testsupport::WaitCommand();
  testsupport::Signal(std::to_string(cursor->GetRecordCount()));
  testsupport::WaitCommand();
  return 0;
}

class SharedCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createCompanyDatabase(FPath);
    // The parent also connects multi-user with real waits.
    FSession = openSession(FPath, true, true);
    FCursor = openCompanies(*FSession);
  }
  // Starts a company_worker on this file and waits until it reports ready.
  std::unique_ptr<testsupport::THelperProcess> worker() {
    auto process = std::make_unique<testsupport::THelperProcess>(
        "company_worker", std::vector<std::string>{FPath});
    EXPECT_EQ(process->ReadLine(), "ready");
    return process;
  }
  std::string ask(testsupport::THelperProcess& Process, const std::string& Command) {
    Process.Send(Command);
    return Process.ReadLine();
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("shared.abs");
  std::unique_ptr<zev::TABSLocalSession> FSession;
  std::unique_ptr<TABSLocalCursor> FCursor;
};

TEST_F(SharedCursorTest, AnotherProcessesInsertIsSeenAtTheNextRead) {
  ASSERT_EQ(insertCompany(*FCursor, "Ici"), 0);
  auto other = worker();
  // The worker sees the parent's row; the parent then sees the worker's insert at its next read,
  // Id 2 with its name.
  EXPECT_EQ(ask(*other, "count"), "1");
  EXPECT_EQ(ask(*other, "insert Là-bas"), "0");
  EXPECT_EQ(FCursor->GetRecordCount(), 2);
  EXPECT_EQ(walkIds(*FCursor), (std::vector<int32_t>{1, 2}));
  ASSERT_TRUE(findCompany(*FCursor, 2));
  EXPECT_EQ(getString(*FCursor, fNom), "Là-bas");
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

TEST_F(SharedCursorTest, ChangesByAnotherProcessAreReportedByEditAndDelete) {
  for (const char* nom : {"A", "B", "C", "D"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  auto other = worker();

  // The cursor sits on a row that the worker has just changed or deleted: an edit reports -4 after
  // an update and -6 after a delete; a delete reports -5 after an update and -7 after a delete.
  struct TCase {
    int32_t Id;
    const char* OtherCommand;
    bool Delete;
    int32_t Expected;
  } cases[] = {
      {1, "update 1 A2", false, -4},
      {2, "delete 2", false, -6},
      {3, "update 3 C2", true, -5},
      {4, "delete 4", true, -7},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.OtherCommand);
    ASSERT_TRUE(findCompany(*FCursor, test.Id));
    ASSERT_EQ(ask(*other, test.OtherCommand), "0");
    if (test.Delete) {
      FCursor->InternalDelete();
    } else {
      FCursor->InternalEdit();
      // The edit is cancelled so that the cursor is no longer editing when the next case moves it.
      FCursor->InternalCancel(false);
    }
    EXPECT_EQ(FCursor->ErrorCode(), test.Expected);
  }
  // While this cursor edits a row, the other process finds it locked.
  ASSERT_EQ(insertCompany(*FCursor, "E"), 0);
  ASSERT_TRUE(findCompany(*FCursor, 5));
  // While this cursor edits row 5, the worker's update of it fails with -12; after the post, the
  // same update succeeds.
  FCursor->InternalEdit();
  ASSERT_EQ(FCursor->ErrorCode(), 0);
  EXPECT_EQ(ask(*other, "update 5 E-là"), "-12");
  setString(*FCursor, fNom, "E-ici");
  FCursor->InternalPost(false);
  EXPECT_EQ(FCursor->ErrorCode(), 0);
  EXPECT_EQ(ask(*other, "update 5 E-là"), "0");
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

TEST_F(SharedCursorTest, NextAfterTheCurrentRowWasDeletedElsewhereGoesToTheNextGreaterKey) {
  for (const char* nom : {"A", "B", "C", "D"}) ASSERT_EQ(insertCompany(*FCursor, nom), 0);
  // The cursor is on Id 2; the worker then deletes Ids 2 and 3.
  ASSERT_TRUE(findCompany(*FCursor, 2));
  auto other = worker();
  EXPECT_EQ(ask(*other, "delete 2"), "0");
  EXPECT_EQ(ask(*other, "delete 3"), "0");
  // The current row is gone, so grmCurrent answers an error, while grmNext steps to the next
  // greater key that still exists, Id 4.
  EXPECT_EQ(FCursor->GetRecordBuffer(zev::grmCurrent), grrError);
  ASSERT_EQ(FCursor->GetRecordBuffer(zev::grmNext), grrOK);
  EXPECT_EQ(getId(*FCursor), 4);
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

TEST_F(SharedCursorTest, LocksHeldElsewhereGiveTheTableLockedCodes) {
  auto other = worker();
  zev::TABSCursorLockBudgets impatient = lockBudgets(true);
  // With only 3 tries for open and post, conflicts fail quickly instead of retrying 100000 times.
  impatient.OpenTries = impatient.PostTries = 3;
  FSession->SetLockBudgets(impatient);

  TABSLocalCursor exclusive(*FSession);
  exclusive.SetTableName("Companies");
  exclusive.SetExclusive(true);
  // FCursor is closed so that only the worker process holds the table, and the exclusive open
  // fails with the other-user code 20208, not the same-process 20242.
  FCursor->CloseTable();
  int code = 0;
  EXPECT_EQ(errorOf([&] { exclusive.OpenTable(); }, &code),
            FormattedTextOf("Cannot access table 'Companies' in exclusive mode. Table is open by "
                            "another user",
                            20208));
  FCursor = openCompanies(*FSession);

  // A transaction elsewhere holds its write lock until it commits.
  EXPECT_EQ(ask(*other, "begin"), "0");
  EXPECT_EQ(ask(*other, "insert Transaction"), "0");
  EXPECT_EQ(insertCompany(*FCursor, "Bloqué"), -13);
  EXPECT_EQ(ask(*other, "commit"), "0");
  EXPECT_EQ(insertCompany(*FCursor, "Passé"), 0);
  // The worker's row took Id 1 and the parent's took 2; the refused insert used no number.
  EXPECT_EQ(walkIds(*FCursor), (std::vector<int32_t>{1, 2}));
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

TEST_F(SharedCursorTest, FourProcessesInsertingTogetherGetDistinctKeys) {
  constexpr int kProcesses = 4, kRows = 2500;
  std::vector<std::unique_ptr<testsupport::THelperProcess>> inserters;
  for (int i = 0; i < kProcesses; ++i) {
    inserters.push_back(std::make_unique<testsupport::THelperProcess>(
        "company_inserter", std::vector<std::string>{FPath, std::to_string(kRows)}));
    ASSERT_EQ(inserters.back()->ReadLine(), "ready");
  }
  // Only once every inserter is ready do they all get the go.
  for (auto& inserter : inserters) inserter->Send("go");
  // Each of the 4 processes reports no failed inserts out of 2500; the argument is the wait passed
  // to ReadLine.
  for (auto& inserter : inserters) EXPECT_EQ(inserter->ReadLine(600000), "0");
  for (auto& inserter : inserters) {
    inserter->Send("count");
    // Every process, and the parent, sees all 10000 rows.
    EXPECT_EQ(inserter->ReadLine(), std::to_string(kProcesses * kRows));
  }
  EXPECT_EQ(FCursor->GetRecordCount(), kProcesses * kRows);
  const std::vector<int32_t> ids = walkIds(*FCursor);
  std::vector<int32_t> expected(kProcesses * kRows);
  // Ids must run 1 to 10000 in key order, with no gaps or repeats.
  for (int i = 0; i < kProcesses * kRows; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(ids, expected);
  {
    std::lock_guard<std::recursive_mutex> guard(FSession->DatabaseData().CSect());
    auto& table = zev::TABSDiskTableData::FindOrCreate(FSession->DatabaseData(), "Companies");
    // The table data is reloaded from what the other processes wrote before the integrity check of
    // the index.
    table.LoadMostUpdated(FSession->SessionID());
    EXPECT_NO_THROW(table.IndexManager()
                        .OpenIndex(table.IndexManager().IndexDefs().Items(0)->FObjectID)
                        .CheckIntegrity(FSession->SessionID()));
  }
  // Each inserter is holding in its last WaitCommand; quit lets it exit with 0.
  for (auto& inserter : inserters) {
    inserter->Send("quit");
    EXPECT_EQ(inserter->Wait(), 0);
  }
}

}  // namespace
