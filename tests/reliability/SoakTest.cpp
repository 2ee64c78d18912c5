// Many processes on one multi-user file: each helper process runs a seeded random mix of
// inserts, updates, deletes, key look-ups, scans and transactions on the reference tables and
// DOCS for a given time and logs every operation with its outcome; the test then replays the
// logs and proves the file holds exactly the committed changes, and that the tool's check
// (indexes, record counts, free-space map) finds nothing.
//
// Keys: process p inserts, updates and deletes only Ids (p + 1) * 1000000 + n, so the expected
// final value of a key is the last committed operation its owner logged. Look-ups and scans
// cross all ranges: a scan must never meet a key twice or out of order, a look-up must find
// either nothing or a value the key's owner wrote at some time.
//
// Environment: ZEV_SOAK_PROCESSES (default 4), ZEV_SOAK_SECONDS (default 20, fewer in the
// sanitizer build), ZEV_SOAK_SEED (default: from the clock; printed).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using namespace reliability;

constexpr int32_t kKeyRange = 1000000;
constexpr size_t kMaxOwnRows = 60;  // per table and process: keeps scans short

#ifdef ZEV_RELIABILITY_SANITIZED
constexpr int kDefaultSeconds = 6;
#else
constexpr int kDefaultSeconds = 20;
#endif

// The outcome word of an exception: a documented lock refusal or a failure.
std::string outcomeOf(const zev::Exception& E) {
  if (const auto* Native = dynamic_cast<const EABSException*>(&E)) {
    if (Native->NativeError() == 20233) return "refused:20233";
  }
  if (E.Message().find("Table is locked") != std::string::npos) return "refused:text";
  return "fail:" + oneWord(E.Message());
}

bool isRefusal(const std::string& Outcome) { return Outcome.rfind("refused:", 0) == 0; }

// One worker process's state: what it believes its rows are, committed and in the running
// transaction.
using TOwnRows = std::array<std::map<int32_t, std::string>, kTableCount>;

class TSoakWorker {
 public:
  TSoakWorker(TConnection& Connection, int Process, int Processes, uint32_t Seed, FILE* Log)
      : FConnection(Connection),
        FProcess(Process),
        FProcesses(Processes),
        FRandom(Seed),
        FLog(Log) {}

  void Step() {
    const uint32_t Choice = FRandom() % 100;
    if (!FInTransaction && Choice < 12) {
      FConnection.Session().StartTransaction();
      log("B", -1, 0, "-", "ok");
      FInTransaction = true;
      FTransactionOpsLeft = 2 + static_cast<int>(FRandom() % 5);
      return;
    }
    const int Table = static_cast<int>(FRandom() % kTableCount);
    std::string Outcome;
    const uint32_t Kind = FRandom() % 100;
    if (Kind < 25) {
      Outcome = FWorking[Table].size() >= kMaxOwnRows ? deleteRow(Table) : insertRow(Table);
    } else if (Kind < 45) {
      Outcome = updateRow(Table);
    } else if (Kind < 57) {
      Outcome = deleteRow(Table);
    } else if (Kind < 95) {
      Outcome = lookUp(Table);
    } else {
      Outcome = scan(Table);
    }
    if (!FInTransaction) {
      FCommitted = FWorking;
      return;
    }
    if (isRefusal(Outcome) || Outcome.rfind("fail:", 0) == 0) {
      rollback(Outcome);
    } else if (--FTransactionOpsLeft == 0) {
      if (FRandom() % 100 < 70) {
        commit();
      } else {
        rollback("chosen");
      }
    }
  }

  void Finish() {
    if (FInTransaction) commit();
  }

 private:
  zev::TABSLocalCursor& cursor(int Table) { return FConnection.Cursor(kTableNames[Table]); }

  void log(const char* Op, int Table, int32_t Key, const std::string& Digest,
           const std::string& Outcome) {
    std::fprintf(FLog, "%s %s %d %s %s\n", Op, Table < 0 ? "-" : kTableNames[Table], Key,
                 Digest.c_str(), Outcome.c_str());
  }

