// Processes that come and go on one multi-user file while the table catalogue changes. The test
// keeps a few worker processes running, each for a short random life, and gives a slot a new
// worker as soon as its worker ended: workers start while others have had the file open for a
// while, and act after others changed the catalogue. A worker connects afresh, takes over what
// its slot's earlier workers left, creates, fills, renames, opens and drops its slot's tables,
// reads other slots' tables, and changes its slot's rows of the shared tables (the reference
// tables and DOCS), logging every change once it was committed. The test then replays the logs:
// the catalogue lists exactly the tables they leave, each opens with its rows, the shared tables
// hold exactly the committed rows, and the tool's check finds nothing.
//
// Slots own what they change: tables S<slot>_W<worker>_<n>, rows tagged S<slot>w<worker>n<k>
// with Ids kKeyBase + worker * kWorkerKeys + k. A slot's workers run one after the other, so
// the logs replayed in start order give the expected state, also for what a new worker finds.
//
// Environment: ZEV_STRUCTURE_SOAK_PROCESSES (default 4), ZEV_STRUCTURE_SOAK_SECONDS (default 18,
// fewer in the sanitizer build), ZEV_STRUCTURE_SOAK_SEED (default: from the clock; printed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <type_traits>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

using namespace reliability;

constexpr int32_t kKeyBase = 1000000;
constexpr int32_t kWorkerKeys = 1000;  // inserts of one worker at most
constexpr size_t kMaxSlotRows = 40;    // per shared table and slot: keeps the scans short
constexpr size_t kMaxSlotTables = 6;
constexpr int kReportTimeoutMs = 60000;

#ifdef ZEV_RELIABILITY_SANITIZED
constexpr int kDefaultSeconds = 6;
#else
constexpr int kDefaultSeconds = 18;
#endif

bool startsWith(const std::string& Text, const std::string& Prefix) {
  return Text.compare(0, Prefix.size(), Prefix) == 0;
}

std::string slotPrefix(int Slot, const char* Kind) { return "S" + std::to_string(Slot) + Kind; }

// The outcome of an engine exception: a lock refusal, a table that another process dropped or
// renamed in the meantime ("gone"), or a failure.
std::string outcomeOf(const zev::Exception& E) {
  if (const auto* Native = dynamic_cast<const EABSException*>(&E)) {
    const int Code = Native->NativeError();
    if (Code == 20208 || Code == 20209 || Code == 20210 || Code == 20233)
      return "refused:" + std::to_string(Code);
    if (Code == 30396) return "gone";
  }
  if (E.Message().find("Table is locked") != std::string::npos) return "refused:text";
  return "fail:" + oneWord(E.Message());
}

std::string codeOutcome(int32_t Code) {
  return Code == -12 || Code == -13 ? "refused:" + std::to_string(Code)
                                    : "fail:code" + std::to_string(Code);
}

// "ok" when Action ran through, else the outcome it answered or raised.
template <class F>
std::string attempt(F&& Action) {
  try {
    if constexpr (std::is_void_v<decltype(Action())>) {
      Action();
      return "ok";
    } else {
      return Action();
    }
  } catch (const zev::Exception& E) {
    return outcomeOf(E);
  }
}

// --- A slot's own tables: Id, Nom, Val and idxPrimaryKey; one fill writes rows 1..N ----------

void createOwnTable(zev::TABSLocalSession& Session, const std::string& Name) {
  zev::TABSFieldDefs Fields;
  addField(Fields, "Id", zev::aftInteger, 0);
  addField(Fields, "Nom", zev::aftString, 30);
  addField(Fields, "Val", zev::aftInteger, 0);
  Fields.RecalcFieldOffsets();
  createTableWithIdKey(Session, Name, Fields);
}

std::string fillText(int32_t Row, int32_t Rows) {
  return std::to_string(Row) + "of" + std::to_string(Rows);
}

