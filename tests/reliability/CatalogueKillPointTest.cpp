// Writers killed at each write of a change of the table list, and a writer killed inside its
// commit while another process stays connected, one kill point per run on a copy of the same
// file.
//
// The list spans several pages. Creating the table that makes it grow onto a new page, and
// dropping a table near its start (every later entry moves), must leave after any kill, once
// the file is opened (and repaired when its header asks for it): every table that was there,
// under its own name and with its own rows, and the table of the change there whole or not at
// all.
//
// A writer killed inside its commit leaves the header's mark of a commit in progress. Another
// process that opened the file before must not clear it by a commit of its own, nor be handed
// the pages the cut commit was giving back: its commit is refused until a repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "engine/components/ZEVTableComponent.h"
#include "tests/reliability/KillAtWrite.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using namespace reliability;

constexpr int kListedTables = 29;  // 29 entries of 272 bytes fill two pages of 4 096 bytes
constexpr int kRowsPerTable = 3;
constexpr int kDroppedTable = 3;
constexpr int kMatiere = 1;

std::string tableName(int n) { return "T" + std::to_string(n); }
std::string rowTag(int Table, int Row) { return tableName(Table) + "-" + std::to_string(Row); }

// The Nom of every row of the table, in Id order.
std::vector<std::string> rowsOf(TConnection& Connection, const std::string& Table) {
  zev::TABSLocalCursor& Cursor = Connection.Cursor(Table);
  std::vector<std::string> Rows;
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) Rows.push_back(getString(Cursor, 1));
  return Rows;
}

std::vector<std::string> expectedRows(int Table) {
  std::vector<std::string> Rows;
  for (int Row = 1; Row <= kRowsPerTable; ++Row) Rows.push_back(rowTag(Table, Row));
  return Rows;
}

zev::TABSDiskPageManager& pagesOf(TConnection& Connection) {
  return *Connection.Session().DatabaseData().DiskPageManager();
}

// Arms the kill at write Write (from the helper's arguments) for the duration of Step; tells
// "committed" when the step had fewer writes.
template <class F>
void killAtWrite(TConnection& Connection, const std::string& Path, const std::string& Write,
                 F&& Step) {
  const zev::TABSDiskPageManager& Pages = pagesOf(Connection);
  TKillAtWrite Kill(Path, std::stoi(Write), false, Pages.OffsetToFirstPage(), Pages.PageSize());
  zev::SetOSFaultInjector(&Kill);
  Step();
  zev::SetOSFaultInjector(nullptr);
  testsupport::Signal("committed");
}

// Args: path, "create" or "drop", write number.
TEST_HELPER(catalogue_kill_point) {
  TConnection Connection(Args.at(0), "CatalogueKill");
  killAtWrite(Connection, Args.at(0), Args.at(2), [&] {
    if (Args.at(1) == "create") {
      createIdNomTable(Connection.Session(), tableName(kListedTables + 1));
    } else {
      zev::TABSLocalCursor Dropper(Connection.Session());
      Dropper.SetTableName(tableName(kDroppedTable));
      Dropper.DeleteTable();
    }
  });
  return 0;
}

// Args: path, write number. Deletes most rows of MATIERE (whole record pages go back to the
// map) in one transaction, killed at that write of its commit.
TEST_HELPER(dead_writer_commit) {
  // Without the rollback journal: the mark is all a dead writer leaves.
  TConnection Connection(Args.at(0), "DeadWriter", true, 300, 100000, zev::TABSDurability::Off);
  zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[kMatiere]);
  Connection.Session().StartTransaction();
  for (int32_t Id = 1; Id <= 300; ++Id) {
    if (!findRow(Cursor, Id)) return 3;
    Cursor.InternalDelete();
    if (Cursor.ErrorCode() != 0) return 4;
  }
  killAtWrite(Connection, Args.at(0), Args.at(1), [&] { Connection.Session().Commit(); });
  return 0;
}

// Runs the helper on a fresh copy of Base; answers its report.
std::string runKilled(const std::string& Base, const std::string& Case, const std::string& Helper,
                      const std::vector<std::string>& Args) {
  std::filesystem::copy_file(Base, Case, std::filesystem::copy_options::overwrite_existing);
  testsupport::THelperProcess Child(Helper, Args);
  const std::string Report = Child.ReadLine(60000);
  Child.Wait();
  return Report;
}

class CatalogueKillPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream Out;
    zevtool::CreateCommand(FBase, toolOptions(), Out);
    TConnection Connection(FBase, "CatalogueBase");
    for (int n = 1; n <= kListedTables; ++n) {
      createIdNomTable(Connection.Session(), tableName(n));
      zev::TABSLocalCursor& Cursor = Connection.Cursor(tableName(n));
      for (int Row = 1; Row <= kRowsPerTable; ++Row) {
        Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
        setId(Cursor, Row);
        setString(Cursor, 1, rowTag(n, Row));
        Cursor.InternalInsert();
        Cursor.InternalPost(true);
        ASSERT_EQ(Cursor.ErrorCode(), 0);
      }
    }
  }

  // After the kill: every table under its own name with its own rows; Changed (the table the
  // step created or dropped) there whole or absent. Answers whether Changed is there.
  bool expectEveryTableWhole(int Changed, const std::string& Report) {
    SCOPED_TRACE("kill point: " + Report);
    TConnection Connection(FCase, "CatalogueCheck");
    EXPECT_FALSE(Connection.Session().RepairNeeded());
    std::vector<AnsiString> Listed;
    Connection.Session().DatabaseData().GetTablesList(Listed);
    const std::set<std::string> Tables(Listed.begin(), Listed.end());
    EXPECT_EQ(Tables.size(), Listed.size()) << "a name is listed twice";
    std::set<std::string> Known;
    for (int n = 1; n <= std::max(kListedTables, Changed); ++n) {
      const std::string Name = tableName(n);
      Known.insert(Name);
      if (!Tables.count(Name)) {
        EXPECT_EQ(n, Changed) << Name << " is gone";
        continue;
      }
      std::vector<std::string> Rows;
      EXPECT_NO_THROW(Rows = rowsOf(Connection, Name)) << Name;
      EXPECT_EQ(Rows, n > kListedTables ? std::vector<std::string>{} : expectedRows(n)) << Name;
    }
    for (const std::string& Name : Tables) EXPECT_TRUE(Known.count(Name)) << Name;
    const TCheckResult Check = checkFile(FCase);
    EXPECT_TRUE(Check.Other.empty()) << Check.Text;
    return Tables.count(tableName(Changed)) > 0;
  }

  // Kills the step at each of its writes in turn; answers the number of writes it has.
  int killAtEachWrite(const std::string& Step, int Changed) {
    int Writes = 0, Kept = 0, Gone = 0;
    for (;; ++Writes) {
      const std::string Report =
          runKilled(FBase, FCase, "catalogue_kill_point", {FCase, Step, std::to_string(Writes)});
      EXPECT_TRUE(Report == "committed" || Report.rfind("before ", 0) == 0) << Report;
      const bool There = expectEveryTableWhole(Changed, Report);
      if (Report == "committed") {
        EXPECT_EQ(There, Step == "create");
        break;
      }
      (There ? Kept : Gone) += 1;
      if (HasFailure() || Writes > 1000) break;
    }
    std::cout << "[ figures  ] " << Step << " " << tableName(Changed) << ": " << Writes
              << " writes; killed before each, " << tableName(Changed) << " was there after "
              << Kept << " and absent after " << Gone << "\n";
    return Writes;
  }

  testsupport::TTempDir FDir;
  const std::string FBase = FDir.File("base.abs"), FCase = FDir.File("case.abs");
};

TEST_F(CatalogueKillPointTest, ATableCreationThatGrowsTheListLosesNoTable) {
  EXPECT_GT(killAtEachWrite("create", kListedTables + 1), 0);
}

TEST_F(CatalogueKillPointTest, ADropThatMovesEveryLaterEntryLosesOrSwapsNoOtherTable) {
  EXPECT_GT(killAtEachWrite("drop", kDroppedTable), 0);
}

// The writer's header mark, read from the file.
int writeChangesState(const std::string& Path) {
  const std::string Bytes = testsupport::ReadFile(Path);
  zev::TABSDBHeader Header;
  Header.Load(reinterpret_cast<const uint8_t*>(Bytes.data()));
  return Header.WriteChangesState;
}

class DeadWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createSoakDatabase(FBase);
    TConnection Connection(FBase, "DeadWriterBase");
    zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[kMatiere]);
    for (int32_t Id = 1; Id <= 400; ++Id) {
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Id);
      fillRow(Cursor, kMatiere, "r" + std::to_string(Id));
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      ASSERT_EQ(Cursor.ErrorCode(), 0);
    }
  }

  testsupport::TTempDir FDir;
  const std::string FBase = FDir.File("base.abs"), FCase = FDir.File("case.abs");
};