  std::string newTag(int Table) {
    const std::string Base = "p" + std::to_string(FProcess) + "n" + std::to_string(++FWrites);
    if (Table != kDocsTable) return Base;
    TDocTag Doc;
    Doc.Seed = static_cast<uint32_t>(FRandom());
    const uint32_t SizeKind = FRandom() % 10;
    Doc.Size = SizeKind < 6 ? FRandom() % 600 : SizeKind < 9 ? FRandom() % 8192 : FRandom() % 49152;
    Doc.Field = FRandom() % 2 ? kZipField : kDocField;
    return docTag(Base, Doc);
  }

  template <class F>
  std::string guarded(F&& Action) {
    try {
      return Action();
    } catch (const zev::Exception& E) {
      return outcomeOf(E);
    }
  }

  std::string insertRow(int Table) {
    const int32_t Key = (FProcess + 1) * kKeyRange + ++FInserted;
    const std::string Tag = newTag(Table);
    const std::string Outcome = guarded([&]() -> std::string {
      zev::TABSLocalCursor& C = cursor(Table);
      C.InternalInitRecord(C.CurrentRecordBuffer(), true);
      setId(C, Key);
      fillRow(C, Table, Tag);
      C.InternalInsert();
      C.InternalPost(true);
      if (const int32_t Code = C.ErrorCode(); Code != 0) {
        C.InternalCancel(true);
        return Code == -12 || Code == -13 ? "refused:" + std::to_string(Code)
                                          : "fail:code" + std::to_string(Code);
      }
      return "ok";
    });
    if (Outcome == "ok") FWorking[Table][Key] = Tag;
    log("I", Table, Key, Tag, Outcome);
    return Outcome;
  }

  int32_t ownKey(int Table) {
    auto It = FWorking[Table].begin();
    std::advance(It, static_cast<long>(FRandom() % FWorking[Table].size()));
    return It->first;
  }

  std::string updateRow(int Table) {
    if (FWorking[Table].empty()) return insertRow(Table);
    const int32_t Key = ownKey(Table);
    const std::string Tag = newTag(Table);
    const std::string Outcome = guarded([&]() -> std::string {
      zev::TABSLocalCursor& C = cursor(Table);
      if (!findRow(C, Key)) return "fail:own-row-missing";
      C.InternalEdit();
      if (const int32_t Code = C.ErrorCode(); Code != 0) {
        return Code == -12 || Code == -13 ? "refused:" + std::to_string(Code)
                                          : "fail:code" + std::to_string(Code);
      }
      fillRow(C, Table, Tag);
      C.InternalPost(false);
      if (const int32_t Code = C.ErrorCode(); Code != 0) {
        C.InternalCancel(false);
        return Code == -12 || Code == -13 ? "refused:" + std::to_string(Code)
                                          : "fail:code" + std::to_string(Code);
      }
      return "ok";
    });
    if (Outcome == "ok") FWorking[Table][Key] = Tag;
    log("U", Table, Key, Tag, Outcome);
    return Outcome;
  }

  std::string deleteRow(int Table) {
    if (FWorking[Table].empty()) return lookUp(Table);
    const int32_t Key = ownKey(Table);
    const std::string Outcome = guarded([&]() -> std::string {
      zev::TABSLocalCursor& C = cursor(Table);
      if (!findRow(C, Key)) return "fail:own-row-missing";
      C.InternalDelete();
      if (const int32_t Code = C.ErrorCode(); Code != 0) {
        return Code == -12 || Code == -13 ? "refused:" + std::to_string(Code)
                                          : "fail:code" + std::to_string(Code);
      }
      return "ok";
    });
    if (Outcome == "ok") FWorking[Table].erase(Key);
    log("D", Table, Key, "-", Outcome);
    return Outcome;
  }

