// Compaction and repair of a database file.
#include "engine/tables/ZEVDatabaseMaintenance.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/storage/ZEVExcept.h"
#include "engine/storage/ZEVFormat.h"
#include "engine/storage/ZEVOSFile.h"
#include "engine/storage/ZEVRaise.h"
#include "engine/tables/DBError.h"
#include "engine/tables/ZEVCursor.h"
#include "engine/tables/ZEVDatabaseComponent.h"
#include "engine/tables/ZEVEngineError.h"
#include "engine/tables/ZEVEngineErrors.h"
#include "engine/tables/ZEVTableComponent.h"

namespace fs = std::filesystem;

namespace zev {

namespace {

TABSFreeSpaceQuery gFreeSpaceQuery;

int64_t systemFreeSpace(const AnsiString& FileName) {
  // Free space on the volume of the directory that holds FileName; the name is made absolute
  // first, so that a bare file name still has a parent directory to ask about.
  fs::path path = fs::absolute(fs::path(Utf8FromAnsi(FileName))).parent_path();
  std::error_code error;
  const fs::space_info info = fs::space(path, error);
  // An unknown answer does not stop the operation: the writes report a full disk themselves.
  if (error) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(info.available);
}

// What opening a file that another handle has open raises when the open must not share it.
[[noreturn]] void refuseSharedFile(const AnsiString& FileName) {
  // Raises the same cannot-open error that an open without sharing reports, with the
  // sharing-violation code and its system text.
  errors::Raise(errors::kCannotOpenDatabaseFile,
                {FileName, kSharingViolation, OSErrorMessage(kSharingViolation)});
}

}  // namespace

// An empty query hands DriveFreeSpace back to the file system's answer.
void SetFreeSpaceQuery(TABSFreeSpaceQuery Query) { gFreeSpaceQuery = std::move(Query); }

int64_t DriveFreeSpace(const AnsiString& FileName) {
  return gFreeSpaceQuery ? gFreeSpaceQuery(FileName) : systemFreeSpace(FileName);
}

void CheckFreeSpace(const AnsiString& NewFileName, int64_t RequiredBytes) {
  // An unknown answer from the system counts as unlimited space, so the check passes and the
  // writes themselves report a full disk.
  if (DriveFreeSpace(NewFileName) < RequiredBytes) errors::Raise(errors::kNotEnoughFreeSpace);
}

}  // namespace zev

