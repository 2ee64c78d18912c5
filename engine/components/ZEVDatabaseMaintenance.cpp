// Compaction and repair of a database file.
#include "engine/components/ZEVDatabaseMaintenance.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "engine/base/DBError.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVFormat.h"
#include "engine/base/ZEVRaise.h"
#include "engine/base/ZEVScopeExit.h"
#include "engine/components/ZEVDamagedFileCopy.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/os/ZEVOSFile.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pagecache/ZEVRollbackJournal.h"

namespace zev {

namespace fs = std::filesystem;

namespace {

TABSFreeSpaceQuery gFreeSpaceQuery;

int64_t systemFreeSpace(const AnsiString& FileName) {
  fs::path path = fs::absolute(fs::path(FileName)).parent_path();
  std::error_code error;
  const fs::space_info info = fs::space(path, error);
  // An unknown answer does not stop the operation: the writes report a full disk themselves.
  if (error) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(info.available);
}

}  // namespace

void SetFreeSpaceQuery(TABSFreeSpaceQuery Query) { gFreeSpaceQuery = std::move(Query); }

int64_t DriveFreeSpace(const AnsiString& FileName) {
  return gFreeSpaceQuery ? gFreeSpaceQuery(FileName) : systemFreeSpace(FileName);
}

void CheckFreeSpace(const AnsiString& NewFileName, int64_t RequiredBytes) {
  if (DriveFreeSpace(NewFileName) < RequiredBytes) errors::Raise(errors::kNotEnoughFreeSpace);
}

namespace {

// Rows are committed into the new file in groups: one commit per row would write the header
// twice for every row, one commit per table would hold a whole table's pages in memory.
constexpr int64_t kRowsPerCommit = 256;

// The log lines of a copy, formatted with zev::Format.
constexpr const char* kLogRowsUnreadable = "Table '%s': the rows after row %d cannot be read: %s";
constexpr const char* kLogRowNotCopied = "Table '%s': row %d was not copied: %s";
constexpr const char* kLogRowCountDiffers = "Table '%s': the copy holds %d rows, the table %d";
constexpr const char* kLogTableNotCopied = "Table '%s' was not copied: %s";
constexpr const char* kLogRecordPagesRebuilt =
    "Table '%s': %s. The record page index is rebuilt from the record pages found in the file.";
constexpr const char* kLogRowsLeftBehind =
    "Table '%s': its files counted %d rows, the record pages found hold %d; the missing rows were "
    "not copied";
constexpr const char* kLogStopped = "The operation was stopped.";
constexpr const char* kLogRowsCopied = "Table '%s': %d rows found, %d copied";
constexpr const char* kLogNamedTwice =
    "Table '%s' is named twice in the table list: its second entry was left out";
constexpr const char* kLogFilesOfAnother =
    "Table '%s' was not copied: its entry in the table list points at the files of table '%s'";
constexpr const char* kLogTablesLost =
    "%d of the %d tables in the table list were not copied: %s. The damaged file is kept as it "
    "was.";

void deleteFile(const AnsiString& FileName) {
  std::error_code ignored;
  fs::remove(FileName, ignored);
}

int64_t fileSize(const AnsiString& FileName) {
  std::error_code error;
  const auto size = fs::file_size(FileName, error);
  return error ? 0 : static_cast<int64_t>(size);
}

void appendLog(AnsiString& Log, const AnsiString& Line) {
  if (!Log.empty()) Log += "\n";
  Log += Line;
}

bool isBlobField(const zev::TABSFieldDef& Field) {
  return zev::IsBLOBAdvancedFieldType(Field.FAdvancedFieldType);
}

// One row of Source's current buffer into Destination's current buffer, as a new row. Values go
// through the variant path, which moves a slot's stored bytes as they are: the dataset path
// would pass an extended value through a double and cut its mantissa to 53 bits.
void copyRowValues(zev::TABSLocalCursor& Source, zev::TABSLocalCursor& Destination) {
  Destination.InternalInitRecord(Destination.CurrentRecordBuffer(), true);
  const zev::TABSRecordFieldAccess from = Source.FieldAccess();
  const zev::TABSRecordFieldAccess to = Destination.FieldAccess();
  zev::TABSVariant value;
  for (int i = 0; i < Source.FieldDefs().Count(); ++i) {
    const bool present = !zev::IsFieldNull(Source.CurrentRecordBuffer(), i);
    if (isBlobField(*Source.FieldDefs().Items(i))) {
      if (present)
        Destination.CopyBlobFieldValue(Source, i, i);
      else
        to.SetFieldData(i, nullptr, Destination.CurrentRecordBuffer());
      continue;
    }
    from.GetFieldValue(value, i, Source.CurrentRecordBuffer());
    to.SetFieldValue(value, i, Destination.CurrentRecordBuffer());
  }
}

zev::TABSDiskTableData& tableData(zev::TABSLocalSession& Connection, const AnsiString& TableName) {
  return zev::TABSDiskTableData::FindOrCreate(Connection.DatabaseData(), TableName);
}

// How a copy's sequences take the values read from the source.
enum class TSequenceCopy {
  // Raised to them: the copy's rows, inserted with their keys, already moved each sequence to
  // its highest key; values that repair mode may have set back can only raise it further.
  Raise,
  // Put back to them exactly: the sequences go on where the source's stopped, below the
  // highest key when a key was edited above the counter (inserts step over the keys in use),
  // above it when the rows at the end were deleted.
  Restore,
};

// The last autoincrement values of an open table from Values (one per field), written with the
// session's changes. Restoring is what keeps a sequence where it stopped: each row the copy
// inserts with its key raises the sequence to that key, so that without it the copy's
// sequences would all end on their highest key.
void copyAutoincValues(zev::TABSLocalSession& Connection, const AnsiString& TableName,
                       const std::vector<int64_t>& Values, TSequenceCopy How) {
  zev::TABSDiskTableData& table = tableData(Connection, TableName);
  zev::TABSBaseFieldManager& fields = table.FieldManager();
  const int count = std::min(fields.FieldDefs().Count(), static_cast<int>(Values.size()));
  for (int i = 0; i < count; ++i) {
    if (!zev::IsAutoincFieldType(fields.FieldDefs().Items(i)->FAdvancedFieldType)) continue;
    const int64_t value = Values[static_cast<size_t>(i)];
    if (How == TSequenceCopy::Restore)
      fields.RestoreLastAutoinc(i, value);
    else
      fields.UpdateLastAutoinc(Connection.SequenceValues(), i, value);
  }
  table.SaveMostUpdated(Connection.SessionID());
}

// What a table's most-updated file held before repair mode rewrote it; RecordCount is -1 when
// it could not be read.
struct TStoredTableState {
  int64_t RecordCount = -1;
  std::vector<int64_t> LastAutoIncValues;
};

// Repair: the table as its files describe it, before repair mode rewrites them. What repair
// mode is about to mend goes to the log.
TStoredTableState inspectBeforeRepair(zev::TABSLocalSession& Connection,
                                      const AnsiString& TableName, AnsiString& Log) {
  TStoredTableState stored;
  try {
    zev::TABSLocalCursor cursor(Connection);
    cursor.SetTableName(TableName);
    cursor.SetExclusive(true);
    cursor.OpenTable();
    zev::TABSDiskTableData& table = tableData(Connection, TableName);
    stored.RecordCount = table.RecordCount();
    stored.LastAutoIncValues = table.FieldManager().LastAutoIncValues();
    table.RecordManager().ValidateRecordPages(Connection.SessionID());
  } catch (const zev::Exception& error) {
    appendLog(Log, zev::Format(kLogRecordPagesRebuilt, {TableName, error.Message()}));
  }
  return stored;
}

// Repair: the rows that repair mode left behind with their record pages are logged, and the
// copy's sequences go on from the values stored before repair mode set them back (when they
// could not be read, each stays on the highest key copied).
void keepStoredState(TABSDatabase& Destination, const AnsiString& TableName,
                     const TStoredTableState& Stored, int64_t RepairedCount, AnsiString& Log) {
  if (Stored.RecordCount > RepairedCount)
    appendLog(Log, zev::Format(kLogRowsLeftBehind, {TableName, Stored.RecordCount, RepairedCount}));
  if (Stored.LastAutoIncValues.empty() || !Destination.TableExists(TableName)) return;
  zev::TABSLocalSession& connection = *Destination.Handle();
  zev::TABSLocalCursor copy(connection);
  copy.SetTableName(TableName);
  copy.SetExclusive(true);
  copy.OpenTable();
  connection.StartTransaction();
  try {
    copyAutoincValues(connection, TableName, Stored.LastAutoIncValues, TSequenceCopy::Restore);
    connection.Commit();
  } catch (...) {
    connection.Rollback();
    throw;
  }
}

// A copy that does not hold the rows the table holds must not pass as a copy: without
// IgnoreErrors it raises, with it the difference is logged.
void checkRowCount(const AnsiString& TableName, int64_t Copied, int64_t Expected, bool IgnoreErrors,
                   AnsiString& Log) {
  if (Copied == Expected) return;
  const AnsiString line = zev::Format(kLogRowCountDiffers, {TableName, Copied, Expected});
  if (!IgnoreErrors)
    zev::errors::Raise(zev::errors::kOperationFailed, {AnsiString("CopyTable"), line});
  appendLog(Log, line);
}

// The rows of one table on their way into the copy.
class TRowCopy {
 public:
  TRowCopy(zev::TABSLocalCursor& Source, zev::TABSLocalCursor& Target, const AnsiString& TableName,
           bool IgnoreErrors, AnsiString& Log)
      : FSource(Source),
        FTarget(Target),
        FTableName(TableName),
        FIgnoreErrors(IgnoreErrors),
        FLog(Log) {}