// Writes rows 1..Rows (Nom "<i>of<Rows>", Val the worker) in one transaction.
std::string fillOwnTable(zev::TABSLocalSession& Session, const std::string& Name, int32_t Rows,
                         int32_t Val) {
  zev::TABSLocalCursor Cursor(Session);
  Cursor.SetTableName(Name);
  Cursor.OpenTable();
  Session.StartTransaction();
  for (int32_t Row = 1; Row <= Rows; ++Row) {
    Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
    setId(Cursor, Row);
    setString(Cursor, kNomField, fillText(Row, Rows));
    zev::TABSVariant Variant;
    Variant.SetAsInteger(Val);
    Cursor.FieldAccess().SetFieldValue(Variant, 2, Cursor.CurrentRecordBuffer());
    Cursor.InternalInsert();
    Cursor.InternalPost(true);
    if (const int32_t Code = Cursor.ErrorCode(); Code != 0) {
      Cursor.InternalCancel(true);
      Session.Rollback();
      return codeOutcome(Code);
    }
  }
  Session.Commit();
  return "ok";
}

// "<N>" when the table holds exactly the rows of one fill of N rows ("0" when empty),
// "BAD:<what>" otherwise.
std::string ownTableDigest(zev::TABSLocalSession& Session, const std::string& Name) {
  zev::TABSLocalCursor Cursor(Session);
  Cursor.SetTableName(Name);
  Cursor.OpenTable();
  Cursor.SetIndexName("idxPrimaryKey");
  Cursor.InternalFirst();
  int32_t Count = 0, Rows = 0;
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    const std::string Nom = getString(Cursor, kNomField);
    if (++Count == 1 && Nom.find("of") != std::string::npos)
      Rows = std::atoi(Nom.c_str() + Nom.find("of") + 2);
    if (getId(Cursor) != Count || Nom != fillText(Count, Rows))
      return "BAD:row" + std::to_string(getId(Cursor)) + "=" + oneWord(Nom);
  }
  if (Count != Rows) return "BAD:" + std::to_string(Count) + "rows-of" + std::to_string(Rows);
  return std::to_string(Count);
}

// --- The worker -------------------------------------------------------------------------------

using TRows = std::array<std::map<int32_t, std::string>, kTableCount>;

// One worker process: its slot's tables and rows as it believes them, and its log. Log lines:
// adopt <table> and adopted (what it found), create/fill/rename/drop/open/peek/peek-gone,
// insert/update/delete (outside a transaction, or before the commit line of their transaction),
// commit/rollback, refused/fail <outcome> <operation>, end <how>.
class TStructureWorker {
 public:
  TStructureWorker(TConnection& Connection, int Slot, int Worker, uint32_t Seed, FILE* Log)
      : FConnection(Connection), FSlot(Slot), FWorker(Worker), FRandom(Seed), FLog(Log) {}

  // Takes over what the slot's earlier workers left, and notes the other slots' tables.
  void Adopt() {
    std::vector<AnsiString> Tables;
    session().DatabaseData().GetTablesList(Tables);
    for (const AnsiString& Name : Tables) {
      if (startsWith(Name, slotPrefix(FSlot, "_"))) {
        FTables.insert(Name);
        log("adopt " + Name);
      } else if (startsWith(Name, "S")) {
        FOthers.push_back(Name);
      }
    }
    for (int t = 0; t < kTableCount; ++t) {
      zev::TABSLocalCursor& C = cursor(t);
      C.InternalFirst();
      while (C.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
        if (!startsWith(getString(C, kNomField), slotPrefix(FSlot, "w"))) continue;
        FCommitted[t][getId(C)] = rowDigest(C, t);
      }
    }
    FWorking = FCommitted;
    log("adopted");
  }

  void Step() {
    const uint32_t Choice = FRandom() % 100;
    if (Choice < 10) return createTable();
    if (Choice < 22) return renameOrDrop(Choice >= 16);
    if (Choice < 34) return readTable(Choice < 28);
    if (Choice < 44) return transaction();
    rowChange(static_cast<int>(FRandom() % kTableCount));
  }

  // Starts a transaction with a few changes that no one commits: closing the connection must
  // roll them back.
  void LeaveChangesOpen() {
    session().StartTransaction();
    FInTransaction = true;
    for (int i = 1 + static_cast<int>(FRandom() % 3); i > 0; --i)
      rowChange(static_cast<int>(FRandom() % kTableCount));
    log("end open " + std::to_string(FPending.size()));
  }

  void log(const std::string& Line) {
    std::fprintf(FLog, "%s\n", Line.c_str());
    std::fflush(FLog);
  }

 private:
  zev::TABSLocalSession& session() { return FConnection.Session(); }
  zev::TABSLocalCursor& cursor(int Table) { return FConnection.Cursor(kTableNames[Table]); }

