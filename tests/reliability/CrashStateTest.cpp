// Every commit all or nothing, and what was committed stays, at a power cut anywhere.
//
// Each case runs a workload on a fresh file (plain or encrypted, at one durability level)
// while the file layer's writes, flushes and changes of size in the file's folder are recorded
// (CrashStates.h), with a mark when each commit began and when it returned. From the recording
// it builds what a power cut could leave at each crash point (after each event): every event
// applied, a random subset of the writes not yet flushed in a random order, one unflushed write
// torn at a 512-byte boundary. Each image is written to a scratch folder and opened as a fresh
// process would (CrashStateModel.h): through the database component with the repair answered
// yes, every table read, then the tool's check. A state is
//   - "lost a committed row": a commit that returned before the last flush preceding the crash
//     point is not there whole (an entry of the model it left shows an older value, or one of
//     its untouched entries is wrong);
//   - "part of a commit": nothing required is missing, but the rows equal no model snapshot
//     between the required commit and the last commit begun (with two processes: snapshots in
//     the order commits returned, each commit still in progress present or absent);
//   - "cannot be opened": the opening fails even with the repair, a table cannot be read whole
//     (an index that disagrees with the rows), or the check finds damage other than leaked
//     pages.
// The figures are printed per case, then all three must be zero at durability normal and full,
// where the engine keeps in its rollback journal the pages a commit overwrites. Off writes pages
// in place as the engine did before the journal: its figures are printed, nothing is asserted.
// The durability level is handed to the engine; the journal it writes beside the database is
// recorded and rebuilt like the database file.
//
// Environment:
//   ZEV_CRASH_STATES=long   every crash point, 8 random images each and every tear of every
//                           unflushed write (the default samples crash points and images, and
//                           fewer under the sanitizers); expect many minutes per case.
//   ZEV_CRASH_STATES_SEED=n the seed of the sampling and the random images (printed).
//   ZEV_CRASH_STATES_EVENTS=1 prints the recorded events, numbered as the crash points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/reliability/CrashStateModel.h"
#include "tests/reliability/CrashStates.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"

namespace zev {
// The durability level by name in the messages of the test.
void PrintTo(TABSDurability Level, std::ostream* Out) {
  *Out << (Level == TABSDurability::Off      ? "Off"
           : Level == TABSDurability::Normal ? "Normal"
                                             : "Full");
}
}  // namespace zev

namespace {

using namespace crashstates;
using zev::TABSDurability;

// --- Workloads ---------------------------------------------------------------------------------

struct TWorkload {
  std::vector<TCommit> Setup;              // before recording
  std::vector<std::vector<TCommit>> Work;  // per process; one list: the test process commits
};

TOp insertOp(const std::string& Table, int32_t Id, const std::string& Tag) {
  return {TOpKind::Insert, Table, Id, Tag};
}
TOp updateOp(const std::string& Table, int32_t Id, const std::string& Tag) {
  return {TOpKind::Update, Table, Id, Tag};
}
TOp deleteOp(const std::string& Table, int32_t Id) { return {TOpKind::Delete, Table, Id, ""}; }

// Numbers the commits of a workload in the order they are written down.
class TPlan {
 public:
  explicit TPlan(int Processes = 1) { FWorkload.Work.resize(static_cast<size_t>(Processes)); }
  void Setup(std::vector<TOp> Ops) { FWorkload.Setup.push_back({-1, true, std::move(Ops)}); }
  void Transaction(std::vector<TOp> Ops, int Process = 0) {
    FWorkload.Work[static_cast<size_t>(Process)].push_back({++FLast, true, std::move(Ops)});
  }
  void Alone(TOp Op, int Process = 0) {
    FWorkload.Work[static_cast<size_t>(Process)].push_back({++FLast, false, {std::move(Op)}});
  }
  // A last small commit: its flush makes every commit before it one that must stay.
  TWorkload Done() {
    Transaction({insertOp(kLignes, 100000, "fin")});
    return FWorkload;
  }

