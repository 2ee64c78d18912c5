// One version of a table for every process: a process that opened the file before another
// changed a table's structure, emptied and refilled it, or dropped and recreated it, reads
// what the file holds, never what its cache kept from before; a process that starts opening a
// table while another changes its indexes works with the new definitions.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using namespace reliability;

constexpr const char* kTable = "T";
constexpr int kNomFieldOfT = 1;

std::vector<std::string> split(const std::string& Text) {
  std::vector<std::string> items;
  std::istringstream in(Text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

std::string join(const std::vector<std::string>& Items) {
  std::string joined;
  for (const std::string& item : Items) joined += (joined.empty() ? "" : ",") + item;
  return joined;
}

void insertRow(zev::TABSLocalCursor& Cursor, int32_t Id, const std::string& Nom) {
  Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
  setId(Cursor, Id);
  setString(Cursor, kNomFieldOfT, Nom);
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  if (Cursor.ErrorCode() != 0)
    throw std::runtime_error("insert refused: " + std::to_string(Cursor.ErrorCode()));
}

void insertRows(zev::TABSLocalSession& Session, const std::vector<std::string>& Noms) {
  zev::TABSLocalCursor cursor(Session);
  cursor.SetTableName(kTable);
  cursor.OpenTable();
  int32_t id = 0;
  for (const std::string& nom : Noms) insertRow(cursor, ++id, nom);
}

// The Nom of every row in the order of Index, read through a cursor opened for the occasion.
std::string readNoms(zev::TABSLocalSession& Session, const std::string& Index) {
  zev::TABSLocalCursor cursor(Session);
  cursor.SetTableName(kTable);
  cursor.OpenTable();
  cursor.SetIndexName(Index);
  std::vector<std::string> noms;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK)
    noms.push_back(getString(cursor, kNomFieldOfT));
  return join(noms);
}

void addNomIndex(zev::TABSLocalCursor& Cursor, const std::string& Name, bool Descending) {
  zev::TABSIndexDef index;
  index.FName = Name;
  zev::TABSIndexColumn column;
  column.FFieldName = "Nom";
  column.FDescending = Descending;
  index.FIndexColumns.push_back(column);
  Cursor.AddIndex(index);
}

// Sets field FieldNo of the row with Id to Value (the Id itself for field 0).
void updateRow(zev::TABSLocalCursor& Cursor, int32_t Id, int FieldNo, const std::string& Value) {
  if (!findRow(Cursor, Id)) throw std::runtime_error("no row " + std::to_string(Id));
  Cursor.InternalEdit();
  if (FieldNo == kIdField)
    setId(Cursor, std::stoi(Value));
  else
    setString(Cursor, FieldNo, Value);
  Cursor.InternalPost(false);
  if (Cursor.ErrorCode() != 0)
    throw std::runtime_error("update refused: " + std::to_string(Cursor.ErrorCode()));
}

// A process working on table T. Args: path. Commands, each answered with one line ("0", the
// rows read, or an error text): hold (opens T exclusively and keeps it), release,
// add-index <name> [desc], drop-index <name> (on the held cursor when there is one), refill
// <noms> (empties T and inserts the rows), recreate <noms> (drops T, creates it again with
// idxNom and inserts the rows), insert <id> <nom>, set-id <id> <new id>, read <index>. "wait" makes the next lock
// wait signal "waiting" and stay there until told to go on.
TEST_HELPER(table_version_worker) {
  TConnection connection(Args.at(0), "TableVersionWorker");
  zev::TABSLocalSession& session = connection.Session();
  std::unique_ptr<zev::TABSLocalCursor> held;
  testsupport::Signal("ready");
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    if (command.empty() || command == "quit") break;
    std::istringstream in(command);
    std::string verb, first, second;
    in >> verb >> first >> second;
    std::string answer = "0";
    auto structureCursor = [&]() -> zev::TABSLocalCursor& {
      if (held) return *held;
      held = std::make_unique<zev::TABSLocalCursor>(session);
      held->SetTableName(kTable);
      held->OpenTable();
      return *held;
    };
    try {
      if (verb == "hold") {
        held = std::make_unique<zev::TABSLocalCursor>(session);
        held->SetTableName(kTable);
        held->SetExclusive(true);
        held->OpenTable();
      } else if (verb == "release") {
        held.reset();
      } else if (verb == "add-index") {
        addNomIndex(structureCursor(), first, second == "desc");
      } else if (verb == "drop-index") {
        structureCursor().DeleteIndex(first);
      } else if (verb == "refill") {
        zev::TABSLocalCursor cursor(session);
        cursor.SetTableName(kTable);
        cursor.EmptyTable();
        insertRows(session, split(first));
      } else if (verb == "recreate") {
        zev::TABSLocalCursor cursor(session);
        cursor.SetTableName(kTable);
        cursor.DeleteTable();
        createIdNomTable(session, kTable);
        insertRows(session, split(first));
      } else if (verb == "insert") {
        zev::TABSLocalCursor cursor(session);
        cursor.SetTableName(kTable);
        cursor.OpenTable();
        insertRow(cursor, std::stoi(first), second);
      } else if (verb == "set-id") {
        zev::TABSLocalCursor cursor(session);
        cursor.SetTableName(kTable);
        cursor.OpenTable();
        cursor.SetIndexName("idxPrimaryKey");
        updateRow(cursor, std::stoi(first), kIdField, second);
      } else if (verb == "read") {
        answer = readNoms(session, first);
      } else if (verb == "wait") {
        beforeNextWait() = [] {
          testsupport::Signal("waiting");
          testsupport::WaitCommand();
        };
      }
    } catch (const zev::Exception& e) {
      answer = oneWord(e.Message());
    } catch (const std::exception& e) {
      answer = oneWord(e.what());
    }
    testsupport::Signal(answer);
  }
  return 0;
}