  // The next source row into the source's buffer; false at the end. A read error ends the
  // table: it raises, or with IgnoreErrors it is logged.
  bool ReadNext() {
    try {
      return FSource.GetRecordBuffer(zev::grmNext) == zev::grrOK;
    } catch (const zev::Exception& error) {
      if (!FIgnoreErrors) throw;
      appendLog(FLog, zev::Format(kLogRowsUnreadable, {FTableName, FRead, error.Message()}));
      return false;
    }
  }

  // The row read last into the copy; a row the copy refuses raises, or with IgnoreErrors it is
  // logged and left out.
  void Write() {
    ++FRead;
    try {
      copyRowValues(FSource, FTarget);
      FTarget.InternalPost(true);
      if (FTarget.ErrorCode() != 0)
        throw EABSEngineError(FTarget.ErrorCode(), FTarget.ErrorMessage());
      ++FPending;
    } catch (const zev::Exception& error) {
      if (!FIgnoreErrors) throw;
      appendLog(FLog, zev::Format(kLogRowNotCopied, {FTableName, FRead, error.Message()}));
    }
  }

  int64_t Read() const { return FRead; }
  // Whether enough rows wait for a commit; counting starts again.
  bool TakeCommitTurn() {
    if (FPending < kRowsPerCommit) return false;
    FPending = 0;
    return true;
  }

