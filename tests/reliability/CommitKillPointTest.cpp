// A writer process killed at each write of one commit, one kill point per run, on a copy of the
// same file: before the write, and, for a page write, in its middle where the system's pages
// meet (what the system leaves when a kill lands while it copies the write: the head of the
// page new, the tail old). The commit updates rows spread over the table, deletes rows (one
// whole record page among them, which the commit frees), inserts rows onto the last record page
// and onto new ones, and splits index pages.
//
// After each kill the file is opened and must pass the tool's check (leaked pages apart). With
// the rollback journal (durability normal) the opening rolls the cut commit back: every row is
// as before the commit, or, once the commit's last write is done, as after it; nothing asks for
// repair and no page is lost, torn or not. Without it (durability off) pages are written in
// place: the file is repaired when its header shows the commit cut, a commit cut inside its page
// writes may leave some of its rows old and some new, but never a row of neither, and a row the
// commit did not touch is lost only when it lived on the page whose write the kill cut in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/components/ZEVTableComponent.h"
#include "engine/os/ZEVOSFileProbe.h"
#include "tests/reliability/KillAtWrite.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"
#include "tools/ZevToolMaintenance.h"

using namespace zev;

namespace {

using namespace reliability;

constexpr int kEntreprise = 0;
constexpr int32_t kBaseRows = 300;
constexpr int32_t kFirstNewId = 1001, kNewRows = 150;
constexpr int32_t kDeletedFrom = 101, kDeletedTo = 160;
constexpr int kUpdateEvery = 25;

using TRows = std::map<int32_t, std::string>;

TRows rowsBefore() {
  TRows Rows;
  for (int32_t Id = 1; Id <= kBaseRows; ++Id) Rows[Id] = "r" + std::to_string(Id);
  return Rows;
}

bool deleted(int32_t Id) { return Id == 7 || (Id >= kDeletedFrom && Id <= kDeletedTo); }

// The commit: every kUpdateEvery-th row gets a new value, the deleted rows go, the new rows come.
TRows rowsAfter() {
  TRows Rows;
  for (const auto& [Id, Tag] : rowsBefore()) {
    if (deleted(Id)) continue;
    Rows[Id] = Id % kUpdateEvery == 0 ? "u" + std::to_string(Id) : Tag;
  }
  for (int32_t Id = kFirstNewId; Id < kFirstNewId + kNewRows; ++Id)
    Rows[Id] = "n" + std::to_string(Id);
  return Rows;
}

// --- The writer -----------------------------------------------------------------------------

void check(zev::TABSLocalCursor& Cursor) {
  if (Cursor.ErrorCode() != 0)
    throw std::runtime_error("row operation failed: " + std::to_string(Cursor.ErrorCode()));
}

void goTo(zev::TABSLocalCursor& Cursor, int32_t Id) {
  if (!findRow(Cursor, Id)) throw std::runtime_error("no row " + std::to_string(Id));
}

// Args: path, write number, "before" or "torn", durability. Makes the commit's changes, then commits with
// the kill armed; answers "committed" when the commit had fewer writes.
TEST_HELPER(commit_kill_point) {
  TConnection Connection(Args.at(0), "KillPoint", true, 300, 100000,
                         *zev::DurabilityFromText(Args.at(3)));
  zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[kEntreprise]);
  Connection.Session().StartTransaction();
  for (int32_t Id = kUpdateEvery; Id <= kBaseRows; Id += kUpdateEvery) {
    if (deleted(Id)) continue;
    goTo(Cursor, Id);
    Cursor.InternalEdit();
    check(Cursor);
    fillRow(Cursor, kEntreprise, "u" + std::to_string(Id));
    Cursor.InternalPost(false);
    check(Cursor);
  }
  for (int32_t Id = 1; Id <= kBaseRows; ++Id) {
    if (!deleted(Id)) continue;
    goTo(Cursor, Id);
    Cursor.InternalDelete();
    check(Cursor);
  }
  for (int32_t Id = kFirstNewId; Id < kFirstNewId + kNewRows; ++Id) {
    Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
    setId(Cursor, Id);
    fillRow(Cursor, kEntreprise, "n" + std::to_string(Id));
    Cursor.InternalInsert();
    Cursor.InternalPost(true);
    check(Cursor);
  }
  const zev::TABSDiskPageManager& Pages = *Connection.Session().DatabaseData().DiskPageManager();
  TKillAtWrite Kill(Args.at(0), std::stoi(Args.at(1)), Args.at(2) == "torn",
                    Pages.OffsetToFirstPage(), Pages.PageSize());
  zev::SetOSFaultInjector(&Kill);
  Connection.Session().Commit();
  zev::SetOSFaultInjector(nullptr);
  testsupport::Signal("committed");
  return 0;
}

// --- The test -------------------------------------------------------------------------------

