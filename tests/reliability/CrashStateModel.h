// The crash-state tests' side of the database: a connection with the password and durability of
// the case, workloads written as lists of commits (each commit a list of row and table
// operations), a worker that runs them and marks when each commit began and returned, the model
// of what each commit leaves (tables and rows as text), and the reading of a crash image as a
// fresh process would: opened through the database component (multi-user, the repair answered
// "yes"), every table read, closed, then the database tool's check.
//
// The model: one entry per table ("<table>" -> its index names) and one per row
// ("<table>#<id>" -> the row's digest, which is its tag when the row is whole: see
// ReliabilitySupport.h). A reading that fails (the opening, a row, an index that disagrees with
// the rows, a finding of the check other than leaked pages) carries the reason instead.
//
// Ownership: TStateConnection owns its component and cursors (closed before it). Errors: the
// engine's exceptions pass through the worker, except the lock refusals of a shared file, which
// it answers by rolling back and trying the commit again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/os/ZEVSettings.h"
#include "tests/reliability/CrashStates.h"
#include "tests/reliability/ReliabilitySupport.h"

namespace crashstates {

struct TStateOptions {
  std::string Password;  // empty: a plain file
  zev::TABSDurability Durability = zev::TABSDurability::Normal;
};

// One connection through the database component: multi-user, the repair question answered yes,
// short lock waits, a page whose checksum fails read once (nothing else writes an image).
class TStateConnection {
 public:
  TStateConnection(const std::string& Path, const std::string& Name, const TStateOptions& Options);
  ~TStateConnection();
  TStateConnection(const TStateConnection&) = delete;
  TStateConnection& operator=(const TStateConnection&) = delete;

  zev::TABSDatabase& Database() { return *FDatabase; }
  zev::TABSLocalSession& Session() { return *FDatabase->Handle(); }
  bool RepairAsked() const { return FRepairAsked; }
  zev::TABSLocalCursor& Cursor(const std::string& Table);
  void CloseCursors() { FCursors.clear(); }

 private:
  std::unique_ptr<zev::TABSDatabase> FDatabase;
  std::map<std::string, std::unique_ptr<zev::TABSLocalCursor>> FCursors;
  bool FRepairAsked = false;
};

// A new multi-user file (encrypted when the options carry a password) with LIGNES (Id, Nom,
// idxPrimaryKey) and DOCS (see ReliabilitySupport.h).
void createStateDatabase(const std::string& Path, const TStateOptions& Options);

// --- Workloads -------------------------------------------------------------------------------

inline constexpr const char* kLignes = "LIGNES";
inline constexpr const char* kDocs = "DOCS";

enum class TOpKind { Insert, Update, Delete, CreateTable, DropTable, AddIndex };

struct TOp {
  TOpKind Kind = TOpKind::Insert;
  std::string Table;
  int32_t Id = 0;
  std::string Tag;  // Insert, Update: the row's tag; AddIndex: the index name (over Nom)
};

// A commit: a transaction committed with a flush, or (Transaction false) one operation that
// commits by itself (a post outside a transaction, a change of the table catalogue).
struct TCommit {
  int Id = 0;  // unique in the workload
  bool Transaction = true;
  std::vector<TOp> Ops;
};

using TModel = std::map<std::string, std::string>;

inline std::string rowKey(const std::string& Table, int32_t Id) {
  return Table + "#" + std::to_string(Id);
}

// The model after the commit's operations.
void applyCommit(TModel& Model, const TCommit& Commit);

// Runs commits on one connection, marking each commit's beginning and return in the recording.
// With turns (several processes), a commit begins once WaitTurn returned, and gives the turn
// on (PassTurn) when its rows are posted, before its Commit: the next process's transaction
// runs beside the end of this one, and no process begins twice while another waits.
class TStateWorker {
 public:
  TStateWorker(TStateConnection& Connection, TCrashRecorder* Recorder)
      : FConnection(Connection), LRecorder(Recorder) {}
  void SetTurns(std::function<void()> WaitTurn, std::function<void()> PassTurn) {
    FWaitTurn = std::move(WaitTurn);
    FPassTurn = std::move(PassTurn);
  }
  void Run(const std::vector<TCommit>& Commits);
  void RunOne(const TCommit& Commit);

 private:
  void tryCommit(const TCommit& Commit, const std::function<void()>& Posted);
  void runOp(const TOp& Op);
  void mark(TEventKind Kind, int Commit) {
    if (LRecorder) LRecorder->Mark(Kind, Commit);
  }

  TStateConnection& FConnection;
  TCrashRecorder* LRecorder;
  std::function<void()> FWaitTurn, FPassTurn;
};

// --- Reading an image ------------------------------------------------------------------------

struct TReading {
  std::string Failure;  // empty: opened, read whole, and the check found nothing but leaks
  TModel Rows;
  bool Repaired = false;
  int Leaks = 0;
};

// Opens the file, reads every table, closes it and runs the check, in this process.
TReading readDatabase(const std::string& Path, const TStateOptions& Options);
// The same in a process forked for it: an image that crashes or stops the engine is a failure
// of the reading, not of the test.
TReading readDatabaseInChild(const std::string& Path, const TStateOptions& Options);

}  // namespace crashstates