namespace {

// Rows are committed into the new file in groups: one commit per row would write the header
// twice for every row, one commit per table would hold a whole table's pages in memory.
constexpr int64_t kRowsPerCommit = 256;

void deleteFile(const AnsiString& FileName) {
  // Removal errors are ignored: the callers use this to clear away a partial copy that may not
  // exist.
  std::error_code ignored;
  fs::remove(zev::Utf8FromAnsi(FileName), ignored);
}

int64_t fileSize(const AnsiString& FileName) {
  std::error_code error;
  const auto size = fs::file_size(zev::Utf8FromAnsi(FileName), error);
  // 0 when the size cannot be read, so a free-space check against it requires nothing.
  return error ? 0 : static_cast<int64_t>(size);
}

void appendLog(AnsiString& Log, const AnsiString& Line) {
  // Lines are separated by a newline, with none before the first or after the last.
  if (!Log.empty()) Log += "\n";
  Log += Line;
}

bool isBlobField(const zev::TABSFieldDef& Field) {
  return zev::IsBLOBAdvancedFieldType(Field.FAdvancedFieldType);
}

// One row of Source's current buffer into Destination's current buffer, as a new row.
void copyRowValues(zev::TABSLocalCursor& Source, zev::TABSLocalCursor& Destination,
                   std::vector<uint8_t>& Value) {
  // The destination buffer starts as a fresh record for every row. Fields are matched by position,
  // which holds because the new table was created from the source's field definitions.
  Destination.InternalInitRecord(Destination.CurrentRecordBuffer(), true);
  const zev::TABSRecordFieldAccess from = Source.FieldAccess();
  const zev::TABSRecordFieldAccess to = Destination.FieldAccess();
  for (int i = 0; i < Source.FieldDefs().Count(); ++i) {
    // Value is the caller's scratch buffer, one record buffer plus 16 bytes; false means the field
    // is NULL.
    const bool present = from.GetFieldData(i, Value.data(), Source.CurrentRecordBuffer());
    // BLOB fields are not copied as buffer bytes but through CopyBlobFieldValue from field i to
    // field i; a NULL BLOB is set to NULL.
    if (isBlobField(*Source.FieldDefs().Items(i))) {
      if (present)
        Destination.CopyBlobFieldValue(Source, i, i);
      else
        to.SetFieldData(i, nullptr, Destination.CurrentRecordBuffer());
      continue;
    }
    to.SetFieldData(i, present ? Value.data() : nullptr, Destination.CurrentRecordBuffer());
  }
}

// Repair: what the table layer's repair mode is about to mend goes to the log first.
void logRecordPageDamage(zev::TABSLocalSession& Connection, const AnsiString& TableName,
                         AnsiString& Log) {
  // Any exception from opening or validating is logged as damage and swallowed, so a table whose
  // record pages validate leaves no line in the log.
  try {
    zev::TABSLocalCursor cursor(Connection);
    cursor.SetTableName(TableName);
    cursor.SetExclusive(true);
    cursor.OpenTable();
    zev::TABSDiskTableData& table =
        zev::TABSDiskTableData::FindOrCreate(Connection.DatabaseData(), TableName);
    table.RecordManager().ValidateRecordPages(Connection.SessionID());
  } catch (const ::Exception& error) {
    appendLog(Log, zev::Format("Table '%s': %s. The record page index is rebuilt from the record "
                               "pages found in the file.",
                               {TableName, error.Message()}));
  }
}

// Restores a flag of the component when the operation ends.
struct TRestoreFlag {
  bool Saved;
  std::function<void(bool)> Set;
  // Set gets the value saved at construction, so the flag is restored on every exit from the
  // scope, thrown errors included.
  ~TRestoreFlag() { Set(Saved); }
};

}  // namespace

// --- Copying one table --------------------------------------------------------------------------