// Id -> record page of every row of the table.
std::map<int32_t, int32_t> rowPages(zev::TABSLocalCursor& Cursor) {
  std::map<int32_t, int32_t> Pages;
  Cursor.SetIndexName("idxPrimaryKey");
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK)
    Pages[getId(Cursor)] = Cursor.CurrentRecordID().PageNo;
  return Pages;
}

struct TOutcome {
  int Cases = 0, Torn = 0, Repaired = 0, Before = 0, After = 0, Mixed = 0, TornLosses = 0;
};

class CommitKillPointTest : public ::testing::TestWithParam<zev::TABSDurability> {
 protected:
  bool journaled() const { return GetParam() != zev::TABSDurability::Off; }

  void SetUp() override {
    createSoakDatabase(FBase);
    TConnection Connection(FBase, "KillPointBase");
    zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[kEntreprise]);
    for (const auto& [Id, Tag] : FBefore) {
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Id);
      fillRow(Cursor, kEntreprise, Tag);
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      ASSERT_EQ(Cursor.ErrorCode(), 0);
    }
    FPageOf = rowPages(Cursor);
  }

  // The rows of the table after opening the file (repairing it when asked); false when the
  // opening met a torn page it needs.
  bool reopen(TTableImage& Image, bool& Repaired, std::string& Failure) {
    try {
      TConnection Connection(FCase, "KillPointCheck");
      Repaired = Connection.RepairsAsked() > 0;
      EXPECT_FALSE(Connection.Session().RepairNeeded());
      Image = readTable(Connection.Cursor(kTableNames[kEntreprise]), kEntreprise);
      return true;
    } catch (const EABSException& E) {
      if (E.NativeError() != 30446) throw;
      Failure = E.Message();
      return false;
    }
  }

  // Runs one kill point; false once the commit had no such write.
  bool runCase(int Write, bool Torn) {
    std::filesystem::copy_file(FBase, FCase, std::filesystem::copy_options::overwrite_existing);
    // With the journal, a connection opened before the writer reads the rows after its death.
    std::unique_ptr<TConnection> Watcher;
    if (journaled()) {
      Watcher = std::make_unique<TConnection>(FCase, "KillPointWatcher", true, 300, 100000,
                                              GetParam());
      EXPECT_EQ(readTable(Watcher->Cursor(kTableNames[kEntreprise]), kEntreprise).Rows, FBefore);
      Watcher->CloseCursors();
    }
    std::string Report;
    {
      testsupport::THelperProcess Child("commit_kill_point",
                                        {FCase, std::to_string(Write), Torn ? "torn" : "before",
                                         zev::DurabilityText(GetParam())});
      Report = Child.ReadLine(60000);
      Child.Wait();
    }
    if (Report.rfind("untearable", 0) == 0) return true;
    const bool Committed = Report == "committed";
    SCOPED_TRACE("kill point: " + Report);
    EXPECT_TRUE(Committed || Report.rfind("before ", 0) == 0 || Report.rfind("torn ", 0) == 0);
    ++FOutcome.Cases;
    FOutcome.Torn += Torn;
    if (Watcher) {
      const TRows Seen = readTable(Watcher->Cursor(kTableNames[kEntreprise]), kEntreprise).Rows;
      EXPECT_TRUE(Seen == FBefore || Seen == FAfter) << "the connection opened before reads "
                                                     << Seen.size() << " rows";
      Watcher.reset();
    }
    const std::vector<int32_t> TornPages = tornPages(FCase);
    EXPECT_TRUE(Torn || TornPages.empty());
    TTableImage Image;
    bool Repaired = false;
    std::string Failure;
    if (!reopen(Image, Repaired, Failure)) {
      EXPECT_TRUE(Torn && !journaled()) << Failure;
      std::cout << "[ figures  ] " << Report
                << ": the opening cannot read the torn page: " << Failure << "\n";
      return !Committed;
    }
    FOutcome.Repaired += Repaired;
    expectRowsWhole(Image, TornPages);
    if (Committed) {
      EXPECT_EQ(Image.Rows, FAfter);
      EXPECT_FALSE(Repaired);
    }
    EXPECT_FALSE(Repaired && journaled());
    // Without a repair the header showed no commit under way: all or nothing.
    if (!Repaired) {
      EXPECT_TRUE(Image.Rows == FBefore || Image.Rows == FAfter);
    }
    FOutcome.Before += Image.Rows == FBefore;
    FOutcome.After += Image.Rows == FAfter;
    FOutcome.Mixed += Image.Rows != FBefore && Image.Rows != FAfter;
    const TCheckResult Check = checkFile(FCase);
    EXPECT_TRUE(Check.Other.empty()) << Check.Text;
    return !Committed;
  }

  // Each row as before or after the commit, and every row the commit did not touch there,
  // unless it lived on the page whose write the kill cut in two.
  void expectRowsWhole(const TTableImage& Image, const std::vector<int32_t>& TornPages) {
    EXPECT_EQ(Image.Duplicates + Image.Mismatches, 0);
    for (const auto& [Id, Digest] : Image.Rows) {
      const auto Old = FBefore.find(Id), New = FAfter.find(Id);
      const bool Whole = (Old != FBefore.end() && Digest == Old->second) ||
                         (New != FAfter.end() && Digest == New->second);
      EXPECT_TRUE(Whole) << "row " << Id << " reads " << oneWord(Digest);
    }
    const std::set<int32_t> Torn(TornPages.begin(), TornPages.end());
    bool Lost = false;
    for (const auto& [Id, Tag] : FBefore) {
      const auto New = FAfter.find(Id);
      if (New == FAfter.end() || New->second != Tag || Image.Rows.count(Id)) continue;
      Lost = true;
      EXPECT_TRUE(Torn.count(FPageOf.at(Id)) && !journaled())
          << "untouched row " << Id << " is lost";
    }
    FOutcome.TornLosses += Lost;
  }

  testsupport::TTempDir FDir;
  const std::string FBase = FDir.File("base.abs"), FCase = FDir.File("case.abs");
  const TRows FBefore = rowsBefore(), FAfter = rowsAfter();
  std::map<int32_t, int32_t> FPageOf;
  TOutcome FOutcome;
};