 private:
  zev::TABSLocalCursor& FSource;
  zev::TABSLocalCursor& FTarget;
  const AnsiString& FTableName;
  bool FIgnoreErrors;
  AnsiString& FLog;
  int64_t FRead = 0;
  int64_t FPending = 0;
};

// The source database's connection ignores database-header errors for the time of the copy.
class TSuppressHeaderErrors {
 public:
  explicit TSuppressHeaderErrors(zev::TABSLocalSession& Connection)
      : FConnection(Connection), FSaved(Connection.SuppressDBHeaderErrors()) {
    FConnection.SetSuppressDBHeaderErrors(true);
  }
  ~TSuppressHeaderErrors() { FConnection.SetSuppressDBHeaderErrors(FSaved); }
  TSuppressHeaderErrors(const TSuppressHeaderErrors&) = delete;
  TSuppressHeaderErrors& operator=(const TSuppressHeaderErrors&) = delete;

 private:
  zev::TABSLocalSession& FConnection;
  bool FSaved;
};

// The copy is encrypted as the source file is, not as the component's settings say: a plain
// file stays plain whatever password the component holds (a program without that password
// must still open it), an encrypted one keeps its cipher and the password that opened it.
zev::TABSPassword fileEncryption(const zev::TABSLocalSession& Source) {
  const zev::TABSDiskPageManager& pages = *Source.DatabaseData().DiskPageManager();
  if (!pages.Encrypted()) return {};
  zev::TABSPassword encryption;
  encryption.Password = pages.Password().Password;
  encryption.CryptoAlgorithm =
      static_cast<zev::TABSCryptoAlgorithm>(pages.CryptoHeader().CryptoAlgorithm);
  return encryption;
}

// The source's slot count, or where its slot file's header is damaged the room its pages have:
// a copy with no slot could never be opened.
int32_t soundSlotCount(const zev::TABSLocalSession& Source) {
  const zev::TABSActiveSessionsFile& slots = Source.DatabaseData().ActiveSessionsFile();
  return slots.SlotCountSound() ? slots.StoredSlotCount() : std::max(1, slots.SlotCapacity());
}

// The new database of the copy: the source's layout and encryption, a name no open database
// of the session uses.
void setUpCopy(TABSDatabase& Copy, const TABSDatabase& Source, const AnsiString& NewFileName,
               const zev::TABSPassword& Encryption) {
  AnsiString name;
  for (int n = 1; name.empty() || Source.DBSession().FindDatabase(name); ++n)
    name = "TempDatabase" + std::to_string(n);
  Copy.SetDatabaseName(name);
  Copy.SetDatabaseFileName(NewFileName);
  Copy.SetPassword(Encryption.Password);
  Copy.SetCryptoAlgorithm(Encryption.CryptoAlgorithm);
  Copy.SetPageSize(Source.PageSize());
  Copy.SetPageCountInExtent(Source.PageCountInExtent());
  Copy.SetMaxConnections(soundSlotCount(*Source.Handle()));
  Copy.SetExclusive(true);
  Copy.SetSilentMode(true);
  Copy.PageManagerSettings = Source.PageManagerSettings;
  Copy.PageManagerSettings.RepairSource = false;
  // A copy cut half-way is thrown away: it needs no journal. It is flushed whole before it
  // replaces anything (finishCopy).
  Copy.PageManagerSettings.Durability = zev::TABSDurability::Off;
  Copy.LockBudgets = Source.LockBudgets;
}

// For the time of a repair, the component's connections to the file under repair read it and
// never write it: what they change (a record page index rebuilt for reading) stays in memory,
// and its free-space map, which may be what is damaged, is not used.
class TReadRepairSourceOnly {
 public:
  explicit TReadRepairSourceOnly(zev::TABSDiskPageManagerSettings& Settings) : FSettings(Settings) {
    FSettings.RepairSource = true;
  }
  ~TReadRepairSourceOnly() { FSettings.RepairSource = false; }
  TReadRepairSourceOnly(const TReadRepairSourceOnly&) = delete;
  TReadRepairSourceOnly& operator=(const TReadRepairSourceOnly&) = delete;

