// Differential test: random operations from a seed run on the engine's table components and on
// SQLite (DifferentialModel.h, DifferentialDriver.h); the first difference fails the test with
// the seed, the operation's number and the run shrunk by delta debugging to the operations
// that still show it, each replayed on a fresh file.
//
// Environment: ZEV_DIFF_SEED=<n> repeats one seed; ZEV_DIFF_OPS=<n> sets the operations per
// seed; ZEV_DIFF=long runs many seeds, longer; ZEV_DIFF_SWITCHES selects the operation kinds and
// behaviours ("all", a number, or "+Name-Name..." from the defaults; the log names them);
// ZEV_DIFF_TRACE=1 prints every operation of each run with what it did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/components/ZEVTableComponent.h"
#include "tests/reliability/DifferentialDriver.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using zev::EABSEngineError;
using zev::EABSException;
using zev::TABSDatabase;
using zev::TABSTable;

namespace {

using namespace differential;

// --- The child process ------------------------------------------------------------------------

// Sets the dataset's row (in insert or edit mode) to Row, its Id too when WithId, and posts it;
// a failure cancels the edit.
void postRow(TABSTable& Table, const TRow& Row, bool WithId) {
  try {
    const std::vector<zev::TField*> Fields = Table.Fields();
    if (WithId) Fields[0]->SetAsInteger(Row.Id);
    Fields[1]->SetAsString(AnsiFromUtf8(Row.Nom));
    Fields[2]->SetAsString(AnsiFromUtf8(Row.Ville));
    Fields[3]->SetAsInteger(Row.Num);
    Table.Post();
  } catch (...) {
    Table.Cancel();
    throw;
  }
}

// Opens the file given (with the password given after it, if any) and reads every row, says "ready <rows>", then answers commands:
// "walk <index>" with "rows <encoded rows>" in that index's order; "insert <encoded row>",
// "edit <encoded row>" (the row of that Id), "delete <Id>" and "refill <encoded rows>" (every
// row deleted, then those inserted) with "ok" or "error <error>"; "quit" with "bye". The database stays open throughout; the table is
// opened for each command and closed after it, so that the other process may change its
// structure in between. Fields are taken by position (the other process renames one).
TEST_HELPER(differential_child) {
  TABSDatabase Database(nullptr);
  Database.SetDatabaseName("DiffChild");
  Database.SetDatabaseFileName(Args.at(0));
  Database.SetMultiUser(true);
  if (Args.size() > 1) Database.SetPassword(Args[1]);
  reliability::setTestWaits(Database, 50, 20000);
  try {
    Database.Open();
  } catch (const std::exception& E) {
    testsupport::Signal(std::string("error ") + E.what());
    return 1;
  }
  TABSTable Table(nullptr);
  Table.SetDatabaseName("DiffChild");
  Table.SetTableName("Sites");
  Table.SetIndexName("idxPrimaryKey");
  auto rows = [&] {
    std::vector<TRow> Rows;
    for (Table.First(); !Table.Eof(); Table.Next()) {
      const std::vector<zev::TField*> Fields = Table.Fields();
      Rows.push_back({Fields[0]->AsInteger(), Utf8FromAnsi(Fields[1]->AsString()),
                      Utf8FromAnsi(Fields[2]->AsString()), Fields[3]->AsInteger()});
    }
    return Rows;
  };
  Table.Open();
  testsupport::Signal("ready " + std::to_string(rows().size()));
  Table.Close();
  for (std::string Command = testsupport::WaitCommand(); !Command.empty();
       Command = testsupport::WaitCommand()) {
    std::string Answer;
    try {
      Table.SetIndexName("idxPrimaryKey");
      if (Command.rfind("walk ", 0) == 0) {
        Table.SetIndexName(Command.substr(5));
        Table.Open();
        Answer = "rows " + EncodeRows(rows());
      } else if (Command.rfind("insert ", 0) == 0) {
        const std::vector<TRow> Rows = DecodeRows(Command.substr(7));
        Table.Open();
        Table.Append();
        postRow(Table, Rows.at(0), true);
        Answer = "ok";
      } else if (Command.rfind("edit ", 0) == 0 || Command.rfind("delete ", 0) == 0) {
        const bool Edit = Command[0] == 'e';
        const std::vector<TRow> Rows = DecodeRows(Command.substr(5));
        const int32_t Id = Edit ? Rows.at(0).Id : std::atoi(Command.c_str() + 7);
        Table.Open();
        if (!Table.FindKey({std::to_string(Id)})) throw std::runtime_error("row not found");
        if (Edit) {
          Table.Edit();
          postRow(Table, Rows.at(0), false);
        } else {
          Table.Delete();
        }
        Answer = "ok";
      } else if (Command.rfind("refill ", 0) == 0) {
        Table.Open();
        while (!Table.IsEmpty()) {
          Table.First();
          Table.Delete();
        }
        for (const TRow& Row : DecodeRows(Command.substr(7))) {
          Table.Append();
          const std::vector<zev::TField*> Fields = Table.Fields();
          Fields[0]->SetAsInteger(Row.Id);
          Fields[1]->SetAsString(AnsiFromUtf8(Row.Nom));
          Fields[2]->SetAsString(AnsiFromUtf8(Row.Ville));
          Fields[3]->SetAsInteger(Row.Num);
          Table.Post();
        }
        Answer = "ok";
      } else {
        break;
      }
    } catch (const EABSEngineError& E) {
      Answer = "error EABSEngineError " + std::to_string(E.ErrorCode()) + ": " + E.Message();
    } catch (const EABSException& E) {
      Answer = "error EABSException " + std::to_string(E.NativeError()) + ": " + E.Message();
    } catch (const std::exception& E) {
      Answer = std::string("error ") + E.what();
    }
    try {
      Table.Close();
    } catch (const std::exception& E) {
      Answer += std::string(" (closing: ") + E.what() + ")";
    }
    for (char& C : Answer)
      if (C == '\n') C = ' ';
    testsupport::Signal(Answer);
  }
  Table.Close();
  Database.Close();
  testsupport::Signal("bye");
  return 0;
}

// --- Shrinking --------------------------------------------------------------------------------

// Delta debugging (ddmin): the smallest list found, removing chunks of halving size, that
// Fails still holds for. Tries at most Budget runs.
std::vector<TOp> shrink(std::vector<TOp> Ops, const std::function<bool(const std::vector<TOp>&)>& Fails,
                        int Budget) {
  size_t Chunks = 2;
  while (Ops.size() >= 2 && Budget > 0) {
    const size_t Size = (Ops.size() + Chunks - 1) / Chunks;
    bool Reduced = false;
    for (size_t Start = 0; Start < Ops.size() && Budget > 0; Start += Size) {
      std::vector<TOp> Rest(Ops.begin(), Ops.begin() + static_cast<std::ptrdiff_t>(Start));
      Rest.insert(Rest.end(), Ops.begin() + static_cast<std::ptrdiff_t>(std::min(Start + Size, Ops.size())),
                  Ops.end());
      --Budget;
      if (Fails(Rest)) {
        Ops = std::move(Rest);
        Chunks = std::max<size_t>(Chunks - 1, 2);
        Reduced = true;
        break;
      }
    }
    if (!Reduced) {
      if (Chunks >= Ops.size()) break;
      Chunks = std::min(Chunks * 2, Ops.size());
    }
  }
  return Ops;
}

struct TRunResult {
  std::optional<TFailure> Failure;
  std::vector<std::string> Notes;
};

TRunResult runOnce(const std::vector<TOp>& Ops, TSwitches Switches) {
  testsupport::TTempDir Dir;
  TDriver Driver(Dir.File("differential.abs"), Switches);
  TRunResult Result;
  Result.Failure = Driver.Run(Ops);
  Result.Notes = Driver.Notes();
  return Result;
}

std::string trace(const std::vector<TOp>& Ops, const TRunResult& Run) {
  std::ostringstream Out;
  for (size_t i = 0; i < Ops.size(); ++i) {
    Out << "  #" << i << " " << Ops[i].Describe();
    if (i < Run.Notes.size()) Out << "    -> " << Run.Notes[i];
    if (Run.Failure && Run.Failure->OpIndex == static_cast<int>(i)) Out << "    -> FAILS";
    Out << "\n";
  }
  if (Run.Failure)
    Out << "  failure [" << Run.Failure->Kind << "] at #" << Run.Failure->OpIndex << ": "
        << Run.Failure->What << "\n";
  return Out.str();
}

// Runs a seed; on a failure, the report with the shrunk trace.
std::optional<std::string> runSeed(uint64_t Seed, int OpCount, TSwitches Switches) {
  const std::vector<TOp> Ops = GenerateOps(Seed, OpCount, Switches);
  const TRunResult First = runOnce(Ops, Switches);
  if (reliability::envInt("ZEV_DIFF_TRACE", 0)) std::cout << trace(Ops, First);
  if (!First.Failure) return std::nullopt;
  const TFailure Failure = *First.Failure;
  std::vector<TOp> Prefix(Ops.begin(), Ops.begin() + std::max(0, Failure.OpIndex + 1));
  const auto Start = std::chrono::steady_clock::now();
  const std::vector<TOp> Small = shrink(
      Prefix,
      [&](const std::vector<TOp>& Candidate) {
        if (std::chrono::steady_clock::now() - Start > std::chrono::seconds(120)) return false;
        const TRunResult Run = runOnce(Candidate, Switches);
        return Run.Failure && Run.Failure->Kind == Failure.Kind;
      },
      400);
  std::ostringstream Out;
  Out << "seed " << Seed << " (ZEV_DIFF_SEED=" << Seed << " ZEV_DIFF_OPS=" << OpCount
      << " ZEV_DIFF_SWITCHES=0x" << std::hex << Switches << std::dec << "): operation #"
      << Failure.OpIndex << " " << (Failure.OpIndex >= 0 && Failure.OpIndex < static_cast<int>(Ops.size())
                                        ? Ops[static_cast<size_t>(Failure.OpIndex)].Describe()
                                        : std::string("(creating the file)"))
      << "\n  [" << Failure.Kind << "] " << Failure.What << "\nshrunk to " << Small.size()
      << " operations:\n"
      << trace(Small, runOnce(Small, Switches));
  return Out.str();
}

// --- Tests ------------------------------------------------------------------------------------

TEST(DifferentialTest, ShrinkingKeepsTheOperationsTheFailureNeeds) {
  std::vector<TOp> Ops(40);
  for (size_t i = 0; i < Ops.size(); ++i) Ops[i].Id = static_cast<int32_t>(i);
  // Fails when operations 7 and 31 are both there, 7 before 31.
  const auto Fails = [](const std::vector<TOp>& Candidate) {
    bool Seven = false;
    for (const TOp& Op : Candidate) {
      if (Op.Id == 7) Seven = true;
      if (Op.Id == 31 && Seven) return true;
    }
    return false;
  };
  const std::vector<TOp> Small = shrink(Ops, Fails, 400);
  ASSERT_EQ(Small.size(), 2u);
  EXPECT_EQ(Small[0].Id, 7);
  EXPECT_EQ(Small[1].Id, 31);
}

TEST(DifferentialTest, TheOracleOrdersAsTheRootCollationAtEachStrength) {
  TOracle Oracle;
  const std::vector<TRow> Rows = {{1, "Strasse", "Lyon", 0},  {2, "Straße", "lyon", 0},
                                  {3, "STRASSE", "LYON", 0},  {4, "Oeuvres", "Évian", 0},
                                  {5, "Œuvres", "Evian", 0},  {6, "Déchetterie", "évian", 0},
                                  {7, "Dechetterie", "Aix", 0}, {8, "DECHETTERIE", "aix", 0}};
  for (const TRow& Row : Rows) Oracle.Insert(Row);
  auto ids = [&](const TIndexShape& Index) {
    std::vector<int32_t> Ids;
    for (const TRow& Row : Oracle.Ordered(Index)) Ids.push_back(Row.Id);
    return Ids;
  };
  // Case after accents, lower case first; "ß" after "ss" in every case, "Œ" after "Oe".
  EXPECT_EQ(ids(FixedIndexes()[1]), (std::vector<int32_t>{7, 8, 6, 4, 5, 1, 3, 2}));
  EXPECT_EQ(ids(FixedIndexes()[2]), (std::vector<int32_t>{2, 3, 1, 5, 4, 6, 8, 7}));
  // Case ignored (accents count): Dechetterie = DECHETTERIE, Oeuvres = Œuvres,
  // Strasse = STRASSE, ties by Id.
  EXPECT_EQ(ids(FixedIndexes()[3]), (std::vector<int32_t>{7, 8, 6, 4, 5, 1, 3, 2}));
  EXPECT_EQ(Oracle.CompareKeys(FixedIndexes()[3], Rows[0], Rows[2]), 0);
  EXPECT_NE(Oracle.CompareKeys(FixedIndexes()[3], Rows[0], Rows[1]), 0);
  EXPECT_EQ(Oracle.CompareKeys(FixedIndexes()[3], Rows[6], Rows[7]), 0);
  EXPECT_NE(Oracle.CompareKeys(FixedIndexes()[3], Rows[5], Rows[6]), 0);
  EXPECT_EQ(AnsiFromUtf8("Œuvres ß"), "\x8C" "uvres \xDF");
  EXPECT_EQ(Utf8FromAnsi(AnsiFromUtf8("Déchetterie")), "Déchetterie");
}

TEST(DifferentialTest, EngineAgreesWithTheOracle) {
  const bool Long = std::getenv("ZEV_DIFF") && std::string(std::getenv("ZEV_DIFF")) == "long";
#ifdef ZEV_RELIABILITY_SANITIZED
  const int DefaultOps = Long ? 1500 : 150;
#else
  const int DefaultOps = Long ? 3000 : 300;
#endif
  const int OpCount = reliability::envInt("ZEV_DIFF_OPS", DefaultOps);
  const char* SwitchText = std::getenv("ZEV_DIFF_SWITCHES");
  const TSwitches Switches = ParseSwitches(SwitchText ? SwitchText : "", DefaultSwitches());
  std::vector<uint64_t> Seeds;
  if (const char* Seed = std::getenv("ZEV_DIFF_SEED"); Seed && *Seed) {
    Seeds.push_back(std::strtoull(Seed, nullptr, 0));
  } else if (Long) {
    const uint64_t Base = static_cast<uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count() % 1000000007);
    for (uint64_t i = 0; i < 40; ++i) Seeds.push_back(Base + i);
  } else {
    Seeds = {20261214, 20261215, 20261216};
  }
  std::cout << "differential: " << Seeds.size() << " seed(s), " << OpCount
            << " operations each; switches 0x" << std::hex << Switches << std::dec << " ("
            << DescribeSwitches(Switches) << ")\n";
  int Failures = 0;
  for (uint64_t Seed : Seeds) {
    std::cout << "differential: seed " << Seed << std::endl;
    if (const std::optional<std::string> Report = runSeed(Seed, OpCount, Switches)) {
      ++Failures;
      ADD_FAILURE() << *Report;
      if (!Long) break;
    }
  }
  EXPECT_EQ(Failures, 0);
}

}  // namespace
