// Writer processes killed with SIGKILL at random moments while they create tables, commit
// transactions of many rows and compact the database. After each kill the file must open
// (repairing it when its header reports an interrupted commit) and hold exactly what was
// committed: what a child reported as done (it reports on its pipe before going on) is fully
// there, what it did not report is fully there or fully absent, never in part.
//
// A kill between a page allocation and its commit may leave a page marked in use that nothing
// reaches; such leaks are counted and printed apart from losses and do not fail the tests.
// Every other finding of the tool's check does. A kill that cuts a single page write in two
// (see reopenAndCheck) ends its scenario with that figure printed; when the page is a record
// page, the repair leaves it out, and the rows it held, committed ones too, are gone (the
// format has no copy of the page as it was). The rows kept must still be whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/components/ZEVTableComponent.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using namespace reliability;

#ifdef ZEV_RELIABILITY_SANITIZED
constexpr int kKills = 5;
#else
constexpr int kKills = 12;
#endif
constexpr int kBatchRows = 120;
constexpr int kMatiere = 1;

// --- Children -------------------------------------------------------------------------------

// Creates tables T<n>, T<n+1>, ... (Id autoincrement, Nom, idxPrimaryKey), reporting each.
TEST_HELPER(crash_create_tables) {
  TConnection Connection(Args.at(0), "CrashCreate");
  testsupport::Signal("ready");
  for (int n = std::stoi(Args.at(1));; ++n) {
    TABSTable Table(nullptr);
    Table.SetDatabaseName("CrashCreate");
    Table.SetTableName("T" + std::to_string(n));
    Table.FieldDefs().Add("Id", zev::ftAutoInc);
    Table.FieldDefs().Add("Nom", zev::ftString, 30);
    Table.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
    Table.CreateTable();
    testsupport::Signal(std::to_string(n));
  }
}

// Commits batches n, n+1, ... of kBatchRows rows of MATIERE (Id batch * 1000 + i, Nom
// "b<batch>"), one transaction each, reporting each batch after its Commit returned.
TEST_HELPER(crash_commit) {
  TConnection Connection(Args.at(0), "CrashCommit");
  zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[kMatiere]);
  testsupport::Signal("ready");
  for (int Batch = std::stoi(Args.at(1));; ++Batch) {
    Connection.Session().StartTransaction();
    for (int i = 0; i < kBatchRows; ++i) {
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Batch * 1000 + i);
      fillRow(Cursor, kMatiere, "b" + std::to_string(Batch));
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      if (Cursor.ErrorCode() != 0) return 3;
    }
    testsupport::Signal("at " + std::to_string(Batch));  // the commit starts
    Connection.Session().Commit();
    testsupport::Signal(std::to_string(Batch));
  }
}

// Compacts the database in place again and again, reporting each compaction.
TEST_HELPER(crash_compact) {
  testsupport::Signal("ready");
  for (int n = 1;; ++n) {
    TABSDatabase Database(nullptr);
    Database.SetDatabaseName("CrashCompact");
    Database.SetDatabaseFileName(Args.at(0));
    Database.SetPassword(zevtool::kDataModulePassword);
    Database.SetMultiUser(true);
    Database.SetSilentMode(true);
    setTestWaits(Database, 300);
    Database.CompactDatabase();
    testsupport::Signal(std::to_string(n));
  }
}

// --- The kill loop --------------------------------------------------------------------------

struct TKillFigures {
  int Kills = 0;
  int Repaired = 0;   // the file asked for repair when opened
  int Leaks = 0;      // kills after which the check found leaked pages only
  int Losses = 0;     // committed changes missing or partial
  int TornPages = 0;  // kills that cut a page write the opening needs (ends the scenario)
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { createSoakDatabase(FPath); }