  // Logs an operation that did not happen: refused by a lock, or failed (an own table that is
  // gone is a failure too).
  void note(const std::string& Operation, const std::string& Outcome) {
    log((startsWith(Outcome, "refused:") ? "refused " : "fail ") + Outcome + " " + Operation);
  }

  std::string newTableName() {
    return slotPrefix(FSlot, "_W") + std::to_string(FWorker) + "_" + std::to_string(++FNames);
  }

  std::string pickOwnTable() {
    return *std::next(FTables.begin(), static_cast<long>(FRandom() % FTables.size()));
  }

  void createTable() {
    if (FTables.size() >= kMaxSlotTables) return renameOrDrop(true);
    const std::string Name = newTableName();
    std::string Outcome = attempt([&] { createOwnTable(session(), Name); });
    if (Outcome != "ok") return note("create " + Name, Outcome);
    FTables.insert(Name);
    log("create " + Name);
    const int32_t Rows = 1 + static_cast<int32_t>(FRandom() % 4);
    Outcome = attempt([&] { return fillOwnTable(session(), Name, Rows, FWorker); });
    if (Outcome != "ok" && session().InTransaction()) attempt([&] { session().Rollback(); });
    if (Outcome != "ok") return note("fill " + Name, Outcome);
    log("fill " + Name + " " + std::to_string(Rows));
  }

  // Renames (to a new name of the slot) or drops one of the slot's tables.
  void renameOrDrop(bool Drop) {
    if (FTables.empty()) return createTable();
    const std::string Name = pickOwnTable(), NewName = Drop ? "" : newTableName();
    const std::string Outcome = attempt([&] {
      zev::TABSLocalCursor C(session());
      C.SetTableName(Name);
      Drop ? C.DeleteTable() : C.RenameTable(NewName);
    });
    if (Outcome != "ok") return note((Drop ? "drop " : "rename ") + Name, Outcome);
    FTables.erase(Name);
    if (!Drop) FTables.insert(NewName);
    log(Drop ? "drop " + Name : "rename " + Name + " " + NewName);
  }

  // Reads one of the slot's tables, or one of another slot, which its owner may be renaming or
  // dropping meanwhile.
  void readTable(bool Own) {
    if (Own ? FTables.empty() : FOthers.empty()) return Own ? createTable() : readTable(true);
    const size_t Index = Own ? 0 : FRandom() % FOthers.size();
    const std::string Name = Own ? pickOwnTable() : FOthers[Index];
    std::string Digest;
    const std::string Outcome = attempt([&] { Digest = ownTableDigest(session(), Name); });
    if (!Own && Outcome == "gone") {
      FOthers.erase(FOthers.begin() + static_cast<long>(Index));
      return log("peek-gone " + Name);
    }
    if (Outcome != "ok") return note((Own ? "open " : "peek ") + Name, Outcome);
    log((Own ? "open " : "peek ") + Name + " " + Digest);
  }

  std::string newTag(int Table) {
    const std::string Base =
        slotPrefix(FSlot, "w") + std::to_string(FWorker) + "n" + std::to_string(++FWrites);
    if (Table != kDocsTable) return Base;
    TDocTag Doc;
    Doc.Seed = static_cast<uint32_t>(FRandom());
    Doc.Size = FRandom() % 10 < 8 ? FRandom() % 600 : FRandom() % 6000;
    Doc.Field = FRandom() % 2 ? kZipField : kDocField;
    return docTag(Base, Doc);
  }

  // Writes the row change on the cursor; answers "ok" or the outcome of its error code.
  static std::string applyChange(zev::TABSLocalCursor& C, int Table, int32_t Key, bool Insert,
                                 bool Delete, const std::string& Tag) {
    if (Insert) {
      C.InternalInitRecord(C.CurrentRecordBuffer(), true);
      setId(C, Key);
    } else if (!findRow(C, Key)) {
      return "fail:own-row-missing";
    } else {
      Delete ? C.InternalDelete() : C.InternalEdit();
      if (const int32_t Code = C.ErrorCode(); Code != 0 || Delete)
        return Code ? codeOutcome(Code) : "ok";
    }
    fillRow(C, Table, Tag);
    C.InternalPost(Insert);
    if (const int32_t Code = C.ErrorCode(); Code != 0) {
      C.InternalCancel(Insert);
      return codeOutcome(Code);
    }
    return "ok";
  }