// Without the rollback journal (durability off; with it, the next connection rolls the cut
// commit back: CommitKillPointTest), a process connected before the writer died: its commit
// after the death is refused while the
// mark is there, at the page it asks for or, in a transaction, at the commit, which it can then
// roll back (a commit before the writer's first write meets no mark and goes through), and
// after the repair that the next opening asks for, the table holds its rows as before or as
// after the cut commit, and the file passes the check.
TEST_F(DeadWriterTest, AnotherProcessKeepsTheMarkAndTakesNoFreedPage) {
  int Refused = 0, Accepted = 0;
  for (int Write = 0;; ++Write) {
    std::filesystem::copy_file(FBase, FCase, std::filesystem::copy_options::overwrite_existing);
    std::string Report;
    bool Marked = false;
    {
      TConnection Survivor(FCase, "Survivor", true, 300, 100000, zev::TABSDurability::Off);
      zev::TABSLocalCursor& Unite = Survivor.Cursor(kTableNames[2]);
      Unite.InternalFirst();
      testsupport::THelperProcess Writer("dead_writer_commit", {FCase, std::to_string(Write)});
      Report = Writer.ReadLine(60000);
      Writer.Wait();
      if (Report == "committed") break;
      SCOPED_TRACE("kill point: " + Report);
      Marked = writeChangesState(FCase) != zev::kWriteChangesDone;
      Unite.InternalInitRecord(Unite.CurrentRecordBuffer(), true);
      setId(Unite, 900 + Write);
      fillRow(Unite, 2, "survivor");
      Unite.InternalInsert();
      bool Posted = false;
      std::string Refusal;
      try {
        Unite.InternalPost(true);
        Posted = Unite.ErrorCode() == 0;
        Refusal = Unite.ErrorMessage();
      } catch (const EABSException& E) {
        Refusal = E.Message();
      }
      EXPECT_EQ(Posted, !Marked) << Refusal;
      if (Marked) {
        EXPECT_NE(Refusal.find("needs repair"), std::string::npos) << Refusal;
      }
      if (Marked) {
        // In a transaction, a change that takes no new page is refused at the commit, and the
        // transaction can still be rolled back.
        zev::TABSLocalCursor& Matiere = Survivor.Cursor(kTableNames[kMatiere]);
        Survivor.Session().StartTransaction();
        ASSERT_TRUE(findRow(Matiere, 350));
        Matiere.InternalEdit();
        fillRow(Matiere, kMatiere, "changed");
        Matiere.InternalPost(false);
        EXPECT_EQ(Matiere.ErrorCode(), 0);
        try {
          Survivor.Session().Commit();
          ADD_FAILURE() << "the commit went through";
        } catch (const EABSException& E) {
          EXPECT_EQ(E.NativeError(), 30458) << E.Message();
        }
        EXPECT_NO_THROW(Survivor.Session().Rollback());
      }
      // The mark stays for the repair.
      EXPECT_EQ(writeChangesState(FCase) != zev::kWriteChangesDone, Marked);
      (Marked ? Refused : Accepted) += 1;
    }
    SCOPED_TRACE("kill point: " + Report);
    if (Marked) {
      // The tool's loading is a commit like any other.
      const std::string Csv = FDir.File("unite.csv");
      testsupport::WriteFile(Csv, "Id,Nom\n999,tool\n");
      std::ostringstream Out;
      std::string Said;
      try {
        EXPECT_NE(zevtool::LoadCommand(FCase, "UNITE", Csv, toolOptions(), Out), 0);
        Said = Out.str();
      } catch (const zev::Exception& E) {
        Said = E.Message();
      }
      EXPECT_NE(Said.find("needs repair"), std::string::npos) << Said;
    }
    TConnection Reopened(FCase, "Reopened");
    EXPECT_EQ(Reopened.RepairsAsked() > 0, Marked);
    const TTableImage Image = readTable(Reopened.Cursor(kTableNames[kMatiere]), kMatiere);
    // Each row whole; the rows the commit did not touch all there (a kill before a write
    // tears no page).
    EXPECT_EQ(Image.Duplicates + Image.Mismatches, 0);
    for (const auto& [Id, Digest] : Image.Rows)
      EXPECT_EQ(Digest, "r" + std::to_string(Id)) << "row " << Id;
    for (int32_t Id = 301; Id <= 400; ++Id) EXPECT_TRUE(Image.Rows.count(Id)) << "row " << Id;
    const TCheckResult Check = checkFile(FCase);
    EXPECT_TRUE(Check.Other.empty()) << Check.Text;
    if (HasFailure() || Write > 1000) break;
  }
  std::cout << "[ figures  ] writer killed inside its commit: " << Refused
            << " kill points left the mark and the other process's commit was refused, " << Accepted
            << " came before the mark\n";
  EXPECT_GT(Refused, 0);
}

}  // namespace