bool TABSTable::CopyTable(const AnsiString& NewTableName, TABSDatabase& Destination,
                          bool CopyIndexes, bool Overwrite, bool IgnoreErrors, AnsiString& Log,
                          int ProgressFrom, int ProgressTo,
                          const std::function<void(int, bool&)>& OnProgress) {
  Open();
  // Every field definition needs a field object; a missing one raises before the destination is
  // touched.
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const AnsiString& field = FieldDefs().Items(i).Name();
    if (!FindField(field))
      zev::errors::Raise(zev::errors::kFieldObjectNotCreated, {TableName(), field});
  }
  zev::TABSLocalCursor& source = handle();
  const AnsiString destinationName = Destination.DatabaseFileName();
  zev::TABSLocalSession& connection = *Destination.Handle();

  // Without Overwrite an existing target is an error, or under IgnoreErrors a logged line and
  // true, so the caller goes on to the next table. With Overwrite the old table is deleted first.
  if (Destination.TableExists(NewTableName)) {
    if (!Overwrite) {
      const EABSException error(zev::errors::kCopyTableAlreadyExists.Code,
                                zev::errors::kCopyTableAlreadyExists.Text,
                                {destinationName, NewTableName});
      if (!IgnoreErrors) throw error;
      appendLog(Log, error.Message());
      return true;
    }
    zev::TABSLocalCursor old(connection);
    old.SetTableName(NewTableName);
    old.DeleteTable();
  }
  try {
    zev::TABSIndexDefs indexes;
    zev::TABSConstraintDefs constraints;
    // Without CopyIndexes the new table gets empty index and constraint definitions: only the
    // fields are copied.
    if (CopyIndexes) {
      indexes.Assign(source.IndexDefs());
      constraints.Assign(
          zev::TABSDiskTableData::FindOrCreate(Database()->Handle()->DatabaseData(), TableName())
              .ConstraintDefs());
    }
    zev::TABSLocalCursor creator(connection);
    creator.SetTableName(NewTableName);
    creator.SetExclusive(true);
    creator.CreateTable(source.FieldDefs(), indexes, constraints);
  } catch (const ::Exception& cause) {
    const EABSException error(zev::errors::kCopyTableCreateError.Code,
                              zev::errors::kCopyTableCreateError.Text,
                              {destinationName, NewTableName, cause.Message()});
    // A table that cannot be created is skipped under IgnoreErrors and true is returned, so the
    // copy of the other tables goes on.
    if (!IgnoreErrors) throw error;
    appendLog(Log, error.Message());
    return true;
  }

  zev::TABSLocalCursor target(connection);
  target.SetTableName(NewTableName);
  target.SetExclusive(true);
  target.OpenTable();
  // No index name: the source is read in its natural order, not an index order.
  source.SetIndexName("");
  source.InternalFirst();
  // At least 1, so an empty table does not divide by zero in the percentage below.
  const int64_t total = std::max<int64_t>(source.GetRecordCount(), 1);
  std::vector<uint8_t> value(source.AllocateRecordBuffer().size() + 16);
  int64_t copied = 0;
  int64_t pending = 0;
  int lastPercent = -1;
  bool proceed = true;
  // Rows go into transactions of kRowsPerCommit posted rows; on an exception only the group still
  // open is rolled back, and the groups committed before it stay in the new file.
  connection.StartTransaction();
  try {
    for (;;) {
      zev::TABSGetRecordResult result = zev::grrEOF;
      try {
        // A read error ends this table: under IgnoreErrors it is logged with the number of rows
        // read so far, and the rows after it are lost.
        result = source.GetRecordBuffer(zev::grmNext);
      } catch (const ::Exception& error) {
        if (!IgnoreErrors) throw;
        appendLog(Log, zev::Format("Table '%s': the rows after row %d cannot be read: %s",
                                   {TableName(), copied, error.Message()}));
        break;
      }
      if (result != zev::grrOK) break;
      try {
        copyRowValues(source, target, value);
        // InternalPost reports some failures through ErrorCode instead of throwing; they are
        // turned into EABSEngineError so that one catch handles both kinds.
        target.InternalPost(true);
        if (target.ErrorCode() != 0)
          throw EABSEngineError(target.ErrorCode(), target.ErrorMessage());
        ++pending;
      } catch (const ::Exception& error) {
        if (!IgnoreErrors) throw;
        appendLog(Log, zev::Format("Table '%s': row %d was not copied: %s",
                                   {TableName(), copied + 1, error.Message()}));
      }
      // copied counts rows read, including those that failed, so log row numbers and progress
      // follow the source; pending counts only rows posted.
      ++copied;
      if (pending >= kRowsPerCommit) {
        connection.Commit();
        connection.StartTransaction();
        pending = 0;
      }
      // Example: ProgressFrom 20, ProgressTo 40, total 1000, copied 250 gives 20 + 20 * 250 / 1000
      // = 25. The min keeps the result at or below ProgressTo when more rows are read than the
      // record count showed.
      const int percent = ProgressFrom + static_cast<int>((ProgressTo - ProgressFrom) *
                                                          std::min(copied, total) / total);
      // The callback runs only when the percentage changes; when it clears proceed, the loop stops
      // after the current row and the rows posted so far are still committed.
      if (OnProgress && percent != lastPercent) {
        lastPercent = percent;
        OnProgress(percent, proceed);
        if (!proceed) break;
      }
    }
    // Commits the last partial group, after a stop too.
    connection.Commit();
  } catch (...) {
    connection.Rollback();
    throw;
  }
  target.CloseTable();
  // False only when the progress callback asked to stop.
  return proceed;
}

// --- The database operations
// ----------------------------------------------------------------------

void TABSDatabase::prepareMaintenance() {
  if (FDatabaseName.empty() && !FTemporary) zev::DatabaseError("Database name missing", this);
  // Opening and closing once checks that the database can be opened before the copy starts; an
  // already connected database is refused first.
  LSession->SetActive(true);
  if (Connected()) zev::DatabaseError("Cannot perform this operation on an open database", this);
  Open();
  Close();
}