  std::string lookUp(int Table) {
    const int Owner = static_cast<int>(FRandom() % FProcesses);
    const int32_t Key =
        (Owner + 1) * kKeyRange + 1 + static_cast<int32_t>(FRandom() % (FInserted + 5));
    std::string Digest = "-";
    const std::string Outcome = guarded([&]() -> std::string {
      zev::TABSLocalCursor& C = cursor(Table);
      if (findRow(C, Key)) Digest = rowDigest(C, Table);
      return "ok";
    });
    log("L", Table, Key, Digest, Outcome);
    return Outcome;
  }

  std::string scan(int Table) {
    int32_t Rows = 0;
    const std::string Outcome = guarded([&]() -> std::string {
      zev::TABSLocalCursor& C = cursor(Table);
      C.InternalFirst();
      int32_t Last = -1;
      while (C.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
        const int32_t Id = getId(C);
        if (Id <= Last) return "fail:scan-order-" + std::to_string(Last) + "-" + std::to_string(Id);
        Last = Id;
        ++Rows;
      }
      return "ok";
    });
    log("S", Table, Rows, "-", Outcome);
    return Outcome;
  }

  void commit() {
    std::string Outcome = guarded([&]() -> std::string {
      FConnection.Session().Commit();
      return "ok";
    });
    if (Outcome == "ok") {
      FCommitted = FWorking;
      log("C", -1, 0, "-", Outcome);
      FInTransaction = false;
      return;
    }
    rollback(Outcome);
  }

  // Ends the transaction with a rollback; Reason is what made it end.
  void rollback(const std::string& Reason) {
    const std::string Outcome = guarded([&]() -> std::string {
      FConnection.Session().Rollback();
      return "ok";
    });
    FWorking = FCommitted;
    FInTransaction = false;
    log("R", -1, 0, oneWord(Reason), Outcome);
  }

  TConnection& FConnection;
  const int FProcess;
  const int FProcesses;
  std::mt19937 FRandom;
  FILE* FLog;
  TOwnRows FCommitted, FWorking;
  bool FInTransaction = false;
  int FTransactionOpsLeft = 0;
  int32_t FInserted = 0;
  int64_t FWrites = 0;
};

// Args: file, process number, process count, seed, seconds, log file.
TEST_HELPER(soak_worker) {
  const int Process = std::stoi(Args.at(1));
  FILE* Log = std::fopen(Args.at(5).c_str(), "w");
  if (!Log) return 2;
  std::setvbuf(Log, nullptr, _IOLBF, 1 << 16);
  int Result = 0;
  try {
    TConnection Connection(Args.at(0), "Soak" + std::to_string(Process));
    for (const char* Table : kTableNames) Connection.Cursor(Table);
    TSoakWorker Worker(Connection, Process, std::stoi(Args.at(2)),
                       static_cast<uint32_t>(std::stoul(Args.at(3))), Log);
    testsupport::Signal("ready");
    if (testsupport::WaitCommand() != "go") return 2;
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(Args.at(4)));
    while (std::chrono::steady_clock::now() < End) Worker.Step();
    Worker.Finish();
  } catch (const zev::Exception& E) {
    std::fprintf(Log, "X - 0 - fail:%s\n", oneWord(E.Message()).c_str());
    Result = 3;
  }
  std::fclose(Log);
  testsupport::Signal("done");
  return Result;
}

// --- Replay ---------------------------------------------------------------------------------

struct TReplay {
  std::array<std::map<int32_t, std::string>, kTableCount> Expected;           // the committed state
  std::array<std::map<int32_t, std::set<std::string>>, kTableCount> Written;  // every ok write
  struct TLookUp {
    int Table;
    int32_t Key;
    std::string Digest;
  };
  std::vector<TLookUp> LookUps;
  std::map<std::string, int64_t> Counts;  // "<op> <outcome class>"
  std::vector<std::string> Failures;
  int64_t Operations = 0;
};

int tableOf(const std::string& Name) {
  for (int t = 0; t < kTableCount; ++t)
    if (Name == kTableNames[t]) return t;
  return -1;
}