TEST_P(CommitKillPointTest, EachRowIsWholeAfterAKillAtAnyWriteOfTheCommit) {
  // The commit frees a whole record page: no row of some page survives it.
  std::map<int32_t, int> Kept;
  for (const auto& [Id, Page] : FPageOf) Kept[Page] += FAfter.count(Id) > 0;
  ASSERT_TRUE(std::any_of(Kept.begin(), Kept.end(), [](const auto& P) { return P.second == 0; }));
  int Writes = 0;
  while (runCase(Writes, false)) {
    runCase(Writes, true);
    ++Writes;
    ASSERT_LT(Writes, 1000) << "the commit does not end";
    if (HasFatalFailure()) return;
  }
  std::cout << "[ figures  ] " << Writes << " writes in the commit, " << FOutcome.Cases
            << " kill points (" << FOutcome.Torn << " inside a write): " << FOutcome.Repaired
            << " repaired, " << FOutcome.Before << " with the rows before, " << FOutcome.After
            << " with the rows after, " << FOutcome.Mixed << " with some rows old and some new, "
            << FOutcome.TornLosses << " lost untouched rows with a torn page\n";
  EXPECT_GT(FOutcome.Torn, 0);
  if (journaled()) {
    EXPECT_EQ(FOutcome.Mixed, 0);
    EXPECT_EQ(FOutcome.Repaired, 0);
  }
}

// A writer killed at its commit's tenth write leaves a hot journal: the tool's check says so
// (without opening the file for writing, so the journal stays), and its repair rolls the commit
// back before it copies the tables, says so in its log and leaves no journal behind.
class HotJournalToolTest : public CommitKillPointTest {};

TEST_P(HotJournalToolTest, TheToolReportsAHotJournalAndItsRepairRollsItBack) {
  std::filesystem::copy_file(FBase, FCase, std::filesystem::copy_options::overwrite_existing);
  {
    testsupport::THelperProcess Child("commit_kill_point",
                                      {FCase, "10", "torn", zev::DurabilityText(GetParam())});
    ASSERT_EQ(Child.ReadLine(60000).rfind("torn 10 ", 0), 0u);
    Child.Wait();
  }
  const std::string Journal = FCase + "-journal";
  const TCheckResult Check = checkFile(FCase);
  ASSERT_EQ(Check.Other.size(), 1u) << Check.Text;
  EXPECT_EQ(Check.Other[0], "the file has a hot journal '" + Journal +
                                "': a commit was interrupted; the next read-write opening, or "
                                "a repair, rolls it back");
  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(FCase, toolOptions(), Out), 0) << Out.str();
  EXPECT_NE(Out.str().find("The commit that was interrupted was rolled back from the journal '" +
                           Journal + "'."),
            std::string::npos)
      << Out.str();
  EXPECT_FALSE(std::filesystem::exists(Journal));
  TTableImage Image;
  bool Repaired = false;
  std::string Failure;
  ASSERT_TRUE(reopen(Image, Repaired, Failure)) << Failure;
  EXPECT_EQ(Image.Rows, FBefore);
  EXPECT_TRUE(checkFile(FCase).Other.empty());
}

INSTANTIATE_TEST_SUITE_P(Durability, CommitKillPointTest,
                         ::testing::Values(zev::TABSDurability::Off,
                                           zev::TABSDurability::Normal),
                         [](const auto& Info) { return std::string(zev::DurabilityText(Info.param)); });

INSTANTIATE_TEST_SUITE_P(Durability, HotJournalToolTest, ::testing::Values(zev::TABSDurability::Normal),
                         [](const auto& Info) { return std::string(zev::DurabilityText(Info.param)); });

}  // namespace