 private:
  zev::TABSDiskPageManagerSettings& FSettings;
};

// --- Copying one table: the steps ---------------------------------------------------------------

// One table on its way into the destination database, and where its errors go.
struct TTableCopy {
  zev::TABSLocalCursor& Source;
  const AnsiString& SourceName;
  TABSDatabase& Destination;
  const AnsiString& NewTableName;
  const TABSCopyTableOptions& Options;
  AnsiString& Log;
};

// An error that ends one table's copy before its rows: raised, or with IgnoreErrors logged and
// the table skipped.
void raiseOrLog(const TTableCopy& Copy, const zev::errors::TNativeMessage& Message,
                std::initializer_list<TFormatArg> Arguments) {
  const EABSException error(Message.Code, Message.Text, Arguments);
  if (!Copy.Options.IgnoreErrors) throw error;
  appendLog(Copy.Log, error.Message());
}

// Every field definition of the open table must have its field object: the rows are read
// through them.
void checkFieldObjects(TABSTable& Table) {
  for (int i = 0; i < Table.FieldDefs().Count(); ++i) {
    const AnsiString& field = Table.FieldDefs().Items(i).Name();
    if (!Table.FindField(field))
      zev::errors::Raise(zev::errors::kFieldObjectNotCreated, {Table.TableName(), field});
  }
}

// A table of the new name in the destination is deleted with Overwrite, else it is an error.
// False when the table is skipped.
bool prepareDestination(const TTableCopy& Copy) {
  if (!Copy.Destination.TableExists(Copy.NewTableName)) return true;
  if (!Copy.Options.Overwrite) {
    raiseOrLog(Copy, zev::errors::kCopyTableAlreadyExists,
               {Copy.Destination.DatabaseFileName(), Copy.NewTableName});
    return false;
  }
  zev::TABSLocalCursor old(*Copy.Destination.Handle());
  old.SetTableName(Copy.NewTableName);
  old.DeleteTable();
  return true;
}

// The new table with the source's fields (and with CopyIndexes its indexes and constraints).
// False when it could not be created and the table is skipped.
bool createTable(const TTableCopy& Copy, zev::TABSDiskTableData& SourceTable) {
  try {
    zev::TABSIndexDefs indexes;
    zev::TABSConstraintDefs constraints;
    if (Copy.Options.CopyIndexes) {
      indexes.Assign(Copy.Source.IndexDefs());
      constraints.Assign(SourceTable.ConstraintDefs());
    }
    zev::TABSLocalCursor creator(*Copy.Destination.Handle());
    creator.SetTableName(Copy.NewTableName);
    creator.SetExclusive(true);
    creator.CreateTable(Copy.Source.FieldDefs(), indexes, constraints);
  } catch (const zev::Exception& cause) {
    raiseOrLog(Copy, zev::errors::kCopyTableCreateError,
               {Copy.Destination.DatabaseFileName(), Copy.NewTableName, cause.Message()});
    return false;
  }
  return true;
}

// The progress of one table's copy, from From to To percent as its rows go; each percent is
// reported once.
class TCopyProgress {
 public:
  TCopyProgress(int From, int To, const std::function<void(int, bool&)>& OnProgress)
      : FFrom(From), FTo(To), FOnProgress(OnProgress) {}

  // Done rows of Total (at least 1); Proceed as the event leaves it.
  void Report(int64_t Done, int64_t Total, bool& Proceed) {
    const int percent = FFrom + static_cast<int>((FTo - FFrom) * std::min(Done, Total) / Total);
    if (!FOnProgress || percent == FLastPercent) return;
    FLastPercent = percent;
    FOnProgress(percent, Proceed);
  }