void replayLog(const std::string& Path, int Process, TReplay& Replay) {
  std::ifstream File(Path);
  using TChange = std::pair<int32_t, std::optional<std::string>>;
  std::vector<std::pair<int, TChange>> Pending;
  bool InTransaction = false;
  auto apply = [&](int Table, const TChange& Change) {
    if (Change.second) {
      Replay.Expected[Table][Change.first] = *Change.second;
    } else {
      Replay.Expected[Table].erase(Change.first);
    }
  };
  for (std::string Line; std::getline(File, Line);) {
    std::istringstream Words(Line);
    std::string Op, TableName, Digest, Outcome;
    int32_t Key = 0;
    if (!(Words >> Op >> TableName >> Key >> Digest >> Outcome)) {
      Replay.Failures.push_back("process " + std::to_string(Process) + ": bad log line " + Line);
      continue;
    }
    ++Replay.Operations;
    const std::string Class = Outcome == "ok" ? "ok" : isRefusal(Outcome) ? Outcome : "failed";
    ++Replay.Counts[Op + " " + Class];
    if (Class == "failed") {
      Replay.Failures.push_back("process " + std::to_string(Process) + ": " + Line);
      continue;
    }
    const int Table = tableOf(TableName);
    if (Op == "B") {
      InTransaction = true;
      Pending.clear();
    } else if (Op == "C") {
      if (Outcome == "ok")
        for (const auto& [T, Change] : Pending) apply(T, Change);
      InTransaction = false;
    } else if (Op == "R") {
      InTransaction = false;
    } else if (Outcome != "ok") {
      continue;
    } else if (Op == "I" || Op == "U" || Op == "D") {
      if (Key / kKeyRange != Process + 1)
        Replay.Failures.push_back("process " + std::to_string(Process) +
                                  " wrote outside its range: " + Line);
      TChange Change{Key, Op == "D" ? std::nullopt : std::optional<std::string>(Digest)};
      if (Op != "D") Replay.Written[Table][Key].insert(Digest);
      if (InTransaction) {
        Pending.emplace_back(Table, Change);
      } else {
        apply(Table, Change);
      }
    } else if (Op == "L" && Digest != "-") {
      Replay.LookUps.push_back({Table, Key, Digest});
    }
  }
  // A log cut inside a transaction: the worker commits at its end, so nothing stays open.
  if (InTransaction)
    Replay.Failures.push_back("process " + std::to_string(Process) + ": log ends in a transaction");
}