bool TABSDatabase::copyDatabase(const AnsiString& NewFileName, AnsiString& Log, bool Repair) {
  Log.clear();
  const auto& before = Repair ? OnBeforeRepair : OnBeforeCompact;
  const auto& progress = Repair ? OnRepairProgress : OnCompactProgress;
  const auto& after = Repair ? OnAfterRepair : OnAfterCompact;
  if (before) before(*this);
  // The new file must have room for as much as the current file takes.
  zev::CheckFreeSpace(NewFileName, fileSize(FDatabaseFileName));

  AnsiString tempName;
  // The first TempDatabaseN name not yet registered in the session, starting at 1.
  for (int n = 1; tempName.empty() || LSession->FindDatabase(tempName); ++n)
    tempName = "TempDatabase" + std::to_string(n);
  TABSDatabase destination(nullptr, LSession);
  destination.SetDatabaseName(tempName);
  destination.SetDatabaseFileName(NewFileName);
  // The new file takes the source's password, encryption, page and extent sizes and limits, so the
  // copy keeps its format.
  destination.SetPassword(FPassword);
  destination.SetCryptoAlgorithm(FCryptoAlgorithm);
  destination.SetPageSize(FPageSize);
  destination.SetPageCountInExtent(FPageCountInExtent);
  destination.SetMaxConnections(FMaxConnections);
  destination.SetExclusive(true);
  destination.SetSilentMode(true);
  destination.PageManagerSettings = PageManagerSettings;
  destination.LockBudgets = LockBudgets;
  destination.CreateDatabase();
  destination.Open();

  // The source: exclusive, without the repair question, for the time of the copy.
  TRestoreFlag exclusive{FExclusive, [this](bool Value) { FExclusive = Value; }};
  TRestoreFlag noRepair{FNoRequestAutoRepair, [this](bool Value) { FNoRequestAutoRepair = Value; }};
  FExclusive = true;
  FNoRequestAutoRepair = true;
  Open();
  struct TCloseSource {
    TABSDatabase& Database;
    // Closes the source on every exit; an error from Close is swallowed so that it cannot replace
    // an exception already in flight.
    ~TCloseSource() {
      try {
        Database.Close();
      } catch (...) {
      }
    }
  } closeSource{*this};
  // A file that another handle has open is opened for reading only, without the locks that
  // keep its writers out: such a copy is not a copy of one state of the file.
  if (LHandle->DatabaseData().ReadOnly() && !FReadOnly)
    zev::refuseSharedFile(FDatabaseFileName);

  std::vector<AnsiString> tables;
  LHandle->DatabaseData().GetTablesList(tables);
  const int count = static_cast<int>(tables.size());
  bool proceed = true;
  // The loop ends after the first table whose copy returned false.
  for (int i = 0; i < count && proceed; ++i) {
    TABSTable table(nullptr);
    table.SetSessionName(SessionName());
    table.SetDatabaseName(FDatabaseName);
    table.SetTableName(tables[static_cast<size_t>(i)]);
    table.SetExclusive(true);
    try {
      // Repair logs what is damaged, then an open in repairing mode mends the table; a plain open
      // and close follows in both modes.
      if (Repair) {
        logRecordPageDamage(*LHandle, tables[static_cast<size_t>(i)], Log);
        table.SetRepairing(true);
        table.Open();
        table.Close();
      }
      table.Open();
      table.Close();
      // Each table gets an equal share of 0 to 100: with 4 tables, the second gets 25 to 50.
      // Errors are ignored only in repair, and indexes are always copied.
      proceed =
          table.CopyTable(tables[static_cast<size_t>(i)], destination, true, false, Repair, Log,
                          i * 100 / count, (i + 1) * 100 / count, [&](int Percent, bool& Continue) {
                            if (progress) progress(*this, Percent, Continue);
                          });
    } catch (const ::Exception& error) {
      // Compact stops at the first failing table; repair logs the table and goes on.
      if (!Repair) throw;
      appendLog(Log, zev::Format("Table '%s' was not copied: %s",
                                 {tables[static_cast<size_t>(i)], error.Message()}));
    }
    table.Close();
  }
  // A stopped copy is closed and reported as not done; the callers then delete the new file.
  if (!proceed) {
    appendLog(Log, "The operation was stopped.");
    destination.Close();
    return false;
  }
  if (progress) {
    bool ignored = true;
    progress(*this, 100, ignored);
  }
  destination.Handle()->DatabaseData().TruncateDatabase();
  destination.Close();
  if (after) after(*this);
  // Compact counts as done only with an empty log; a repair counts as done even when rows or
  // tables were lost and logged.
  return Repair || Log.empty();
}