class TableVersionTest : public ::testing::Test {
 protected:
  // A new file for each case, with the reference tables and an empty T.
  void newFile() {
    FPath = FDir.File("version" + std::to_string(++FFiles) + ".abs");
    createSoakDatabase(FPath);
    TConnection creator(FPath, "Creator");
    createIdNomTable(creator.Session(), kTable);
  }
  std::unique_ptr<testsupport::THelperProcess> worker() {
    auto process = std::make_unique<testsupport::THelperProcess>(
        "table_version_worker", std::vector<std::string>{FPath});
    EXPECT_EQ(process->ReadLine(), "ready");
    return process;
  }
  static std::string ask(testsupport::THelperProcess& Process, const std::string& Command) {
    Process.Send(Command);
    return Process.ReadLine();
  }
  static void quit(testsupport::THelperProcess& Process) {
    Process.Send("quit");
    EXPECT_EQ(Process.Wait(), 0);
  }
  void expectCheckClean() {
    const TCheckResult check = checkFile(FPath);
    EXPECT_TRUE(check.Other.empty() && check.Leaks.empty()) << check.Text;
  }

  testsupport::TTempDir FDir;
  std::string FPath;
  int FFiles = 0;
};

// The opener finds the table and waits for its table lock while the holder, which has the table
// exclusively, adds or drops an index and lets go. The opener's insert must go into the indexes
// the file then has: the new one gets the row, the dropped one's freed pages stay free.
TEST_F(TableVersionTest, AnOpenerWaitingForTheTableWorksWithTheIndexesAChangeLeft) {
  struct TCase {
    const char* Change;
    bool NomIndexBefore;
  };
  for (const TCase& c : {TCase{"add-index idxNom", false}, TCase{"drop-index idxNom", true}}) {
    SCOPED_TRACE(c.Change);
    newFile();
    {
      TConnection setup(FPath, "Setup");
      std::vector<std::string> noms;
      for (int i = 0; i < 300; ++i) noms.push_back("Nom" + std::to_string(1000 + i));
      insertRows(setup.Session(), noms);
      if (c.NomIndexBefore) {
        zev::TABSLocalCursor cursor(setup.Session());
        cursor.SetTableName(kTable);
        cursor.OpenTable();
        addNomIndex(cursor, "idxNom", false);
      }
    }
    auto holder = worker();
    auto opener = worker();
    ASSERT_EQ(ask(*holder, "hold"), "0");
    ASSERT_EQ(ask(*opener, "wait"), "0");
    opener->Send("insert 5000 Nouveau");
    ASSERT_EQ(opener->ReadLine(), "waiting");
    ASSERT_EQ(ask(*holder, c.Change), "0");
    ASSERT_EQ(ask(*holder, "release"), "0");
    opener->Send("go on");
    EXPECT_EQ(opener->ReadLine(), "0");
    quit(*holder);
    quit(*opener);
    expectCheckClean();
    TConnection reader(FPath, "Reader");
    if (!c.NomIndexBefore) {
      EXPECT_EQ(split(readNoms(reader.Session(), "idxNom")).size(), 301u);
    }
  }
}

