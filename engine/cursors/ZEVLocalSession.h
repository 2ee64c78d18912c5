// TABSLocalSession: an engine session over a database file. Connecting finds the process's
// database object for the file (and session name) or creates it, and takes a session number
// from it; the session carries that number, its transaction flag, the last autoincrement
// values it drew, and the lock budgets of its cursors.
//
// The process keeps one list of database objects, guarded by its own lock; a database object
// is shared by every session of the process that names the same file (compared ignoring case)
// under the same session name, and is freed with its last session. A multi-user object gives
// each session its own number; a single-user one has the single session 0, so it takes one
// connection only (a second would see, commit and keep the first's pending changes).
//
// Ownership: the list owns the database objects; a session links to its object while
// connected. Locking: the list lock around connecting and disconnecting; the database object's
// critical section for the rest. Errors: 20092, 20229, 20298, 30462 and those of the database
// object.
#pragma once

#include <cstdint>

#include "engine/catalogue/ZEVDatabaseData.h"
#include "engine/managers/ZEVFieldManager.h"
#include "engine/os/ZEVSettings.h"

namespace zev {

class TABSLocalSession : public TABSBaseSession {
 public:
  TABSLocalSession() = default;
  ~TABSLocalSession() override;  // disconnects; Requires: its cursors are closed

  void SetDatabaseFileName(const AnsiString& FileName) { FDatabaseFileName = FileName; }
  const AnsiString& DatabaseFileName() const { return FDatabaseFileName; }
  // Password, page size and extent of a new file, the page manager's waits.
  void SetDatabaseSettings(const TABSDiskDatabaseSettings& Settings) { FSettings = Settings; }
  void SetLockBudgets(const TABSCursorLockBudgets& Budgets) { FLockBudgets = Budgets; }
  const TABSCursorLockBudgets& LockBudgets() const { return FLockBudgets; }

  bool Connected() const { return LDatabaseData != nullptr; }
  // 20298 when the database object is already open on an encrypted file with another password
  // (an unencrypted file takes any); 30462 for a second single-user connection to it.
  void SetConnected(bool Connected);
  // Creates the file; 20092 when the process has it open.
  void CreateDatabase();

  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);  // 20229 outside a transaction
  void Rollback();                          // 20229 outside a transaction

  TABSDiskDatabaseData& DatabaseData() const;  // Requires: Connected()
  // While set, a page that navigation reads counts as a record page of the table reading it
  // whatever its header says, so that a copy of a damaged file reads every row it still can
  // instead of ending a table at the first page with a bad header. The setting belongs to the
  // database object: every session of the process on the file shares it until the file is
  // closed. Requires: Connected().
  bool SuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Suppress);
  TABSSessionSequenceValues& SequenceValues() { return FSequenceValues; }
  // Sleeps through the database's wait function (instant in tests).
  void Sleep(uint32_t Ms) const;

 private:
  AnsiString FDatabaseFileName;
  TABSDiskDatabaseSettings FSettings;
  TABSCursorLockBudgets FLockBudgets;
  TABSDiskDatabaseData* LDatabaseData = nullptr;
  TABSSessionSequenceValues FSequenceValues;
};

}  // namespace zev