  // An insert, update or delete of one of the slot's rows; logged at once outside a
  // transaction, kept for the commit inside one.
  std::string rowChange(int Table) {
    std::map<int32_t, std::string>& Rows = FWorking[Table];
    const bool KeysLeft = FInserted < kWorkerKeys - 1;
    if (Rows.empty() && !KeysLeft) return "ok";
    const uint32_t Kind = FRandom() % 100;
    const bool Insert = Rows.empty() || (Kind < 40 && Rows.size() < kMaxSlotRows && KeysLeft);
    const bool Delete = !Insert && (Kind < 40 || Kind >= 75);
    int32_t Key = kKeyBase + FWorker * kWorkerKeys + FInserted + 1;
    if (!Insert) Key = std::next(Rows.begin(), static_cast<long>(FRandom() % Rows.size()))->first;
    const std::string Tag = Delete ? "" : newTag(Table);
    const std::string Outcome =
        attempt([&] { return applyChange(cursor(Table), Table, Key, Insert, Delete, Tag); });
    const std::string Op = std::string(Insert   ? "insert "
                                       : Delete ? "delete "
                                                : "update ") +
                           kTableNames[Table];
    if (Outcome != "ok") {
      note(Op, Outcome);
      return Outcome;
    }
    FInserted += Insert;
    if (Delete) {
      Rows.erase(Key);
    } else {
      Rows[Key] = Tag;
    }
    const std::string Line = Op + " " + std::to_string(Key) + (Delete ? "" : " " + Tag);
    if (FInTransaction) {
      FPending.push_back(Line);
    } else {
      FCommitted = FWorking;
      log(Line);
    }
    return Outcome;
  }

  // A few row changes in one transaction, committed most times; their lines are logged once
  // the commit returned.
  void transaction() {
    session().StartTransaction();
    FInTransaction = true;
    bool Refused = false;
    for (int i = 2 + static_cast<int>(FRandom() % 4); i > 0 && !Refused; --i)
      Refused = rowChange(static_cast<int>(FRandom() % kTableCount)) != "ok";
    const std::string Outcome =
        Refused || FRandom() % 100 >= 75 ? "rollback" : attempt([&] { session().Commit(); });
    if (Outcome == "ok") {
      for (const std::string& Line : FPending) log(Line);
      log("commit " + std::to_string(FPending.size()));
      FCommitted = FWorking;
    } else {
      if (Outcome != "rollback") note("commit", Outcome);
      if (const std::string Undo = attempt([&] { session().Rollback(); }); Undo != "ok")
        note("rollback", Undo);
      log("rollback " + std::to_string(FPending.size()));
      FWorking = FCommitted;
    }
    FPending.clear();
    FInTransaction = false;
  }

  TConnection& FConnection;
  const int FSlot, FWorker;
  std::mt19937 FRandom;
  FILE* FLog;
  std::set<std::string> FTables;      // the slot's tables
  std::vector<std::string> FOthers;   // other slots' tables when this worker started
  TRows FCommitted, FWorking;         // the slot's rows of the shared tables
  std::vector<std::string> FPending;  // log lines of the running transaction
  bool FInTransaction = false;
  int FNames = 0;
  int32_t FInserted = 0;
  int64_t FWrites = 0;
};

// Args: file, slot, worker number, seed, life in ms, end ("clean", "open" or "abrupt"), log.
// Signals "done" as its last act; a worker refused a lock before its first step just ends.
TEST_HELPER(structure_worker) {
  FILE* Log = std::fopen(Args.at(6).c_str(), "w");
  if (!Log) return 2;
  const int Worker = std::stoi(Args.at(2));
  const std::string End = Args.at(5);
  int Result = 0;
  try {
    auto Connection =
        std::make_unique<TConnection>(Args.at(0), "Structure" + std::to_string(Worker));
    TStructureWorker Work(*Connection, std::stoi(Args.at(1)), Worker,
                          static_cast<uint32_t>(std::stoul(Args.at(3))), Log);
    const std::string Start = attempt([&] { Work.Adopt(); });
    const auto Until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(Args.at(4)));
    while (Start == "ok" && std::chrono::steady_clock::now() < Until) Work.Step();
    if (Start != "ok") {
      const bool Refused = startsWith(Start, "refused:");
      Work.log((Refused ? "refused " : "fail ") + Start + " start");
      Work.log(Refused ? "end refused" : "end failed");
    } else if (End == "open") {
      Work.LeaveChangesOpen();
    } else {
      Work.log("end " + End);
    }
    if (End == "abrupt" && Start == "ok") {  // all is committed; the connection is never closed
      std::fclose(Log);
      testsupport::Signal("done");
      _exit(0);
    }
    Connection.reset();
  } catch (const zev::Exception& E) {
    std::fprintf(Log, "fail fail:%s worker\n", oneWord(E.Message()).c_str());
    Result = 3;
  }
  std::fclose(Log);
  testsupport::Signal("done");
  return Result;
}