 private:
  TWorkload FWorkload;
  int FLast = 0;
};

std::string tag(const char* Prefix, int32_t Id) { return Prefix + std::to_string(Id); }

std::vector<TOp> insertRange(const std::string& Table, int32_t From, int32_t To,
                             const char* Prefix) {
  std::vector<TOp> Ops;
  for (int32_t Id = From; Id <= To; ++Id) Ops.push_back(insertOp(Table, Id, tag(Prefix, Id)));
  return Ops;
}

// Rows committed one by one: posts outside a transaction and one-row transactions in turn.
TWorkload singleRows() {
  TPlan Plan;
  for (int32_t Id = 1; Id <= 8; ++Id) {
    if (Id % 2)
      Plan.Alone(insertOp(kLignes, Id, tag("a", Id)));
    else
      Plan.Transaction({insertOp(kLignes, Id, tag("t", Id))});
  }
  return Plan.Done();
}

// One transaction of 300 rows, over many record and index pages.
TWorkload manyRowsOneTransaction() {
  TPlan Plan;
  Plan.Setup(insertRange(kLignes, 1, 20, "s"));
  Plan.Transaction(insertRange(kLignes, 101, 400, "m"));
  return Plan.Done();
}

// Updates and deletes of rows spread over shared pages, in transactions.
TWorkload updatesAndDeletes() {
  TPlan Plan;
  Plan.Setup(insertRange(kLignes, 1, 200, "r"));
  std::vector<TOp> First, Second, Third;
  for (int32_t Id = 7; Id <= 200; Id += 7) First.push_back(updateOp(kLignes, Id, tag("u", Id)));
  for (int32_t Id = 40; Id <= 70; ++Id) Second.push_back(deleteOp(kLignes, Id));
  Second.push_back(updateOp(kLignes, 5, "v5"));
  Second.push_back(updateOp(kLignes, 150, "v150"));
  for (int32_t Id = 80; Id <= 90; ++Id) Third.push_back(updateOp(kLignes, Id, tag("w", Id)));
  for (int32_t Id = 100; Id <= 200; Id += 11) Third.push_back(deleteOp(kLignes, Id));
  for (const TOp& Op : insertRange(kLignes, 201, 210, "n")) Third.push_back(Op);
  Plan.Transaction(First);
  Plan.Transaction(Second);
  Plan.Transaction(Third);
  return Plan.Done();
}

std::string docOf(const char* Base, uint32_t Seed, size_t Size, int Field) {
  reliability::TDocTag Doc;
  Doc.Seed = Seed;
  Doc.Size = Size;
  Doc.Field = Field;
  return reliability::docTag(Base, Doc);
}

// BLOB rows of DOCS, plain and compressed: inserted, changed, deleted.
TWorkload blobRows() {
  using reliability::kDocField;
  using reliability::kZipField;
  TPlan Plan;
  Plan.Setup({insertOp(kDocs, 1, docOf("d1", 1, 300, kDocField)),
              insertOp(kDocs, 2, docOf("d2", 2, 500, kZipField))});
  Plan.Transaction({insertOp(kDocs, 10, docOf("d10", 11, 20000, kDocField))});
  Plan.Transaction({insertOp(kDocs, 11, docOf("d11", 12, 30000, kZipField))});
  Plan.Transaction({updateOp(kDocs, 10, docOf("e10", 13, 6000, kZipField)),
                    updateOp(kDocs, 1, docOf("e1", 14, 9000, kDocField))});
  Plan.Transaction({deleteOp(kDocs, 11)});
  return Plan.Done();
}

// A table created, filled, and dropped.
TWorkload createAndDropTable() {
  TPlan Plan;
  Plan.Alone({TOpKind::CreateTable, "TEMPO", 0, ""});
  Plan.Transaction(insertRange("TEMPO", 1, 40, "x"));
  Plan.Alone({TOpKind::DropTable, "TEMPO", 0, ""});
  return Plan.Done();
}

// An index over Nom added to a table of 150 rows.
TWorkload addIndex() {
  TPlan Plan;
  std::vector<TOp> Rows;
  for (int32_t Id = 1; Id <= 150; ++Id)
    Rows.push_back(insertOp(kLignes, Id, "k" + std::to_string(Id * 37 % 151) + "-" + tag("", Id)));
  Plan.Setup(Rows);
  Plan.Alone({TOpKind::AddIndex, kLignes, 0, "idxNom"});
  return Plan.Done();
}

// Two processes on one table, their rows side by side on shared pages (process p owns the Ids
// 2n + p): transactions of three rows that also change the process's row of the one before,
// and posts outside a transaction.
TWorkload twoProcesses() {
  TPlan Plan(2);
  Plan.Setup(insertRange(kLignes, 1000, 1039, "s"));
  for (int Step = 0; Step < 6; ++Step) {
    for (int Process = 0; Process < 2; ++Process) {
      const auto id = [&](int n) { return static_cast<int32_t>(2 * n + Process); };
      const std::string Owner = "p" + std::to_string(Process);
      if (Step % 3 == 2) {
        Plan.Alone(insertOp(kLignes, id(3 * Step), Owner + "a" + std::to_string(Step)), Process);
        continue;
      }
      std::vector<TOp> Ops;
      for (int n = 3 * Step; n < 3 * Step + 3; ++n)
        Ops.push_back(insertOp(kLignes, id(n), Owner + "t" + std::to_string(n)));
      if (Step > 0)
        Ops.push_back(updateOp(kLignes, id(3 * Step - 3), Owner + "u" + std::to_string(Step)));
      Plan.Transaction(Ops, Process);
    }
  }
  return Plan.Done();
}

struct TWorkloadCase {
  const char* Name;
  TWorkload (*Build)();
};

const TWorkloadCase kWorkloads[] = {
    {"SingleRowCommits", singleRows},
    {"ManyRowsInOneTransaction", manyRowsOneTransaction},
    {"UpdatesAndDeletes", updatesAndDeletes},
    {"BlobRows", blobRows},
    {"TableCreatedAndDropped", createAndDropTable},
    {"IndexAdded", addIndex},
    {"TwoProcesses", twoProcesses},
};

// --- Recording a workload ----------------------------------------------------------------------

// A pipe whose two ends close with it (those a process does not use are closed at once).
struct TPipe {
  int Ends[2] = {-1, -1};
  TPipe() {
    if (::pipe(Ends) != 0) throw std::runtime_error("pipe failed");
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() { closeEnd(Ends[0]); }
  void CloseWrite() { closeEnd(Ends[1]); }
  bool Put() {
    const char Byte = 't';
    return ::write(Ends[1], &Byte, 1) == 1;
  }
  bool Take() {  // false at the end of the pipe
    char Byte;
    return ::read(Ends[0], &Byte, 1) == 1;
  }

 private:
  static void closeEnd(int& Fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// The child of process Process (from 0): connects, says so, then runs its commits in turns
// with the others, each turn passed on to the next process of the ring. A process whose
// predecessors have all finished finds its pipe at its end and goes on alone.
[[noreturn]] void runWorker(size_t Process, TCrashRecorder& Recorder, const std::string& Path,
                            const TStateOptions& Options, const std::vector<TCommit>& Commits,
                            TPipe& Ready, std::vector<std::unique_ptr<TPipe>>& Turns) {
  ::signal(SIGPIPE, SIG_IGN);  // the next process may have finished: the turn is then lost
  TPipe& Mine = *Turns[Process];
  TPipe& Next = *Turns[(Process + 1) % Turns.size()];
  for (auto& Turn : Turns) {
    if (Turn.get() != &Mine) Turn->CloseRead();
    if (Turn.get() != &Next) Turn->CloseWrite();
  }
  Ready.CloseRead();
  int Code = 0;
  Recorder.Start(static_cast<int>(Process) + 1);
  try {
    TStateConnection Connection(Path, "CrashStateWorker", Options);
    // Closed once said: a sibling that fails before saying so ends the test's wait.
    if (!Ready.Put()) ::_exit(4);
    Ready.CloseWrite();
    TStateWorker Worker(Connection, &Recorder);
    Worker.SetTurns([&] { Mine.Take(); }, [&] { Next.Put(); });
    Worker.Run(Commits);
  } catch (const zev::Exception& E) {
    std::cerr << "process " << Process + 1 << ": " << E.Message() << "\n";
    Code = 3;
  } catch (const std::exception& E) {
    std::cerr << "process " << Process + 1 << ": " << E.what() << "\n";
    Code = 3;
  }
  Recorder.Stop();
  ::_exit(Code);
}

// Runs each process's commits in a child forked for it, all recording into one log; the first
// turn is given once every child has connected.
void runForkedWorkers(TCrashRecorder& Recorder, const std::string& Path,
                      const TStateOptions& Options, const std::vector<std::vector<TCommit>>& Work) {
  TPipe Ready;
  std::vector<std::unique_ptr<TPipe>> Turns;
  for (size_t Process = 0; Process < Work.size(); ++Process)
    Turns.push_back(std::make_unique<TPipe>());
  std::cout.flush();
  std::vector<pid_t> Children;
  for (size_t Process = 0; Process < Work.size(); ++Process) {
    const pid_t Child = ::fork();
    if (Child == 0) runWorker(Process, Recorder, Path, Options, Work[Process], Ready, Turns);
    EXPECT_GT(Child, 0) << "fork failed";
    if (Child > 0) Children.push_back(Child);
  }
  Ready.CloseWrite();
  size_t Connected = 0;
  while (Connected < Children.size() && Ready.Take()) ++Connected;
  EXPECT_EQ(Connected, Work.size()) << "a worker process could not connect";
  Turns.front()->Put();
  Turns.clear();  // the test holds no end: a ring broken by a finished process ends
  for (const pid_t Child : Children) {
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "a worker process failed";
  }
}

TRecording recordWorkload(const std::string& Folder, const std::string& Path,
                          const TStateOptions& Options, const TWorkload& Workload) {
  TCrashRecorder Recorder(Folder);
  if (Workload.Work.size() > 1) {
    runForkedWorkers(Recorder, Path, Options, Workload.Work);
  } else {
    Recorder.Start(0);
    {
      TStateConnection Connection(Path, "CrashStateWorker", Options);
      TStateWorker(Connection, &Recorder).Run(Workload.Work.front());
    }
    Recorder.Stop();
  }
  return Recorder.Collect();
}

// --- Crash points: what must be there, what may be -------------------------------------------

// At one crash point: how many commits had returned, how many of them must stay (they returned
// before the last flush), and the commits begun but not returned.
struct TWindow {
  size_t Returned = 0;
  size_t Required = 0;
  std::vector<int> InProgress;
};

std::vector<TWindow> windowsOf(const TRecording& Recording) {
  std::vector<TWindow> Windows(Recording.Events.size() + 1);
  std::set<int> Begun;
  size_t Returned = 0, ReturnedAtLastFlush = 0;
  for (size_t i = 0; i < Recording.Events.size(); ++i) {
    const TEvent& Event = Recording.Events[i];
    if (Event.Kind == TEventKind::CommitBegin) Begun.insert(Event.Commit);
    if (Event.Kind == TEventKind::CommitEnd) {
      Begun.erase(Event.Commit);
      ++Returned;
    }
    if (Event.Kind == TEventKind::Flush) ReturnedAtLastFlush = Returned;
    Windows[i + 1] = {Returned, ReturnedAtLastFlush, std::vector<int>(Begun.begin(), Begun.end())};
  }
  return Windows;
}

enum class TVerdict { Ok, Lost, Part, CannotOpen };

// The model snapshots in the order commits returned, and the classification of a reading.
class TExpectations {
 public:
  TExpectations(const TModel& Base, const TWorkload& Workload, const TRecording& Recording)
      : FMultiProcess(Workload.Work.size() > 1) {
    for (const auto& Commits : Workload.Work)
      for (const TCommit& Commit : Commits) FCommits[Commit.Id] = &Commit;
    FSnapshots.push_back(Base);
    for (const TEvent& Event : Recording.Events) {
      if (Event.Kind != TEventKind::CommitEnd) continue;
      FSnapshots.push_back(FSnapshots.back());
      applyCommit(FSnapshots.back(), *FCommits.at(Event.Commit));
    }
  }

  const TModel& Final() const { return FSnapshots.back(); }

  // Explains a verdict other than Ok in Detail.
  TVerdict Classify(const TReading& Reading, const TWindow& Window, std::string& Detail) const {
    if (!Reading.Failure.empty()) {
      Detail = Reading.Failure;
      return TVerdict::CannotOpen;
    }
    const std::vector<TModel> Allowed = candidates(Window);
    for (const TModel& Candidate : Allowed)
      if (Candidate == Reading.Rows) return TVerdict::Ok;
    std::set<std::string> Keys;
    for (const auto& [Key, Value] : Reading.Rows) Keys.insert(Key);
    for (const TModel& Model : Allowed)
      for (const auto& [Key, Value] : Model) Keys.insert(Key);
    for (size_t m = 0; m < Window.Required; ++m)
      for (const auto& [Key, Value] : FSnapshots[m]) Keys.insert(Key);
    for (const std::string& Key : Keys) {
      const std::optional<std::string> Value = valueOf(Reading.Rows, Key);
      std::set<std::optional<std::string>> May, Older;
      for (const TModel& Model : Allowed) May.insert(valueOf(Model, Key));
      if (May.count(Value)) continue;
      for (size_t m = 0; m < Window.Required; ++m) Older.insert(valueOf(FSnapshots[m], Key));
      // Lost: an entry no later commit touches is wrong, an older committed value is back, or
      // a row every allowed state holds is gone.
      const bool Gone = !Value && !May.count(std::nullopt);
      if (May.size() == 1 || Older.count(Value) || Gone) {
        Detail = May == std::set<std::optional<std::string>>{std::nullopt}
                     ? Key + " reads " + text(Value) + ", a row no commit wrote"
                     : Key + " reads " + text(Value) + " instead of " + text(*May.begin());
        return TVerdict::Lost;
      }
      if (Detail.empty()) Detail = Key + " reads " + text(Value) + ", no snapshot has that";
    }
    if (Detail.empty())
      Detail = "each entry as in some snapshot, the whole as in none: " +
               std::to_string(differences(Reading.Rows, Allowed.front())) +
               " entries differ from the earliest allowed state, " +
               std::to_string(differences(Reading.Rows, Allowed.back())) + " from the latest";
    return TVerdict::Part;
  }

 private:
  static std::optional<std::string> valueOf(const TModel& Model, const std::string& Key) {
    const auto It = Model.find(Key);
    return It == Model.end() ? std::nullopt : std::optional<std::string>(It->second);
  }
  static size_t differences(const TModel& A, const TModel& B) {
    std::set<std::string> Keys;
    for (const auto& [Key, Value] : A) Keys.insert(Key);
    for (const auto& [Key, Value] : B) Keys.insert(Key);
    return static_cast<size_t>(std::count_if(Keys.begin(), Keys.end(), [&](const std::string& Key) {
      return valueOf(A, Key) != valueOf(B, Key);
    }));
  }
  static std::string text(const std::optional<std::string>& Value) {
    return Value ? "'" + *Value + "'" : "nothing";
  }

  // Snapshots from the last required one to the last returned one; a commit in progress may be
  // there too: after them all in one process, with any of them with several.
  std::vector<TModel> candidates(const TWindow& Window) const {
    std::vector<TModel> Models;
    for (size_t m = Window.Required; m <= Window.Returned; ++m) {
      const bool WithProgress = FMultiProcess || m == Window.Returned;
      const size_t Subsets = WithProgress ? size_t{1} << Window.InProgress.size() : 1;
      for (size_t Subset = 0; Subset < Subsets; ++Subset) {
        TModel Model = FSnapshots[m];
        for (size_t c = 0; c < Window.InProgress.size(); ++c)
          if (Subset >> c & 1) applyCommit(Model, *FCommits.at(Window.InProgress[c]));
        Models.push_back(std::move(Model));
      }
    }
    return Models;
  }

  bool FMultiProcess;
  std::map<int, const TCommit*> FCommits;
  std::vector<TModel> FSnapshots;
};

// --- Exploring the crash states ----------------------------------------------------------------

struct TBudget {
  size_t CrashPoints;  // 0: every one
  int RandomImages;    // per crash point
  int TornImages;      // per crash point; -1: every tear of every unflushed write
};

bool longMode() {
  const char* Mode = std::getenv("ZEV_CRASH_STATES");
  return Mode && std::string(Mode) == "long";
}

TBudget budget() {
  if (longMode()) return {0, 8, -1};
#ifdef ZEV_RELIABILITY_SANITIZED
  return {12, 1, 1};
#else
  return {30, 1, 2};
#endif
}

uint32_t seed() {
  const uint32_t Seed = static_cast<uint32_t>(reliability::envInt("ZEV_CRASH_STATES_SEED", 0));
  return Seed ? Seed : 20260611u;
}

struct TFigures {
  size_t States = 0, CrashPoints = 0, Images = 0, Lost = 0, Part = 0, CannotOpen = 0;
  size_t Repaired = 0, Leaky = 0;
  std::map<TVerdict, std::string> Examples;  // the first state of each bad kind
};

class TExplorer {
 public:
  TExplorer(const TRecording& Recording, const TExpectations& Expectations,
            const TStateOptions& Options, const std::string& Scratch, uint32_t Seed)
      : FRecording(Recording),
        FExpectations(Expectations),
        FImages(Recording),
        FWindows(windowsOf(Recording)),
        FOptions(Options),
        FScratch(Scratch),
        FRandom(Seed) {}

  TFigures Run(const TBudget& Budget) {
    for (const size_t K : crashPoints(Budget.CrashPoints)) {
      ++FFigures.CrashPoints;
      visit(K, FImages.Prefix(K), "every write");
      for (int i = 0; i < Budget.RandomImages; ++i)
        visit(K, FImages.Random(K, FRandom), "random unflushed writes");
      for (const auto& [Write, Tear] : tears(K, Budget.TornImages))
        visit(K, FImages.Torn(K, Write, Tear),
              "event " + std::to_string(Write) + " torn at " + std::to_string(Tear));
    }
    return FFigures;
  }

 private:
  // Every crash point after the first event, or Count of them spread evenly (at a seeded
  // offset), the last one always.
  std::vector<size_t> crashPoints(size_t Count) {
    const size_t Last = FImages.CrashPoints() - 1;
    std::vector<size_t> Points;
    if (Count == 0 || Count >= Last) {
      for (size_t K = 1; K <= Last; ++K) Points.push_back(K);
      return Points;
    }
    const double Step = static_cast<double>(Last) / static_cast<double>(Count);
    const double Offset = std::uniform_real_distribution<double>(0, Step)(FRandom);
    for (size_t i = 0; i + 1 < Count; ++i)
      Points.push_back(1 + static_cast<size_t>(Offset + Step * static_cast<double>(i)));
    Points.push_back(Last);
    return Points;
  }

  // Count (write, tear) pairs among the unflushed writes before K, drawn at random; -1: all.
  std::vector<std::pair<size_t, int64_t>> tears(size_t K, int Count) {
    std::vector<std::pair<size_t, int64_t>> All;
    for (const size_t Write : FImages.UnflushedWrites(K))
      for (const int64_t Tear : FImages.TearPoints(Write)) All.emplace_back(Write, Tear);
    if (Count < 0 || All.size() <= static_cast<size_t>(Count)) return All;
    std::vector<std::pair<size_t, int64_t>> Drawn;
    std::sample(All.begin(), All.end(), std::back_inserter(Drawn), Count, FRandom);
    return Drawn;
  }

  void visit(size_t K, const TImage& Image, const std::string& Kind) {
    const TImageKey Key = imageKey(Image);
    if (!FVisited.insert({K, Key}).second) return;
    ++FFigures.States;
    auto It = FReadings.find(Key);
    if (It == FReadings.end()) {
      writeImage(Image, FScratch);
      It = FReadings.emplace(Key, readDatabaseInChild(FScratch + "/" + kFileName, FOptions)).first;
      ++FFigures.Images;
    }
    const TReading& Reading = It->second;
    FFigures.Repaired += Reading.Repaired;
    FFigures.Leaky += Reading.Leaks > 0;
    std::string Detail;
    const TVerdict Verdict = FExpectations.Classify(Reading, FWindows[K], Detail);
    if (Verdict == TVerdict::Ok) return;
    ++(Verdict == TVerdict::Lost   ? FFigures.Lost
       : Verdict == TVerdict::Part ? FFigures.Part
                                   : FFigures.CannotOpen);
    if (!FFigures.Examples.count(Verdict))
      FFigures.Examples[Verdict] = "crash point " + std::to_string(K) + " (after " +
                                   describe(FRecording.Events[K - 1]) + "), " + Kind + ": " +
                                   Detail;
  }

 public:
  static constexpr const char* kFileName = "crash.abs";

 private:
  const TRecording& FRecording;
  const TExpectations& FExpectations;
  TCrashImages FImages;
  std::vector<TWindow> FWindows;
  TStateOptions FOptions;
  std::string FScratch;
  std::mt19937 FRandom;
  std::set<std::pair<size_t, TImageKey>> FVisited;
  std::map<TImageKey, TReading> FReadings;
  TFigures FFigures;
};

// --- The test ----------------------------------------------------------------------------------

using TCase = std::tuple<size_t, bool, TABSDurability>;  // workload, encrypted, level

std::string levelName(TABSDurability Level) {
  std::ostringstream Name;
  zev::PrintTo(Level, &Name);
  return Name.str();
}

std::string caseName(const TCase& Case) {
  return std::string(kWorkloads[std::get<0>(Case)].Name) + "_" +
         (std::get<1>(Case) ? "Encrypted" : "Plain") + "_" + levelName(std::get<2>(Case));
}

class CrashStateTest : public ::testing::TestWithParam<TCase> {};

TEST_P(CrashStateTest, EveryCommitIsWholeAndStaysAtAPowerCut) {
  const auto Started = std::chrono::steady_clock::now();
  const TWorkload Workload = kWorkloads[std::get<0>(GetParam())].Build();
  TStateOptions Options;
  Options.Password = std::get<1>(GetParam()) ? zevtool::kDataModulePassword : "";
  Options.Durability = std::get<2>(GetParam());
  testsupport::TTempDir Dir, Scratch;
  const std::string Path = Dir.File(TExplorer::kFileName);

  createStateDatabase(Path, Options);
  {
    TStateConnection Connection(Path, "CrashStateSetup", Options);
    TStateWorker(Connection, nullptr).Run(Workload.Setup);
  }
  const TReading Base = readDatabase(Path, Options);
  ASSERT_EQ(Base.Failure, "");
  const TRecording Recording = recordWorkload(Dir.Path(), Path, Options, Workload);
  if (HasFatalFailure()) return;
  if (reliability::envInt("ZEV_CRASH_STATES_EVENTS", 0))
    for (size_t i = 0; i < Recording.Events.size(); ++i)
      std::cout << "[ events   ] " << i << ": " << describe(Recording.Events[i]) << "\n";
  const TExpectations Expectations(Base.Rows, Workload, Recording);
  // The model and the engine agree on the end of the workload: the instrument is sound.
  const TReading Final = readDatabase(Path, Options);
  ASSERT_EQ(Final.Failure, "");
  ASSERT_EQ(Final.Rows, Expectations.Final());

  const uint32_t Seed = seed();
  const TFigures Figures =
      TExplorer(Recording, Expectations, Options, Scratch.Path(), Seed).Run(budget());
  const double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  std::cout << "[ figures  ] " << caseName(GetParam()) << ": " << Figures.States << " states ("
            << Figures.CrashPoints << " of " << Recording.Events.size() << " crash points, "
            << Figures.Images << " distinct images), " << Figures.Lost << " lost a committed row, "
            << Figures.Part << " hold part of a commit, " << Figures.CannotOpen
            << " cannot be opened; " << Figures.Repaired << " repaired on opening, "
            << Figures.Leaky << " with leaked pages; seed " << Seed
            << (longMode() ? ", long mode" : "") << "; " << static_cast<int>(Seconds + 0.5)
            << " s\n";
  for (const auto& [Verdict, Example] : Figures.Examples)
    std::cout << "[ figures  ]   first "
              << (Verdict == TVerdict::Lost   ? "lost"
                  : Verdict == TVerdict::Part ? "partial"
                                              : "unopenable")
              << " state: " << Example << "\n";
  // Off writes pages in place without the journal, as the engine did before it: its figures
  // are printed for comparison, nothing more is asked of it.
  if (std::get<2>(GetParam()) == TABSDurability::Off) return;
  EXPECT_EQ(Figures.Lost, 0u) << "states that lost a committed row";
  EXPECT_EQ(Figures.Part, 0u) << "states holding part of a commit";
  EXPECT_EQ(Figures.CannotOpen, 0u) << "states that cannot be opened even with the repair";
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, CrashStateTest,
    ::testing::Combine(::testing::Range(size_t{0}, std::size(kWorkloads)), ::testing::Bool(),
                       ::testing::Values(TABSDurability::Off, TABSDurability::Normal,
                                         TABSDurability::Full)),
    [](const ::testing::TestParamInfo<TCase>& Info) { return caseName(Info.param); });

}  // namespace
