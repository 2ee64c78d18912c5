// The table catalogue, table locks and string order between processes: a process that opened
// the file before another created, dropped or renamed tables works on the file's current list;
// a table is opened under the tables lock; every process orders a string index alike, whatever
// its environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "tests/engine/cursors/CursorTestSupport.h"

using namespace zev;

namespace {

using namespace cursortest;

// The text of the engine error an action raises, or "".
template <class F>
std::string errorOf(F&& Action) {
  try {
    Action();
  } catch (const EABSException& e) {
    return e.Message();
  }
  return "";
}

// A small table of this process's own: Id (autoincrement) and Nom, primary index on Id.
void createSmallTable(zev::TABSLocalSession& Session, const std::string& Name) {
  zev::TABSFieldDefs fields;
  addField(fields, "Id", zev::aftAutoInc, 0);
  addField(fields, "Nom", zev::aftString, 20);
  zev::TABSIndexDefs indexes;
  zev::TABSIndexDef* primary = indexes.AddCreated();
  primary->FName = "idxPrimaryKey";
  primary->FPrimary = primary->FUnique = true;
  primary->FIndexColumns.push_back({"Id"});
  zev::TABSLocalCursor cursor(Session);
  cursor.SetTableName(Name);
  cursor.CreateTable(fields, indexes, zev::TABSConstraintDefs());
}

std::string tableNames(zev::TABSLocalSession& Session) {
  std::vector<AnsiString> names;
  Session.DatabaseData().GetTablesList(names);
  std::string joined;
  for (const AnsiString& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

// Opens the table and answers its row count, or the error text.
std::string countRows(zev::TABSLocalSession& Session, const std::string& Name) {
  std::string answer;
  const std::string error = errorOf([&] {
    zev::TABSLocalCursor cursor(Session);
    cursor.SetTableName(Name);
    cursor.OpenTable();
    answer = std::to_string(cursor.GetRecordCount());
  });
  return error.empty() ? answer : error;
}

// A process working on the catalogue. Args: path. Commands, each answered with one line ("0",
// a count, "1"/"0" for exists, or an error text): create <T>, drop <T>, rename <T> <U>,
// exists <T>, count <T>, hold <T> exclusive|shared (opens and keeps the table), release,
// insert <Ville> (a company). "wait-at-sleep" makes the next lock wait signal "waiting"
// and stay there until told to go on.
TEST_HELPER(catalogue_worker) {
  static bool signalAtSleep = false;
  auto session = std::make_unique<zev::TABSLocalSession>();
  session->SetDatabaseFileName(Args[0]);
  zev::TABSDiskDatabaseSettings settings = databaseSettings(true);
  settings.PageManagerSettings.SleepFunction = [](uint32_t Ms) {
    if (signalAtSleep) {
      signalAtSleep = false;
      testsupport::Signal("waiting");
      testsupport::WaitCommand();
    }
    zev::Sleep(Ms ? 1 : 0);
  };
  session->SetDatabaseSettings(settings);
  session->SetLockBudgets(lockBudgets(true));
  session->SetMultiUser(true);
  session->SetConnected(true);
  std::vector<std::unique_ptr<zev::TABSLocalCursor>> held;
  testsupport::Signal("ready");
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    if (command.empty() || command == "quit") break;
    std::istringstream in(command);
    std::string verb, name, extra;
    in >> verb >> name >> extra;
    std::string answer = "0";
    const std::string error = errorOf([&] {
      if (verb == "create") {
        createSmallTable(*session, name);
      } else if (verb == "drop") {
        zev::TABSLocalCursor cursor(*session);
        cursor.SetTableName(name);
        cursor.DeleteTable();
      } else if (verb == "rename") {
        zev::TABSLocalCursor cursor(*session);
        cursor.SetTableName(name);
        cursor.RenameTable(extra);
      } else if (verb == "exists") {
        answer = session->DatabaseData().TableExists(name) ? "1" : "0";
      } else if (verb == "count") {
        answer = countRows(*session, name);
      } else if (verb == "hold") {
        auto cursor = std::make_unique<zev::TABSLocalCursor>(*session);
        cursor->SetTableName(name);
        cursor->SetExclusive(extra == "exclusive");
        cursor->OpenTable();
        held.push_back(std::move(cursor));
      } else if (verb == "release") {
        held.clear();
      } else if (verb == "insert") {
        auto cursor = openCompanies(*session);
        answer = std::to_string(insertCompany(*cursor, "P", name));
      } else if (verb == "wait-at-sleep") {
        signalAtSleep = true;
      }
    });
    testsupport::Signal(error.empty() ? answer : error);
  }
  held.clear();
  return 0;
}

class SharedCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createCompanyDatabase(FPath);
    FSession = openSession(FPath, true, true);
  }
  std::unique_ptr<testsupport::THelperProcess> worker() {
    auto process = std::make_unique<testsupport::THelperProcess>(
        "catalogue_worker", std::vector<std::string>{FPath});
    EXPECT_EQ(process->ReadLine(), "ready");
    return process;
  }
  static std::string ask(testsupport::THelperProcess& Process, const std::string& Command) {
    Process.Send(Command);
    return Process.ReadLine();
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("shared.abs");
  std::unique_ptr<zev::TABSLocalSession> FSession;  // opened before the others change anything
};

TEST_F(SharedCatalogueTest, AProcessThatOpenedEarlierWorksOnTheCurrentList) {
  auto other = worker();
  ASSERT_EQ(ask(*other, "create Second"), "0");
  EXPECT_TRUE(FSession->DatabaseData().TableExists("Second"));
  EXPECT_EQ(countRows(*FSession, "Second"), "0") << "a table created elsewhere opens here";

  createSmallTable(*FSession, "Third");
  EXPECT_EQ(ask(*other, "exists Second"), "1") << "creating here kept the other's table";
  EXPECT_EQ(ask(*other, "count Third"), "0");

  ASSERT_EQ(ask(*other, "drop Second"), "0");
  EXPECT_FALSE(FSession->DatabaseData().TableExists("Second"));
  EXPECT_EQ(countRows(*FSession, "Second"), "Table 'Second' not exists. - Native error: 30396");

  ASSERT_EQ(ask(*other, "create Fifth"), "0");
  {
    zev::TABSLocalCursor cursor(*FSession);
    cursor.SetTableName("Third");
    cursor.RenameTable("Fourth");
  }
  EXPECT_EQ(ask(*other, "exists Third"), "0");
  EXPECT_EQ(ask(*other, "count Fourth"), "0");
  EXPECT_EQ(ask(*other, "exists Fifth"), "1") << "renaming here kept the other's new table";
  ASSERT_EQ(ask(*other, "quit"), "");
  EXPECT_EQ(other->Wait(), 0);

  auto fresh = openSession(FPath, true, true);
  EXPECT_EQ(tableNames(*fresh), "Companies,Fourth,Fifth");
  for (const char* name : {"Companies", "Fourth", "Fifth"}) EXPECT_EQ(countRows(*fresh, name), "0");
}

// A table another process has open cannot be renamed: the rename opens it exclusively first.
TEST_F(SharedCatalogueTest, ATableOpenInAnotherProcessIsNotRenamed) {
  auto other = worker();
  ASSERT_EQ(ask(*other, "hold Companies shared"), "0");
  zev::TABSLocalSession& session = *FSession;
  zev::TABSCursorLockBudgets budgets = session.LockBudgets();
  budgets.OpenTries = 3;  // the other process keeps the table open: no need to wait longer
  session.SetLockBudgets(budgets);
  zev::TABSLocalCursor cursor(session);
  cursor.SetTableName("Companies");
  EXPECT_EQ(errorOf([&] { cursor.RenameTable("Firms"); }),
            "Cannot access table 'Companies' in exclusive mode. Table is open by another user - "
            "Native error: 20208");
  EXPECT_EQ(ask(*other, "count Companies"), "0") << "still there under its name";
  ASSERT_EQ(ask(*other, "release"), "0");
  cursor.RenameTable("Firms");
  EXPECT_EQ(tableNames(session), "Firms");
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

bool lockedAt(const std::string& Path, off_t Position) {
  return testsupport::ByteLockedByOther(Path, Position);
}

// A process opening a table that another holds exclusively waits for its shared lock while it
// still holds the tables lock (the byte at 359 of a file whose header starts at 0): nobody can
// drop or rename the table between the look-up and the lock.
TEST_F(SharedCatalogueTest, ATableIsLockedForOpeningUnderTheTablesLock) {
  constexpr off_t kTablesLockByte = 359;
  FSession.reset();
  auto holder = worker();
  ASSERT_EQ(ask(*holder, "hold Companies exclusive"), "0");
  auto opener = worker();
  ASSERT_EQ(ask(*opener, "wait-at-sleep"), "0");
  opener->Send("hold Companies shared");
  ASSERT_EQ(opener->ReadLine(), "waiting");
  EXPECT_TRUE(lockedAt(FPath, kTablesLockByte));
  ASSERT_EQ(ask(*holder, "release"), "0");
  opener->Send("go on");
  EXPECT_EQ(opener->ReadLine(), "0");
  EXPECT_FALSE(lockedAt(FPath, kTablesLockByte)) << "released once the table is open";
  for (auto* process : {holder.get(), opener.get()}) {
    process->Send("quit");
    EXPECT_EQ(process->Wait(), 0);
  }
}

// Each cursor of a process holds the table lock of its opening until it closes itself: with
// one of two cursors here closed, another process still waits to open the table exclusively,
// and opens it once the second closes.
TEST_F(SharedCatalogueTest, TheTableStaysLockedUntilTheLastCursorHereCloses) {
  auto first = openCompanies(*FSession);
  auto second = openCompanies(*FSession);
  first.reset();
  auto other = worker();
  ASSERT_EQ(ask(*other, "wait-at-sleep"), "0");
  other->Send("hold Companies exclusive");
  ASSERT_EQ(other->ReadLine(), "waiting") << "the second cursor still holds the table";
  second.reset();
  other->Send("go on");
  EXPECT_EQ(other->ReadLine(), "0") << "opened exclusively once no cursor here has the table";
  other->Send("quit");
  EXPECT_EQ(other->Wait(), 0);
}

// A process whose environment names a locale of another order (Swedish sorts o-umlaut after z)
// inserts into the string index idxVille; this process inserts too; the index walks in one
// order: the engine's collation does not depend on the process's environment.
TEST_F(SharedCatalogueTest, ProcessesOfOtherLocalesOrderAStringIndexAlike) {
  const char* previous = std::getenv("LANG");
  const std::string saved = previous ? previous : "";
  setenv("LANG", "sv_SE.UTF-8", 1);
  auto swedish = worker();
  if (previous) setenv("LANG", saved.c_str(), 1); else unsetenv("LANG");
  for (const char* town : {"z", "\xF6", "o"}) ASSERT_EQ(ask(*swedish, std::string("insert ") + town), "0");
  auto cursor = openCompanies(*FSession, "idxVille");
  ASSERT_EQ(insertCompany(*cursor, "Ici", "p"), 0);
  std::vector<std::string> towns;
  cursor->InternalFirst();
  while (cursor->GetRecordBuffer(zev::grmNext) == zev::grrOK) towns.push_back(getString(*cursor, fVille));
  EXPECT_EQ(towns, (std::vector<std::string>{"o", "\xF6", "p", "z"}));
  swedish->Send("quit");
  EXPECT_EQ(swedish->Wait(), 0);
}

}  // namespace