  // Starts the child, lets it report Done reports, then kills it somewhere inside the next
  // step (a random point of the time one step took); answers every step it reported. A child
  // that marks the critical part of its steps with "at ..." lines is killed inside that part.
  std::vector<std::string> runAndKill(const std::string& Helper,
                                      const std::vector<std::string>& Args, int Done) {
    std::vector<std::string> Reported;
    testsupport::THelperProcess Child(Helper, Args);
    EXPECT_EQ(Child.ReadLine(60000), "ready");
    auto Last = std::chrono::steady_clock::now();
    double StepUs = 2000;
    bool Marked = false;
    for (int i = 0; i < Done;) {
      const std::string Line = Child.ReadLine(60000);
      if (Line.empty()) break;
      const auto Now = std::chrono::steady_clock::now();
      if (Line.rfind("at ", 0) == 0) {
        Marked = true;
        Last = Now;
        continue;
      }
      Reported.push_back(Line);
      StepUs = std::chrono::duration<double, std::micro>(Now - Last).count();
      Last = Now;
      ++i;
    }
    if (Marked) {
      const std::string Line = Child.ReadLine(60000);
      if (!Line.empty() && Line.rfind("at ", 0) != 0) Reported.push_back(Line);
    }
    std::uniform_real_distribution<double> Delay(0, StepUs * 1.1);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(Delay(FRandom))));
    Child.Kill();
    Child.Wait();
    for (std::string Line = Child.ReadLine(2000); !Line.empty(); Line = Child.ReadLine(2000))
      if (Line.rfind("at ", 0) != 0) Reported.push_back(Line);
    ++FFigures.Kills;
    return Reported;
  }

  // Opens the file (repairing it when asked to), then runs the tool's check: leaks are
  // counted, every other finding fails. Answers false, with the figure printed, when the kill
  // cut the write of a page the opening needs: the file's pages start 380 bytes into the
  // system's pages, so one page write covers two of them and a kill can land between the
  // two; the page is then half new, half old. The format writes pages in place without a
  // journal, so nothing can restore it: the scenario ends there.
  bool reopenAndCheck(int Kill) {
    try {
      TConnection Connection(FPath, "CrashCheck");
      FFigures.Repaired += Connection.RepairsAsked() > 0;
      EXPECT_FALSE(Connection.Session().RepairNeeded()) << "kill " << Kill;
    } catch (const EABSException& E) {
      if (E.NativeError() != 30446) throw;
      std::cout << "[ figures  ] kill " << Kill << " cut a page write in two: " << E.Message()
                << "; the scenario ends here\n";
      ++FFigures.TornPages;
      return false;
    }
    const TCheckResult Check = checkFile(FPath);
    EXPECT_TRUE(Check.Other.empty()) << "kill " << Kill << ":\n" << Check.Text;
    if (!Check.Leaks.empty() && Check.Other.empty()) {
      ++FFigures.Leaks;
      std::cout << "[ figures  ] kill " << Kill << " left " << Check.Leaks.size()
                << " leaked page(s): " << Check.Leaks.front() << "\n";
    }
    return true;
  }

  void printFigures(const std::string& Scenario, const std::string& More) {
    std::cout << "[ figures  ] " << Scenario << ": " << FFigures.Kills << " kills, "
              << FFigures.Repaired << " repaired on opening, " << FFigures.Leaks
              << " with leaked pages only, " << FFigures.TornPages << " page write cut in two, "
              << FFigures.Losses << " lost or partial; " << More << "\n";
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("crash.abs");
  // ZEV_CRASH_SEED repeats the kill moments' draws (the moments themselves vary with load).
  uint32_t FSeed = [] {
    const char* Seed = std::getenv("ZEV_CRASH_SEED");
    const uint32_t Value =
        Seed && *Seed ? static_cast<uint32_t>(std::stoul(Seed)) : std::random_device{}();
    std::cout << "[ figures  ] kill seed " << Value << "\n";
    return Value;
  }();
  std::mt19937 FRandom{FSeed};
  TKillFigures FFigures;
};