// This process reads T, closes it and stays connected; another empties and refills it, drops
// and recreates it, or drops an index and adds it back descending. Reopened here, T shows the
// file's rows in the file's order.
TEST_F(TableVersionTest, AProcessThatReadBeforeSeesTheRowsAndOrderOfTheFile) {
  struct TCase {
    const char* Change;
    const char* Index;
    const char* Expected;
  };
  const TCase cases[] = {
      {"refill new1,new2,new3", "idxPrimaryKey", "new1,new2,new3"},
      {"recreate new1,new2,new3", "idxPrimaryKey", "new1,new2,new3"},
      {"drop-index idxNom", "", "old1,old2,old3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    newFile();
    TConnection here(FPath, "Here");
    insertRows(here.Session(), {"old1", "old2", "old3"});
    {
      zev::TABSLocalCursor cursor(here.Session());
      cursor.SetTableName(kTable);
      cursor.OpenTable();
      addNomIndex(cursor, "idxNom", false);
    }
    EXPECT_EQ(readNoms(here.Session(), "idxNom"), "old1,old2,old3");
    auto other = worker();
    ASSERT_EQ(ask(*other, c.Change), "0");
    EXPECT_EQ(readNoms(here.Session(), c.Index), c.Expected);
    if (std::string(c.Change).rfind("drop-index", 0) == 0) {
      ASSERT_EQ(ask(*other, "add-index idxNom desc"), "0");
      ASSERT_EQ(ask(*other, "release"), "0");
      EXPECT_EQ(readNoms(here.Session(), "idxNom"), "old3,old2,old1");
    }
    quit(*other);
  }
}

// This process changes a row inside a transaction, reading the table's pages under the
// transaction's own state, and rolls back; the other process then moves a key, which brings
// the file's state to the value the transaction had shown. Pages this process read inside the
// transaction are not taken for current: the walk follows the moved key.
TEST_F(TableVersionTest, PagesReadInARolledBackTransactionAreReadAgain) {
  newFile();
  TConnection here(FPath, "Here");
  insertRows(here.Session(), {"a", "b", "c"});
  zev::TABSLocalCursor& cursor = here.Cursor(kTable);
  here.Session().StartTransaction();
  updateRow(cursor, 2, kNomFieldOfT, "b2");
  EXPECT_EQ(readNoms(here.Session(), "idxPrimaryKey"), "a,b2,c");
  here.Session().Rollback();
  auto other = worker();
  ASSERT_EQ(ask(*other, "set-id 1 9"), "0");
  EXPECT_EQ(readNoms(here.Session(), "idxPrimaryKey"), "b,c,a");
  quit(*other);
}

// Two processes take turns appending to T, each row committed on its own: the rows and index
// entries of each land on the pages the other's last commit wrote. The pages this process
// checked before its own last commit are trusted without a second check only while the table
// is at the state that commit left; after the other's commit they are checked again, so that
// no row of the other is written over.
TEST_F(TableVersionTest, AProcessTrustsThePagesOfItsOwnCommitsOnlyUntilAnotherCommits) {
  newFile();
  TConnection here(FPath, "Here");
  zev::TABSLocalCursor& cursor = here.Cursor(kTable);
  auto other = worker();
  std::vector<std::string> expected;
  auto nom = [](int Id) { return "row " + std::to_string(100000 + Id) + " of the table"; };
  for (int id = 1; id <= 400; id += 2) {
    insertRow(cursor, id, nom(id));
    expected.push_back(nom(id));
    ASSERT_EQ(ask(*other, "insert " + std::to_string(id + 1) + " " + std::to_string(id + 1)),
              "0");
    expected.push_back(std::to_string(id + 1));
  }
  // The other's rows were inserted with their number as their name.
  std::vector<std::string> read = split(readNoms(here.Session(), "idxPrimaryKey"));
  EXPECT_EQ(read, expected);
  quit(*other);
  here.CloseCursors();
  expectCheckClean();
}

}  // namespace