// --- Replay -----------------------------------------------------------------------------------

struct TReplay {
  std::map<std::string, int32_t> Tables;  // the tables the logs leave -> rows of their fill
  std::set<std::string> Gone;             // dropped or renamed away
  TRows Rows;                             // the committed rows of the shared tables
  std::map<std::string, int64_t> Counts;  // by first word of the lines, refusals by outcome
  std::vector<std::string> Failures;
  int64_t Operations = 0;
};

int tableOf(const std::string& Name) {
  for (int t = 0; t < kTableCount; ++t)
    if (Name == kTableNames[t]) return t;
  return -1;
}

// What a new worker found against what its slot's earlier workers left.
void checkAdoption(const std::string& Who, int Slot, const std::set<std::string>& Found,
                   TReplay& Replay) {
  std::set<std::string> Left;
  for (const auto& [Name, Fill] : Replay.Tables)
    if (startsWith(Name, slotPrefix(Slot, "_"))) Left.insert(Name);
  for (const std::string& Name : Left)
    if (!Found.count(Name)) Replay.Failures.push_back(Who + " did not find its slot's " + Name);
  for (const std::string& Name : Found)
    if (!Left.count(Name)) Replay.Failures.push_back(Who + " found " + Name + ", not left so");
}

// Applies one catalogue line (create, fill, rename, drop, open); answers what is wrong with it.
std::string replayTableLine(const std::string& Op, const std::string& A, const std::string& B,
                            TReplay& Replay) {
  if (Op == "create") {
    const bool Used = Replay.Tables.count(A) || Replay.Gone.count(A);
    Replay.Tables[A] = 0;
    return Used ? "name used before" : "";
  }
  auto It = Replay.Tables.find(A);
  if (It == Replay.Tables.end()) return "the table is not there";
  if (Op == "open") return B == std::to_string(It->second) ? "" : "its fill was different";
  if (Op == "fill") {
    It->second = std::stoi(B);
  } else {
    if (Op == "rename") Replay.Tables[B] = It->second;
    Replay.Tables.erase(It);
    Replay.Gone.insert(A);
  }
  return "";
}

void replayLog(const std::string& Path, int Slot, int Worker, TReplay& Replay) {
  const std::string Who =
      "worker " + std::to_string(Worker) + " (slot " + std::to_string(Slot) + ")";
  std::ifstream File(Path);
  std::set<std::string> Adopted;
  bool Ended = false;
  for (std::string Line; std::getline(File, Line);) {
    std::istringstream Words(Line);
    std::string Op, A, B, C, Wrong;
    Words >> Op >> A >> B >> C;
    ++Replay.Operations;
    ++Replay.Counts[Op];
    const int Table = tableOf(A);
    if (Op == "adopt") {
      Adopted.insert(A);
    } else if (Op == "adopted") {
      checkAdoption(Who, Slot, Adopted, Replay);
    } else if (Op == "create" || Op == "fill" || Op == "rename" || Op == "drop" || Op == "open") {
      Wrong = replayTableLine(Op, A, B, Replay);
    } else if (Op == "peek" && startsWith(B, "BAD")) {
      Wrong = "another slot's table reads wrong";
    } else if ((Op == "insert" || Op == "update") && Table >= 0) {
      Replay.Rows[Table][std::stoi(B)] = C;
    } else if (Op == "delete" && Table >= 0) {
      Replay.Rows[Table].erase(std::stoi(B));
    } else if (Op == "refused" || Op == "end") {
      ++Replay.Counts[Op == "end" ? "end:" + A : A];
      Ended = Ended || Op == "end";
    } else if (Op == "fail") {
      Wrong = "failed";
    }
    if (!Wrong.empty()) Replay.Failures.push_back(Who + ": " + Wrong + ": " + Line);
  }
  if (!Ended) Replay.Failures.push_back(Who + ": the log ends before the worker did");
}