 private:
  int FFrom, FTo;
  const std::function<void(int, bool&)>& FOnProgress;
  int FLastPercent = -1;
};

// The source's rows from its first into Target, committed in groups, then the autoincrement
// sequences. False when the progress event stopped the copy.
bool copyRows(const TTableCopy& Copy, zev::TABSLocalCursor& Target,
              zev::TABSDiskTableData& SourceTable, int64_t SourceCount, TCopyProgress& Progress) {
  zev::TABSLocalSession& connection = *Copy.Destination.Handle();
  const int64_t total = std::max<int64_t>(SourceCount, 1);
  TRowCopy rows(Copy.Source, Target, Copy.SourceName, Copy.Options.IgnoreErrors, Copy.Log);
  bool proceed = true;
  connection.StartTransaction();
  try {
    while (proceed && rows.ReadNext()) {
      rows.Write();
      if (rows.TakeCommitTurn()) {
        connection.Commit();
        connection.StartTransaction();
      }
      Progress.Report(rows.Read(), total, proceed);
    }
    // A source in repair mode may hold its sequences set back to their initial values (its
    // most-updated file could not be read): the keys copied are then the best it has.
    copyAutoincValues(connection, Copy.NewTableName, SourceTable.FieldManager().LastAutoIncValues(),
                      Copy.Source.IsRepairing() ? TSequenceCopy::Raise : TSequenceCopy::Restore);
    connection.Commit();
  } catch (...) {
    connection.Rollback();
    throw;
  }
  return proceed;
}

// The rows into the new table, and a check that it holds as many as the source counted. False
// when the progress event stopped the copy.
bool fillTable(const TTableCopy& Copy, zev::TABSDiskTableData& SourceTable,
               TCopyProgress& Progress) {
  zev::TABSLocalCursor target(*Copy.Destination.Handle());
  target.SetTableName(Copy.NewTableName);
  target.SetExclusive(true);
  target.OpenTable();
  Copy.Source.SetIndexName("");
  Copy.Source.InternalFirst();
  const int64_t sourceCount = Copy.Source.GetRecordCount();
  const bool proceed = copyRows(Copy, target, SourceTable, sourceCount, Progress);
  const int64_t copied = target.GetRecordCount();
  target.CloseTable();
  if (proceed)
    checkRowCount(Copy.SourceName, copied, sourceCount, Copy.Options.IgnoreErrors, Copy.Log);
  return proceed;
}

// --- Copying the database: the steps -----------------------------------------------------------

using TProgressEvent = std::function<void(TABSDatabase&, int, bool&)>;

// The events of one maintenance operation, as the component holds them.
struct TMaintenanceEvents {
  const std::function<void(TABSDatabase&)>& Before;
  const TProgressEvent& Progress;
  const std::function<void(TABSDatabase&)>& After;
};

TMaintenanceEvents maintenanceEvents(const TABSDatabase& Database, TABSMaintenance Kind) {
  if (Kind == TABSMaintenance::Repair)
    return {Database.OnBeforeRepair, Database.OnRepairProgress, Database.OnAfterRepair};
  return {Database.OnBeforeCompact, Database.OnCompactProgress, Database.OnAfterCompact};
}

// The new file, created and opened: the source's layout and encryption.
void createCopyFile(TABSDatabase& Copy, const TABSDatabase& Source, const AnsiString& NewFileName) {
  setUpCopy(Copy, Source, NewFileName, fileEncryption(*Source.Handle()));
  Copy.CreateDatabase();
  Copy.Open();
}

// The rows a table of the copy holds; 0 when it was not created.
int64_t copiedRows(TABSDatabase& Destination, const AnsiString& TableName) {
  if (!Destination.TableExists(TableName)) return 0;
  zev::TABSLocalCursor copy(*Destination.Handle());
  copy.SetTableName(TableName);
  copy.OpenTable();
  return copy.GetRecordCount();
}

// One table of Source into Destination, with its rows and indexes; in repair mode the table is
// first opened in the table layer's repair mode. False when the progress event stopped it.
bool copyOneTable(TABSDatabase& Source, TABSDatabase& Destination, const AnsiString& TableName,
                  TABSMaintenance Kind, AnsiString& Log, int ProgressFrom, int ProgressTo,
                  const std::function<void(int, bool&)>& OnProgress) {
  const bool repair = Kind == TABSMaintenance::Repair;
  TABSTable table(nullptr);
  table.SetSessionName(Source.SessionName());
  table.SetDatabaseName(Source.DatabaseName());
  table.SetTableName(TableName);
  table.SetExclusive(true);
  TStoredTableState stored;
  int64_t repairedCount = -1;
  if (repair) {
    stored = inspectBeforeRepair(*Source.Handle(), TableName, Log);
    table.SetRepairing(true);
    table.Open();
    repairedCount = table.RecordCount();
    table.Close();
  }
  table.Open();
  table.Close();
  const bool proceed =
      table.CopyTable(TableName, Destination, {.CopyIndexes = true, .IgnoreErrors = repair}, Log,
                      ProgressFrom, ProgressTo, OnProgress);
  table.Close();
  if (repair) {
    keepStoredState(Destination, TableName, stored, repairedCount, Log);
    appendLog(Log, zev::Format(kLogRowsCopied, {TableName, std::max(repairedCount, int64_t{0}),
                                                copiedRows(Destination, TableName)}));
  }
  return proceed;
}

// What one table alone may hold: its ID (as -1 - ID, apart from page numbers) and the first
// pages of its files.
std::vector<int64_t> ownerKeys(const zev::TABSTableListItem& Entry) {
  std::vector<int64_t> keys{-1 - int64_t{Entry.TableID}};
  for (const int32_t pageNo :
       {Entry.MetaDataFilePageNo, Entry.MostUpdatedFilePageNo, Entry.LocksFilePageNo})
    if (pageNo >= 0) keys.push_back(pageNo);
  return keys;
}

// Repair: the entries of the table list that name a table of their own. A name met before
// (the first entry of a name is the one opening finds) or files met before (a list cut while
// it was rewritten may pair one table's name with another's files) is left out with a line.
std::vector<AnsiString> tablesToRepair(zev::TABSLocalSession& Source, AnsiString& Log) {
  std::vector<AnsiString> tables;
  std::set<AnsiString> names;            // upper case
  std::map<int64_t, AnsiString> owners;  // ownerKeys -> name
  for (const zev::TABSTableListItem& entry : Source.DatabaseData().GetTableListEntries()) {
    if (!names.insert(zev::AnsiUpperCase(entry.TableName)).second) {
      appendLog(Log, zev::Format(kLogNamedTwice, {entry.TableName}));
      continue;
    }
    AnsiString other;
    for (const int64_t key : ownerKeys(entry))
      if (const auto found = owners.find(key); found != owners.end()) other = found->second;
    if (!other.empty()) {
      appendLog(Log, zev::Format(kLogFilesOfAnother, {entry.TableName, other}));
      continue;
    }
    for (const int64_t key : ownerKeys(entry)) owners.emplace(key, entry.TableName);
    tables.push_back(entry.TableName);
  }
  return tables;
}

// Every table of Source into Destination, each with its share of the progress. A table that
// cannot be copied raises, or in repair mode is logged and left out, the tables lost named at
// the end. False when the progress event stopped the copy.
bool copyTables(TABSDatabase& Source, TABSDatabase& Destination, TABSMaintenance Kind,
                const TProgressEvent& Progress, AnsiString& Log) {
  const bool repair = Kind == TABSMaintenance::Repair;
  std::vector<AnsiString> tables;
  if (repair)
    tables = tablesToRepair(*Source.Handle(), Log);
  else
    Source.Handle()->DatabaseData().GetTablesList(tables);
  const int count = static_cast<int>(tables.size());
  std::vector<AnsiString> lost;
  bool proceed = true;
  for (int i = 0; i < count && proceed; ++i) {
    const AnsiString& name = tables[static_cast<size_t>(i)];
    try {
      proceed = copyOneTable(Source, Destination, name, Kind, Log, i * 100 / count,
                             (i + 1) * 100 / count, [&](int Percent, bool& Continue) {
                               if (Progress) Progress(Source, Percent, Continue);
                             });
    } catch (const zev::Exception& error) {
      if (!repair) throw;
      appendLog(Log, zev::Format(kLogTableNotCopied, {name, error.Message()}));
      lost.push_back(name);
    }
  }
  if (!lost.empty()) {
    AnsiString names;
    for (const AnsiString& name : lost) names += (names.empty() ? "'" : ", '") + name + "'";
    appendLog(Log, zev::Format(kLogTablesLost, {static_cast<int>(lost.size()), count, names}));
  }
  return proceed;
}

// A copy that ran through: the progress at 100, the free pages at the end of the new file cut,
// the new file closed.
void finishCopy(TABSDatabase& Source, TABSDatabase& Destination, const TProgressEvent& Progress) {
  if (Progress) {
    bool ignored = true;
    Progress(Source, 100, ignored);
  }
  Destination.Handle()->DatabaseData().TruncateDatabase();
  Destination.Handle()->DatabaseData().FlushBuffers();
  Destination.Close();
}

}  // namespace

// --- Copying one table --------------------------------------------------------------------------

bool TABSTable::CopyTable(const AnsiString& NewTableName, TABSDatabase& Destination,
                          const TABSCopyTableOptions& Options, AnsiString& Log, int ProgressFrom,
                          int ProgressTo, const std::function<void(int, bool&)>& OnProgress) {
  Open();
  checkFieldObjects(*this);
  const TTableCopy copy{handle(), TableName(), Destination, NewTableName, Options, Log};
  if (!prepareDestination(copy)) return true;
  zev::TABSDiskTableData& sourceTable = tableData(*Database()->Handle(), TableName());
  if (!createTable(copy, sourceTable)) return true;
  TCopyProgress progress(ProgressFrom, ProgressTo, OnProgress);
  return fillTable(copy, sourceTable, progress);
}

// --- The database operations --------------------------------------------------------------------

void TABSDatabase::checkMaintenancePreconditions() {
  if (FDatabaseName.empty() && !FTemporary) zev::DatabaseError("Database name missing", this);
  LSession->SetActive(true);
  if (Connected()) zev::DatabaseError("Cannot perform this operation on an open database", this);
}

// A file that cannot be opened fails here, before anything is created, and so does one that
// another handle has open. Opening sets the component's read-only flag to what the open found:
// the flag the caller set is kept.
void TABSDatabase::openOnceForMaintenance() {
  const bool readOnly = FReadOnly;
  Open();
  const bool shared = LHandle->DatabaseData().OpenedShared();
  Close();
  FReadOnly = readOnly;
  if (shared) zev::errors::Raise(zev::errors::kMaintenanceOfSharedFile, {FDatabaseFileName});
}

void TABSDatabase::prepareMaintenance() {
  checkMaintenancePreconditions();
  openOnceForMaintenance();
}

// A repair first opens the file once, which writes nothing to it (the source settings are in
// force): a file that cannot be opened, or that another handle has open, is refused before
// anything is made. Then the file as it is, before the repair reads it, is kept beside it.
void TABSDatabase::prepareRepair() {
  FLastRepairBackup.clear();
  openOnceForMaintenance();
  FLastRepairBackup = zev::KeepDamagedCopy(FDatabaseFileName);
}

// The source is opened before the new file is created: the copy takes its encryption from the
// source file itself.
bool TABSDatabase::copyDatabase(const AnsiString& NewFileName, AnsiString& Log,
                                TABSMaintenance Kind) {
  Log.clear();
  const TMaintenanceEvents events = maintenanceEvents(*this, Kind);
  if (events.Before) events.Before(*this);
  zev::CheckFreeSpace(NewFileName, fileSize(FDatabaseFileName));
  // The component's flags as they were when the operation ends, the source closed first.
  const zev::TScopeExit restore(
      [this, exclusive = FExclusive, noRepair = FNoRequestAutoRepair, readOnly = FReadOnly] {
        FExclusive = exclusive;
        FNoRequestAutoRepair = noRepair;
        FReadOnly = readOnly;
      });
  openSourceForCopy();
  const zev::TScopeExit closeSource([this] {
    try {
      Close();
    } catch (...) {
    }
  });
  refuseSharedSource();
  // A record page whose header fails its check would otherwise end its table's walk early.
  TSuppressHeaderErrors suppress(*LHandle);

  TABSDatabase destination(nullptr, LSession);
  createCopyFile(destination, *this, NewFileName);
  if (!copyTables(*this, destination, Kind, events.Progress, Log)) {
    appendLog(Log, kLogStopped);
    destination.Close();
    return false;
  }
  finishCopy(*this, destination, events.Progress);
  if (events.After) events.After(*this);
  return Kind == TABSMaintenance::Repair || Log.empty();
}

// The source: exclusive, without the repair question, for the time of the copy.
void TABSDatabase::openSourceForCopy() {
  FExclusive = true;
  FNoRequestAutoRepair = true;
  Open();
}

// A file that another handle has open is opened for reading only, without the locks that keep
// its writers out: such a copy is not a copy of one state of the file, and the replacement
// would drop what they write after it.
void TABSDatabase::refuseSharedSource() const {
  if (LHandle->DatabaseData().OpenedShared())
    zev::errors::Raise(zev::errors::kMaintenanceOfSharedFile, {FDatabaseFileName});
}

bool TABSDatabase::CompactDatabase(const AnsiString& NewDatabaseFileName) {
  prepareMaintenance();
  AnsiString log;
  bool done = false;
  try {
    done = copyDatabase(NewDatabaseFileName, log, TABSMaintenance::Compact);
  } catch (const zev::Exception& error) {
    appendLog(log, error.Message());
  } catch (const std::exception& error) {
    appendLog(log, error.what());
  }
  if (!done) {
    deleteFile(NewDatabaseFileName);
    zev::errors::Raise(zev::errors::kOperationFailed, {AnsiString("CompactDatabase"), log});
  }
  return done;
}

// A commit cut where a hot journal kept what it overwrote is rolled back before the repair
// reads the file (after the damaged copy is kept): the journal holds the file as it was before
// that commit, whole.
AnsiString TABSDatabase::rollBackJournalBeforeRepair() {
  zev::TABSDiskPageManagerSettings settings = PageManagerSettings;
  settings.RepairSource = false;
  zev::TABSDiskPageManager manager(settings);
  try {
    manager.OpenDatabase(FDatabaseFileName, zev::TABSPassword{FPassword, FCryptoAlgorithm},
                         {.MultiUser = true});
  } catch (const EABSException&) {
    // The journal is rolled back, if at all, before the password is checked; the repair reports
    // what keeps the file from opening.
  }
  if (manager.JournalRollbacks() == 0) return AnsiString();
  return "The commit that was interrupted was rolled back from the journal '" +
         zev::JournalFileName(FDatabaseFileName) + "'.";
}

// The copy replaces the database file in one rename: there is no moment without a database file
// of that name, and a failure leaves the old file as it was. The old file is held without
// sharing meanwhile, so that a handle another process opened on it after the copy refuses the
// replacement instead of going on writing into a file that is no longer there.
// The journal of the old file goes first: none of it may ever be rolled back onto the copy.
static void replaceFile(const AnsiString& Copy, const AnsiString& Target) {
  zev::TOSFile holder;
  if (!holder.Open(Target, zev::TOSAccess::ReadWrite, zev::TOSShare::ShareNone)) {
    const zev::TOSError error = zev::LastOSError();
    zev::errors::Raise(zev::errors::kCannotOpenDatabaseFile, {Target, error.Code, error.Message});
  }
  const AnsiString journal = zev::JournalFileName(Target);
  if (zev::FileExists(journal) && !zev::DeleteFile(journal) &&
      !zev::TABSRollbackJournal::Clear(journal)) {
    const zev::TOSError error = zev::LastOSError();
    zev::errors::Raise(zev::errors::kJournalWriteFailed, {journal, error.Message});
  }
  std::error_code failure;
  fs::rename(Copy, Target, failure);
  if (failure) throw std::system_error(failure, "rename");
  // The new name is on the disk only once the folder is.
  if (!zev::SyncFolderOf(Target)) {
    const zev::TOSError error = zev::LastOSError();
    throw std::system_error(error.Code, std::generic_category(), "sync of the folder");
  }
}

bool TABSDatabase::CompactDatabase() {
  const AnsiString copy = FDatabaseFileName + ".tmp";
  const bool done = CompactDatabase(copy);
  AnsiString failure;
  try {
    replaceFile(copy, FDatabaseFileName);
  } catch (const zev::Exception& error) {
    failure = error.Message();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    deleteFile(copy);
    zev::errors::Raise(zev::errors::kOperationFailed, {AnsiString("CompactDatabase"), failure});
  }
  return done;
}

bool TABSDatabase::RepairDatabase(const AnsiString& NewDatabaseFileName, AnsiString& Log) {
  checkMaintenancePreconditions();
  const TReadRepairSourceOnly readOnly(PageManagerSettings);
  prepareRepair();
  const AnsiString rolledBack = rollBackJournalBeforeRepair();
  bool done = false;
  try {
    done = copyDatabase(NewDatabaseFileName, Log, TABSMaintenance::Repair);
    if (!rolledBack.empty()) Log = rolledBack + (Log.empty() ? "" : "\n") + Log;
  } catch (...) {
    deleteFile(NewDatabaseFileName);
    throw;
  }
  if (!done) deleteFile(NewDatabaseFileName);
  return done;
}

bool TABSDatabase::RepairDatabaseInPlace(AnsiString& Log) {
  const AnsiString copy = FDatabaseFileName + ".tmp";
  checkMaintenancePreconditions();
  const TReadRepairSourceOnly readOnly(PageManagerSettings);
  prepareRepair();
  const AnsiString rolledBack = rollBackJournalBeforeRepair();
  bool done = false;
  try {
    done = copyDatabase(copy, Log, TABSMaintenance::Repair);
    if (!rolledBack.empty()) Log = rolledBack + (Log.empty() ? "" : "\n") + Log;
    if (done) replaceFile(copy, FDatabaseFileName);
  } catch (const zev::Exception& error) {
    appendLog(Log, error.Message());
    done = false;
  } catch (const std::exception& error) {
    appendLog(Log, error.what());
    done = false;
  }
  if (!done) {
    if (Log.empty()) Log = "Unknown error";
    deleteFile(copy);
  }
  return done;
}

AnsiString TABSDatabase::RepairDatabase() {
  AnsiString log;
  RepairDatabaseInPlace(log);
  return log;
}

void TABSDatabase::TruncateDatabase() {
  const bool wasConnected = Connected();
  Open();
  LHandle->DatabaseData().TruncateDatabase();
  if (!wasConnected) Close();
}

}  // namespace zev