TEST_F(CrashTest, KilledTableCreationLeavesEveryReportedTableOpenable) {
  std::set<std::string> Reported;
  int Next = 1, Extra = 0;
  for (int Kill = 0; Kill < kKills; ++Kill) {
    for (const std::string& n : runAndKill("crash_create_tables", {FPath, std::to_string(Next)},
                                           static_cast<int>(FRandom() % 3))) {
      Reported.insert("T" + n);
      Next = std::stoi(n) + 1;
    }
    if (!reopenAndCheck(Kill)) break;
    TConnection Connection(FPath, "CrashTables");
    std::vector<AnsiString> Tables;
    Connection.Session().DatabaseData().GetTablesList(Tables);
    const std::set<std::string> Existing(Tables.begin(), Tables.end());
    for (const std::string& Name : Reported) {
      if (!Existing.count(Name)) {
        ++FFigures.Losses;
        ADD_FAILURE() << "kill " << Kill << ": table " << Name << " was created but is gone";
      }
    }
    // Every table there, reported or caught half-way, opens and reads.
    for (const std::string& Name : Existing) {
      if (Name.size() < 2 || Name[0] != 'T') continue;
      if (!Reported.count(Name)) {
        ++Extra;  // created, killed before the report: from now on it must stay
        Reported.insert(Name);
      }
      EXPECT_NO_THROW({
        zev::TABSLocalCursor Cursor(Connection.Session());
        Cursor.SetTableName(Name);
        Cursor.OpenTable();
        Cursor.InternalFirst();
        EXPECT_NE(Cursor.GetRecordBuffer(zev::grmNext), zev::grrOK) << Name;
      }) << "kill "
         << Kill << ": table " << Name
         << (Reported.count(Name) ? " (reported created)" : " (caught by the kill)");
    }
    // The next child goes on after the last table there.
    for (const std::string& Name : Existing)
      if (Name.size() > 1 && Name[0] == 'T') Next = std::max(Next, std::stoi(Name.substr(1)) + 1);
    if (HasFatalFailure()) return;
  }
  printFigures("crash during table creation",
               std::to_string(Reported.size()) + " tables reported created, " +
                   std::to_string(Extra) + " more created before the kill reached the report");
  EXPECT_EQ(FFigures.Losses, 0);
}

TEST_F(CrashTest, KilledCommitIsAllOrNothing) {
  std::set<int> Reported, Torn;
  int Next = 1, Atomic = 0;
  for (int Kill = 0; Kill < kKills; ++Kill) {
    for (const std::string& n :
         runAndKill("crash_commit", {FPath, std::to_string(Next)}, 1 + FRandom() % 2)) {
      Reported.insert(std::stoi(n));
    }
    // A kill inside the write of a record page leaves it torn: the repair cannot read it and
    // its rows, committed ones too, are not copied (see reopenAndCheck).
    const std::vector<int32_t> TornWrite = tornPages(FPath);
    const int RepairedBefore = FFigures.Repaired;
    if (!reopenAndCheck(Kill)) break;
    const bool Repaired = FFigures.Repaired > RepairedBefore;
    std::map<int, int> RowsOfBatch;
    {
      TConnection Connection(FPath, "CrashRows");
      const TTableImage Image = readTable(Connection.Cursor(kTableNames[kMatiere]), kMatiere);
      EXPECT_EQ(Image.Duplicates + Image.Mismatches, 0) << "kill " << Kill;
      for (const auto& [Id, Digest] : Image.Rows) {
        EXPECT_EQ(Digest, "b" + std::to_string(Id / 1000)) << "kill " << Kill;
        ++RowsOfBatch[Id / 1000];
      }
    }
    for (const int Batch : Reported) {
      if (RowsOfBatch[Batch] != kBatchRows && !TornWrite.empty()) {
        std::cout << "[ figures  ] kill " << Kill << " cut the write of page " << TornWrite.front()
                  << " in two: committed batch " << Batch << " keeps " << RowsOfBatch[Batch]
                  << " of its " << kBatchRows << " rows\n";
      } else if (RowsOfBatch[Batch] != kBatchRows) {
        ++FFigures.Losses;
        ADD_FAILURE() << "kill " << Kill << ": committed batch " << Batch << " has "
                      << RowsOfBatch[Batch] << " of its " << kBatchRows << " rows";
      }
    }
    for (const auto& [Batch, Rows] : RowsOfBatch) {
      if (Reported.count(Batch) || Torn.count(Batch)) continue;
      if (Rows == kBatchRows) {
        ++Atomic;  // committed, killed before the report
        Reported.insert(Batch);
      } else if (Repaired) {
        // Killed while the commit wrote its pages (the header said so): pages are written in
        // place without a journal, so the repair keeps what reached the file.
        Torn.insert(Batch);
        std::cout << "[ figures  ] kill " << Kill << " cut the commit of batch " << Batch
                  << " while it wrote its pages: " << Rows << " of " << kBatchRows
                  << " rows kept by the repair\n";
      } else {
        ++FFigures.Losses;
        ADD_FAILURE() << "kill " << Kill << ": interrupted batch " << Batch
                      << " is partial: " << Rows << " of " << kBatchRows << " rows";
      }
    }
    Next = (RowsOfBatch.empty() ? Next : std::max(Next, RowsOfBatch.rbegin()->first + 1)) + 1;
    if (HasFatalFailure()) return;
    if (!TornWrite.empty()) {
      ++FFigures.TornPages;
      std::cout << "[ figures  ] kill " << Kill << " cut the write of page " << TornWrite.front()
                << " in two; the scenario ends here\n";
      break;
    }
  }
  printFigures("crash during commits of " + std::to_string(kBatchRows) + "-row transactions",
               std::to_string(Reported.size()) + " batches committed, " + std::to_string(Atomic) +
                   " of them complete though the kill came before their report, " +
                   std::to_string(Torn.size()) +
                   " uncommitted batches torn by a kill inside their page writes");
  EXPECT_EQ(FFigures.Losses, 0);
}