TEST(SoakTest, ProcessesShareOneFileAndLoseNothing) {
  const int Processes = envInt("ZEV_SOAK_PROCESSES", 4);
  const int Seconds = envInt("ZEV_SOAK_SECONDS", kDefaultSeconds);
  const uint32_t Seed = static_cast<uint32_t>(envInt(
      "ZEV_SOAK_SEED",
      static_cast<int>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007)));
  std::cout << "[ figures  ] soak: " << Processes << " processes x " << Seconds << " s, seed "
            << Seed << " (ZEV_SOAK_SEED=" << Seed << " repeats the mixes)\n";
  testsupport::TTempDir Dir;
  const std::string Path = Dir.File("soak.abs");
  createSoakDatabase(Path);

  std::vector<std::unique_ptr<testsupport::THelperProcess>> Workers;
  for (int p = 0; p < Processes; ++p) {
    Workers.push_back(std::make_unique<testsupport::THelperProcess>(
        "soak_worker",
        std::vector<std::string>{Path, std::to_string(p), std::to_string(Processes),
                                 std::to_string(Seed + 7919u * p), std::to_string(Seconds),
                                 Dir.File("worker" + std::to_string(p) + ".log")}));
  }
  for (auto& Worker : Workers) ASSERT_EQ(Worker->ReadLine(60000), "ready");
  const auto Start = std::chrono::steady_clock::now();
  for (auto& Worker : Workers) Worker->Send("go");
  for (auto& Worker : Workers) EXPECT_EQ(Worker->ReadLine((Seconds + 300) * 1000), "done");
  for (auto& Worker : Workers) EXPECT_EQ(Worker->Wait(), 0);
  const double Elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

  TReplay Replay;
  for (int p = 0; p < Processes; ++p)
    replayLog(Dir.File("worker" + std::to_string(p) + ".log"), p, Replay);
  for (size_t i = 0; i < Replay.Failures.size() && i < 20; ++i)
    ADD_FAILURE() << "an operation failed with something else than a lock refusal: "
                  << Replay.Failures[i];
  EXPECT_TRUE(Replay.Failures.empty()) << Replay.Failures.size() << " failed operations";

  // The file against the committed changes.
  int Lost = 0, Unexpected = 0, Wrong = 0, Duplicates = 0, Mismatches = 0, BadLookUps = 0;
  size_t Rows = 0;
  {
    TConnection Reader(Path, "SoakReader");
    for (int t = 0; t < kTableCount; ++t) {
      const TTableImage Image = readTable(Reader.Cursor(kTableNames[t]), t);
      Duplicates += Image.Duplicates;
      Mismatches += Image.Mismatches;
      Rows += Image.Rows.size();
      for (const auto& [Key, Digest] : Replay.Expected[t]) {
        auto It = Image.Rows.find(Key);
        if (It == Image.Rows.end()) {
          ++Lost;
          ADD_FAILURE() << kTableNames[t] << " " << Key << " committed as " << Digest
                        << " is missing";
        } else if (It->second != Digest) {
          ++Wrong;
          ADD_FAILURE() << kTableNames[t] << " " << Key << " committed as " << Digest << " holds "
                        << It->second;
        }
      }
      for (const auto& [Key, Digest] : Image.Rows) {
        if (!Replay.Expected[t].count(Key)) {
          ++Unexpected;
          ADD_FAILURE() << kTableNames[t] << " " << Key << " holds " << Digest
                        << " though no committed change left it there";
        }
      }
    }
  }
  for (const TReplay::TLookUp& LookUp : Replay.LookUps) {
    if (!Replay.Written[LookUp.Table][LookUp.Key].count(LookUp.Digest)) {
      ++BadLookUps;
      ADD_FAILURE() << "a look-up of " << kTableNames[LookUp.Table] << " " << LookUp.Key << " saw "
                    << LookUp.Digest << ", which its owner never wrote";
    }
  }
  EXPECT_EQ(Duplicates, 0);
  EXPECT_EQ(Mismatches, 0) << "index order and physical order disagree";
  const TCheckResult Check = checkFile(Path);
  EXPECT_TRUE(Check.Other.empty() && Check.Leaks.empty()) << Check.Text;

  auto count = [&](const std::string& Key) {
    auto It = Replay.Counts.find(Key);
    return It == Replay.Counts.end() ? int64_t{0} : It->second;
  };
  std::ostringstream Figures;
  for (const char* Op : {"I", "U", "D", "L", "S", "B", "C", "R"}) {
    Figures << "[ figures  ] soak " << Op << ": " << count(std::string(Op) + " ok") << " ok";
    for (const char* Refusal : {"refused:-12", "refused:-13", "refused:text", "refused:20233"})
      if (const int64_t n = count(std::string(Op) + " " + Refusal))
        Figures << ", " << n << " " << Refusal;
    Figures << "\n";
  }
  int64_t Refusals = 0;
  for (const auto& [Key, n] : Replay.Counts)
    if (Key.find("refused:") != std::string::npos) Refusals += n;
  Figures << "[ figures  ] soak: " << Replay.Operations << " operations in " << Elapsed << " s ("
          << static_cast<int64_t>(Replay.Operations / Elapsed) << " ops/s over " << Processes
          << " processes), " << Refusals << " lock refusals, " << Replay.Failures.size()
          << " other failures; " << Rows << " rows at the end, " << Lost << " lost, " << Wrong
          << " wrong, " << Unexpected << " unexpected, " << Duplicates << " duplicated, "
          << Replay.LookUps.size() << " look-ups found a row (" << BadLookUps
          << " with a value never written); check: " << Check.Leaks.size() << " leaks, "
          << Check.Other.size() << " other findings\n";
  std::cout << Figures.str();
}

}  // namespace