bool TABSDatabase::CompactDatabase(const AnsiString& NewDatabaseFileName) {
  prepareMaintenance();
  AnsiString log;
  bool done = false;
  try {
    // Exceptions of both kinds are gathered into the log, and any failure deletes the partial copy
    // and raises kOperationFailed with that log.
    done = copyDatabase(NewDatabaseFileName, log, false);
  } catch (const ::Exception& error) {
    appendLog(log, error.Message());
  } catch (const std::exception& error) {
    appendLog(log, error.what());
  }
  if (!done) {
    deleteFile(NewDatabaseFileName);
    zev::errors::Raise(zev::errors::kOperationFailed, {AnsiString("CompactDatabase"), log});
  }
  // Always true here: a false result has raised above.
  return done;
}

// The copy replaces the database file in one rename: there is no moment without a database file
// of that name, and a failure leaves the old file as it was. The old file is held without
// sharing meanwhile, so that a handle another process opened on it after the copy refuses the
// replacement instead of going on writing into a file that is no longer there.
static void replaceFile(const AnsiString& Copy, const AnsiString& Target) {
  zev::TOSFile holder;
  // A file another handle has open cannot be opened without sharing, so the rename is refused
  // before it starts.
  if (!holder.Open(Target, zev::TOSAccess::ReadWrite, zev::TOSShare::ShareNone)) {
    const zev::TOSError error = zev::LastOSError();
    zev::errors::Raise(zev::errors::kCannotOpenDatabaseFile, {Target, error.Code, error.Message});
  }
  std::error_code failure;
  fs::rename(zev::Utf8FromAnsi(Copy), zev::Utf8FromAnsi(Target), failure);
  if (failure) throw std::system_error(failure, "rename");
}

bool TABSDatabase::CompactDatabase() {
  // The copy is written next to the database file under the same name with ".tmp" added.
  const AnsiString copy = FDatabaseFileName + ".tmp";
  // Raises when the copy fails, so the old file is replaced only after a finished copy.
  const bool done = CompactDatabase(copy);
  AnsiString failure;
  try {
    replaceFile(copy, FDatabaseFileName);
  } catch (const ::Exception& error) {
    failure = error.Message();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // A failed replacement deletes the copy and leaves the original file in place.
  if (!failure.empty()) {
    deleteFile(copy);
    zev::errors::Raise(zev::errors::kOperationFailed, {AnsiString("CompactDatabase"), failure});
  }
  return done;
}

bool TABSDatabase::RepairDatabase(const AnsiString& NewDatabaseFileName, AnsiString& Log) {
  prepareMaintenance();
  bool done = false;
  try {
    // Unlike CompactDatabase, errors reach the caller unchanged, after the partial copy is
    // deleted.
    done = copyDatabase(NewDatabaseFileName, Log, true);
  } catch (...) {
    deleteFile(NewDatabaseFileName);
    throw;
  }
  // A false result here comes only from a stop through the progress callback.
  if (!done) deleteFile(NewDatabaseFileName);
  return done;
}

bool TABSDatabase::repairInPlace(AnsiString& Log) {
  const AnsiString copy = FDatabaseFileName + ".tmp";
  prepareMaintenance();
  bool done = false;
  try {
    done = copyDatabase(copy, Log, true);
    // The old file is replaced only when the copy is done; otherwise the copy is deleted below.
    if (done) replaceFile(copy, FDatabaseFileName);
  } catch (const ::Exception& error) {
    appendLog(Log, error.Message());
    done = false;
  } catch (const std::exception& error) {
    appendLog(Log, error.what());
    done = false;
  }
  if (!done) {
    // A failure always leaves a non-empty log.
    if (Log.empty()) Log = "Unknown error";
    deleteFile(copy);
  }
  return done;
}

AnsiString TABSDatabase::RepairDatabase() {
  AnsiString log;
  // Success is not returned: the log is the caller's only answer.
  repairInPlace(log);
  return log;
}

void TABSDatabase::TruncateDatabase() {
  // Opens the database if needed and closes it again only if it was not connected before.
  const bool wasConnected = Connected();
  Open();
  LHandle->DatabaseData().TruncateDatabase();
  if (!wasConnected) Close();
}