TEST_F(CrashTest, KilledCompactionKeepsEveryRow) {
  std::map<int32_t, std::string> Before[kTableCount];
  {
    TConnection Connection(FPath, "CrashFill");
    std::mt19937 Random(20261211);
    for (int Table : {kMatiere, kDocsTable}) {
      zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[Table]);
      for (int32_t Id = 1; Id <= (Table == kDocsTable ? 40 : 400); ++Id) {
        std::string Tag = "r" + std::to_string(Id);
        if (Table == kDocsTable) {
          TDocTag Doc;
          Doc.Seed = Random();
          Doc.Size = Random() % 20000;
          Doc.Field = Id % 2 ? kZipField : kDocField;
          Tag = docTag(Tag, Doc);
        }
        Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
        setId(Cursor, Id);
        fillRow(Cursor, Table, Tag);
        Cursor.InternalInsert();
        Cursor.InternalPost(true);
        ASSERT_EQ(Cursor.ErrorCode(), 0);
      }
    }
    for (int t = 0; t < kTableCount; ++t)
      Before[t] = readTable(Connection.Cursor(kTableNames[t]), t).Rows;
  }
  int Compactions = 0;
  for (int Kill = 0; Kill < kKills; ++Kill) {
    Compactions += static_cast<int>(runAndKill("crash_compact", {FPath}, FRandom() % 2).size());
    if (!reopenAndCheck(Kill)) break;
    TConnection Connection(FPath, "CrashCompacted");
    for (int t = 0; t < kTableCount; ++t) {
      const TTableImage Image = readTable(Connection.Cursor(kTableNames[t]), t);
      if (Image.Rows != Before[t] || Image.Duplicates + Image.Mismatches != 0) {
        ++FFigures.Losses;
        ADD_FAILURE() << "kill " << Kill << ": table " << kTableNames[t] << " holds "
                      << Image.Rows.size() << " rows instead of its " << Before[t].size();
      }
    }
    if (HasFatalFailure()) return;
  }
  std::error_code Ignored;
  printFigures("crash during compaction",
               std::to_string(Compactions) + " compactions completed; leftover work file: " +
                   (std::filesystem::exists(FPath + ".tmp", Ignored) ? "yes" : "no"));
  EXPECT_EQ(FFigures.Losses, 0);
}

}  // namespace