// --- The final state --------------------------------------------------------------------------

using TFindings = std::map<std::string, int64_t>;

// The catalogue against the logs: every table they leave is listed once and opens with its
// fill, no other table of a slot is listed.
void checkTables(TConnection& Reader, const TReplay& Replay, TFindings& Found) {
  std::vector<AnsiString> List;
  Reader.Session().DatabaseData().GetTablesList(List);
  const std::multiset<std::string> Listed(List.begin(), List.end());
  for (const auto& [Name, Fill] : Replay.Tables) {
    const std::string Digest = Listed.count(Name)
                                   ? attempt([&] { return ownTableDigest(Reader.Session(), Name); })
                                   : "not in the table list";
    if (Digest == std::to_string(Fill)) continue;
    ++Found[Listed.count(Name) ? "tables with wrong rows" : "tables lost"];
    ADD_FAILURE() << "table " << Name << " filled with " << Fill << " rows: " << Digest;
  }
  for (const std::string& Name : std::set<std::string>(Listed.begin(), Listed.end())) {
    if (!startsWith(Name, "S")) continue;
    ++Found["tables"];
    if (Listed.count(Name) == 1 && Replay.Tables.count(Name)) continue;
    ++Found["tables left over"];
    ADD_FAILURE() << "table " << Name << " is listed " << Listed.count(Name) << " time(s) though "
                  << (Replay.Gone.count(Name) ? "it was dropped or renamed" : "no log made it");
  }
}

// The shared tables against the logs: the slots' rows are exactly the committed ones.
void checkRows(TConnection& Reader, const TReplay& Replay, TFindings& Found) {
  for (int t = 0; t < kTableCount; ++t) {
    const TTableImage Image = readTable(Reader.Cursor(kTableNames[t]), t);
    Found["rows read twice"] += Image.Duplicates;
    Found["rows in index and physical order disagreeing"] += Image.Mismatches;
    for (const auto& [Key, Digest] : Replay.Rows[t]) {
      auto It = Image.Rows.find(Key);
      if (It != Image.Rows.end() && It->second == Digest) continue;
      ++Found[It == Image.Rows.end() ? "rows lost" : "rows wrong"];
      ADD_FAILURE() << kTableNames[t] << " " << Key << " committed as " << Digest << " holds "
                    << (It == Image.Rows.end() ? "nothing" : It->second);
    }
    for (const auto& [Key, Digest] : Image.Rows) {
      if (Key < kKeyBase) continue;
      ++Found["rows"];
      if (Replay.Rows[t].count(Key)) continue;
      ++Found["rows unexpected"];
      ADD_FAILURE() << kTableNames[t] << " " << Key << " holds " << Digest
                    << " though no committed change left it there";
    }
  }
  EXPECT_EQ(Found["rows read twice"] + Found["rows in index and physical order disagreeing"], 0);
}

// "<count> <name>, ..." for the keys Prefix + name (names without a colon).
std::string listCounts(const std::map<std::string, int64_t>& Counts, const std::string& Prefix) {
  std::string Text;
  for (const auto& [Key, Count] : Counts) {
    const std::string Name = Key.substr(std::min(Prefix.size(), Key.size()));
    if (!startsWith(Key, Prefix) || Name.empty() || Name.find(':') != std::string::npos) continue;
    Text += (Text.empty() ? "" : ", ") + std::to_string(Count) + " " + Name;
  }
  return Text.empty() ? "none" : Text;
}

// --- The test ---------------------------------------------------------------------------------

struct TRunning {
  std::unique_ptr<testsupport::THelperProcess> Process;
  std::chrono::steady_clock::time_point Deadline;
  int Slot, Worker;
};

