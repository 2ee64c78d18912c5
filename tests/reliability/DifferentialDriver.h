// Differential test of the table components against SQLite: the driver runs operations on a
// fresh database file through the public components (TABSDatabase, TABSTable) and on the
// oracle (DifferentialModel.h), and compares what the engine answers with what the oracle
// says after each operation.
//
// Connections: one multi-user database component with a writer table component (idxPrimaryKey,
// every row change goes through it) and a reader table component (walks, ranges and searches
// in the index an operation picks); a second database component on the same file; and a child
// process (the test binary's helper "differential_child") that opens the file and then reads
// and inserts after this process changed it.
//
// An operation the state makes meaningless (a commit outside a transaction, a delete in an
// empty table, a structure change inside a transaction unless its refusal is switched on...)
// is skipped, so any subset of a run can be replayed.
//
// Ownership: the driver owns its components, the oracle and the child process. Locking: the
// engine's; lock waits are bounded test budgets. Errors: a mismatch or an unexpected engine
// error ends Run with a TFailure; nothing is thrown out of Run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/reliability/DifferentialModel.h"

namespace zev {
class TABSDatabase;
class TABSTable;
}  // namespace zev
namespace testsupport {
class THelperProcess;
}

namespace differential {

struct TFailure {
  int OpIndex = -1;  // the operation that failed, -1 for the file's creation
  std::string Kind;  // a short tag ("walk-order", "find-key", ...), the same for the same fault
  std::string What;  // the details
};

// A row as text for the pipe to and from the child process (Windows-1252 fields).
std::string EncodeRows(const std::vector<TRow>& Rows);
std::vector<TRow> DecodeRows(const std::string& Text);

class TDriver {
 public:
  TDriver(const std::string& Path, TSwitches Switches);
  ~TDriver();
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // Creates the file, then runs the operations in turn; the first failure, or none.
  std::optional<TFailure> Run(const std::vector<TOp>& Ops);
  // What the last run did with each operation ("skipped", "refused as expected", ...).
  const std::vector<std::string>& Notes() const { return FNotes; }

 private:
  void createFile();
  void createTable();
  void openDatabase();
  void closeDatabase();
  void openTables();
  void closeTables();
  std::unique_ptr<zev::TABSTable> newTable(const std::string& Database, const std::string& Index);
  std::vector<TIndexShape> indexes() const;
  const TIndexShape& pickIndex(uint32_t Pick, bool WithDynamic) const;
  std::string fieldName(TColumn Column) const;
  TRow readRow(zev::TABSTable& Table) const;
  // Why the row would break a key (its Id taken, or its Nom tied in a unique idxDyn) by
  // another row than OldId; "" when it would not.
  std::string conflict(const TRow& Row, int32_t OldId = -1);
  void setRow(zev::TABSTable& Table, const TRow& Row) const;

  // The operations; each answers a note for the log and throws on a difference.
  std::string apply(const TOp& Op);
  std::string insert(const TOp& Op);
  std::string insertMany(const TOp& Op);
  std::string editFields(const TOp& Op, bool Key);
  std::string remove(const TOp& Op);
  std::string walk(const TOp& Op);
  std::string range(const TOp& Op);
  std::string find(const TOp& Op, bool Nearest);
  std::string transaction(TOpKind Kind);
  std::string structure(const TOp& Op);
  std::string reopen(TOpKind Kind);
  std::string second(bool Insert, const TOp& Op);
  std::string child(const TOp& Op);
  std::string childChange(const TOp& Op);
  std::string step(const TOp& Op);
  std::string emptyOrRecreate(TOpKind Kind);
  void endChild();

  // Checks.
  std::vector<TRow> walkTable(zev::TABSTable& Table, bool Forward, int64_t Expected);
  void compareOrdered(const char* Kind, const TIndexShape& Index, const std::vector<TRow>& Want,
                      const std::vector<TRow>& Got, const std::string& Context);
  void checkAll(const std::string& Context);

  std::string FPath;
  TSwitches FSwitches;
  std::string FName, FSecondName;
  std::unique_ptr<TOracle> FOracle;
  std::unique_ptr<zev::TABSDatabase> FDatabase;
  std::unique_ptr<zev::TABSTable> FWriter, FReader;
  std::unique_ptr<zev::TABSDatabase> FSecond;
  std::unique_ptr<zev::TABSTable> FSecondTable;
  std::unique_ptr<testsupport::THelperProcess> FChild;
  bool FInTx = false;
  bool FTxInserted = false;
  std::map<int32_t, TRow> FCommitted;  // the rows outside the transaction, while one runs
  int FDynShape = -1;                  // the shape of idxDyn, -1 when absent
  bool FNumRenamed = false;            // Num is called Numero
  // The Id of the reader's row when it was last put on one in idxPrimaryKey (by FindKey,
  // FindNearest or Step) and not moved since; -1 otherwise.
  int32_t FAnchor = -1;
  std::vector<std::string> FNotes;
};

}  // namespace differential