TEST(StructureSoakTest, WorkersComingAndGoingKeepTablesAndRows) {
  const int Processes = envInt("ZEV_STRUCTURE_SOAK_PROCESSES", 4);
  const int Seconds = envInt("ZEV_STRUCTURE_SOAK_SECONDS", kDefaultSeconds);
  const uint32_t Seed = static_cast<uint32_t>(envInt(
      "ZEV_STRUCTURE_SOAK_SEED",
      static_cast<int>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007)));
  std::cout << "[ figures  ] structure soak: " << Processes << " processes at a time x " << Seconds
            << " s, seed " << Seed << " (ZEV_STRUCTURE_SOAK_SEED=" << Seed
            << " repeats the draws)\n";
  testsupport::TTempDir Dir;
  const std::string Path = Dir.File("structure.abs");
  createSoakDatabase(Path);
  auto logOf = [&](size_t Worker) { return Dir.File("worker" + std::to_string(Worker) + ".log"); };

  std::mt19937 Random(Seed);
  std::vector<int> SlotOf;  // by worker number
  auto start = [&](int Slot) {
    const int Worker = static_cast<int>(SlotOf.size());
    const int LifeMs = 1000 + static_cast<int>(Random() % 2000);
    const uint32_t Draw = Random() % 100;
    const std::string End = Draw < 12 ? "abrupt" : Draw < 24 ? "open" : "clean";
    SlotOf.push_back(Slot);
    std::vector<std::string> Args = {Path, std::to_string(Slot), std::to_string(Worker)};
    Args.insert(Args.end(), {std::to_string(Seed + 7919u * Worker), std::to_string(LifeMs), End,
                             logOf(Worker)});
    return TRunning{std::make_unique<testsupport::THelperProcess>("structure_worker", Args),
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(LifeMs), Slot,
                    Worker};
  };
  // The worker due first is waited for on its pipe; its slot gets a new worker at once.
  const auto Begin = std::chrono::steady_clock::now();
  int Crashed = 0;
  std::vector<TRunning> Running;
  for (int Slot = 0; Slot < Processes; ++Slot) Running.push_back(start(Slot));
  while (!Running.empty()) {
    auto Due = std::min_element(Running.begin(), Running.end(), [](const auto& A, const auto& B) {
      return A.Deadline < B.Deadline;
    });
    const std::string Line = Due->Process->ReadLine(kReportTimeoutMs);
    if (Line != "done") Due->Process->Kill();
    if (const int Status = Due->Process->Wait(); Line != "done" || Status != 0) {
      ++Crashed;
      ADD_FAILURE() << "worker " << Due->Worker << " (slot " << Due->Slot << ") ended with "
                    << (Line == "done" ? "" : "no report, ") << "status " << Status;
    }
    if (std::chrono::steady_clock::now() < Begin + std::chrono::seconds(Seconds)) {
      *Due = start(Due->Slot);
    } else {
      Running.erase(Due);
    }
  }
  const double Elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();

  TReplay Replay;
  for (size_t w = 0; w < SlotOf.size(); ++w)
    replayLog(logOf(w), SlotOf[w], static_cast<int>(w), Replay);
  for (size_t i = 0; i < Replay.Failures.size() && i < 20; ++i) ADD_FAILURE() << Replay.Failures[i];
  EXPECT_TRUE(Replay.Failures.empty()) << Replay.Failures.size() << " findings in the logs";

  TFindings Found;  // the figures that are always printed start at 0
  for (const char* Key : {"tables lost", "tables left over", "tables with wrong rows", "rows lost",
                          "rows wrong", "rows unexpected"})
    Found[Key] = 0;
  try {
    TConnection Reader(Path, "StructureReader");
    checkTables(Reader, Replay, Found);
    checkRows(Reader, Replay, Found);
  } catch (const zev::Exception& E) {
    ADD_FAILURE() << "reading the file at the end raised: " << E.Message();
  }
  const TCheckResult Check = checkFile(Path);
  EXPECT_TRUE(Check.Other.empty() && Check.Leaks.empty()) << Check.Text;

  std::cout << "[ figures  ] structure soak: " << SlotOf.size() << " processes started in "
            << Elapsed << " s, ended: " << listCounts(Replay.Counts, "end:") << ", " << Crashed
            << " crashed; " << Replay.Operations << " logged operations, " << Replay.Failures.size()
            << " findings in the logs\n"
            << "[ figures  ] structure soak done: " << listCounts(Replay.Counts, "") << "\n"
            << "[ figures  ] structure soak refused: " << listCounts(Replay.Counts, "refused:")
            << "\n[ figures  ] structure soak at the end: " << listCounts(Found, "")
            << "; check: " << Check.Leaks.size() << " leaks, " << Check.Other.size()
            << " other findings\n";
}

}  // namespace
