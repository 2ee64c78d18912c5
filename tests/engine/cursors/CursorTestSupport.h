// Cursor tests: a database file with the module's company table (Id autoincrement, Nom, Rue1,
// Rue2, CP, Ville, Type; idxPrimaryKey over Id with its primary key constraint, idxVille over
// Ville), sessions on it, and small helpers that write and read rows through a cursor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/support/TestSupport.h"

namespace cursortest {

// Field numbers in the order createCompanyDatabase adds the fields, so fId is 0 and fType is 6;
// every helper passes them as the FieldNo of FieldAccess.
enum TCompanyField { fId, fNom, fRue1, fRue2, fCP, fVille, fType };

// Instant waits for single-process tests; short real waits, many tries, between processes.
inline zev::TABSDiskDatabaseSettings databaseSettings(bool RealWaits, int32_t PageSize = 4096) {
  zev::TABSDiskDatabaseSettings settings;
  settings.PageSize = PageSize;
  settings.MaxSessionCount = 16;
  settings.PageManagerSettings = enginetest::InstantSettings();
  if (RealWaits) {
    // Any nonzero wait the page manager asks for becomes a 1 ms sleep, and a zero wait stays zero,
    // so the attempt counts below, not the requested delays, set how long a lock is waited for.
    settings.PageManagerSettings.SleepFunction = [](uint32_t Ms) { zev::Sleep(Ms ? 1 : 0); };
    settings.PageManagerSettings.DBHeaderLockAttempts = 100000;
    settings.PageManagerSettings.ObjectIDLockAttempts = 100000;
    settings.PageManagerSettings.InternalFileLockAttempts = 100000;
  }
  return settings;
}

// Without real waits the default budgets come back unchanged; with them, opening, reading,
// editing, posting and deleting retry up to 100000 times 1 ms apart, while a record lock is tried
// only 3 times.
inline zev::TABSCursorLockBudgets lockBudgets(bool RealWaits) {
  zev::TABSCursorLockBudgets budgets;
  if (!RealWaits) return budgets;
  budgets.OpenTries = budgets.ReadTries = budgets.EditTries = budgets.PostTries =
      budgets.DeleteTries = 100000;
  budgets.RecordTries = 3;
  budgets.OpenDelayMs = budgets.ReadDelayMs = budgets.EditDelayMs = budgets.PostDelayMs =
      budgets.DeleteDelayMs = budgets.RecordDelayMs = 1;
  return budgets;
}

// File name, settings and lock budgets are all set before SetConnected(true), which connects with
// them; RealWaits feeds both the page manager settings and the cursor budgets. Tests destroy any
// cursor on the returned session before the session itself.
inline std::unique_ptr<zev::TABSLocalSession> openSession(const std::string& Path, bool MultiUser,
                                                          bool RealWaits = false) {
  auto session = std::make_unique<zev::TABSLocalSession>();
  session->SetDatabaseFileName(Path);
  session->SetDatabaseSettings(databaseSettings(RealWaits));
  session->SetLockBudgets(lockBudgets(RealWaits));
  session->SetMultiUser(MultiUser);
  session->SetConnected(true);
  return session;
}

// Appends one field definition to Fields; the order of calls is the order of the fields, and the
// autoincrement Id is given a size of 0.
inline void addField(zev::TABSFieldDefs& Fields, const char* Name,
                     zev::TABSAdvancedFieldType Type, int32_t Size) {
  zev::TABSFieldDef* field = Fields.AddCreated();
  field->FName = Name;
  field->SetFieldDefDataType(Type, Size);
}

// Creates the file and the company table in it.
inline void createCompanyDatabase(const std::string& Path, int32_t PageSize = 4096) {
  // The creator is a local session, so the database it creates and connects to is released when
  // this function returns; CreateDatabase comes before SetConnected(true).
  zev::TABSLocalSession creator;
  creator.SetDatabaseFileName(Path);
  creator.SetDatabaseSettings(databaseSettings(false, PageSize));
  creator.CreateDatabase();
  creator.SetConnected(true);
  zev::TABSFieldDefs fields;
  addField(fields, "Id", zev::aftAutoInc, 0);
  addField(fields, "Nom", zev::aftString, 30);
  addField(fields, "Rue1", zev::aftString, 40);
  addField(fields, "Rue2", zev::aftString, 40);
  addField(fields, "CP", zev::aftString, 5);
  addField(fields, "Ville", zev::aftString, 40);
  addField(fields, "Type", zev::aftString, 30);
  zev::TABSIndexDefs indexes;
  zev::TABSIndexDef* primary = indexes.AddCreated();
  primary->FName = "idxPrimaryKey";
  primary->FPrimary = primary->FUnique = true;
  primary->FIndexColumns.push_back({"Id"});
  zev::TABSIndexDef* byTown = indexes.AddCreated();
  byTown->FName = "idxVille";
  byTown->FIndexColumns.push_back({"Ville"});
  zev::TABSConstraintDefs constraints;
  zev::TABSConstraintDefPrimary* key = constraints.AddPK();
  key->FName = "PK_Companies";
  key->FIndexName = "idxPrimaryKey";
  key->Columns.push_back({"Id", -1});
  // Declared after creator, the cursor is destroyed first, before the session it was built on.
  zev::TABSLocalCursor cursor(creator);
  cursor.SetTableName("Companies");
  cursor.CreateTable(fields, indexes, constraints);
}

// Writes only into the cursor's current record buffer; nothing reaches the table until a later
// InternalPost.
inline void setString(zev::TABSLocalCursor& Cursor, int FieldNo, const std::string& Value) {
  zev::TABSVariant value;
  value.SetAsAnsiString(Value);
  Cursor.FieldAccess().SetFieldValue(value, FieldNo, Cursor.CurrentRecordBuffer());
}

inline std::string getString(zev::TABSLocalCursor& Cursor, int FieldNo) {
  zev::TABSVariant value;
  Cursor.FieldAccess().GetFieldValue(value, FieldNo, Cursor.CurrentRecordBuffer());
  // A null field reads as the text "<null>", so tests can compare it like any other string.
  return value.IsNull() ? "<null>" : value.AsAnsiString();
}

inline int32_t getId(zev::TABSLocalCursor& Cursor) {
  zev::TABSVariant value;
  Cursor.FieldAccess().GetFieldValue(value, fId, Cursor.CurrentRecordBuffer());
  // A null Id reads as -1, the same value insertCompany takes to mean "use the sequence".
  return value.IsNull() ? -1 : value.AsInteger();
}

// Posts a new company (Id from the sequence unless given); answers the cursor's error code.
inline int32_t insertCompany(zev::TABSLocalCursor& Cursor, const std::string& Nom,
                             const std::string& Ville = "Lyon", int32_t Id = -1) {
  // The current record buffer is initialised afresh before the new row's fields are set.
  Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
  // A negative Id leaves the field unset so the autoincrement numbers the row; an explicit Id of
  // 10 makes the next automatic Id 11, as CursorTest expects.
  if (Id >= 0) {
    zev::TABSVariant id;
    id.SetAsInteger(Id);
    Cursor.FieldAccess().SetFieldValue(id, fId, Cursor.CurrentRecordBuffer());
  }
  setString(Cursor, fNom, Nom);
  setString(Cursor, fVille, Ville);
  // Failures are not thrown here but left in ErrorCode, e.g. -8 for a duplicate primary key, which
  // is what the caller gets back.
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  return Cursor.ErrorCode();
}

// Positions the cursor (on idxPrimaryKey) on the company with that Id.
inline bool findCompany(zev::TABSLocalCursor& Cursor, int32_t Id) {
  // Only the Id column is set in the key buffer and SetKeyFieldCount(1) matches on it alone, so
  // the cursor must be on idxPrimaryKey; on a miss, CursorTest shows the previous position is
  // kept.
  Cursor.InternalInitKeyBuffer();
  zev::TABSVariant id;
  id.SetAsInteger(Id);
  Cursor.FieldAccess().SetFieldValue(id, fId, Cursor.KeyBuffer());
  Cursor.SetKeyFieldCount(1);
  return Cursor.FindKey(zev::scEqual);
}

// The Ids met walking the cursor's order from the first row.
inline std::vector<int32_t> walkIds(zev::TABSLocalCursor& Cursor) {
  std::vector<int32_t> ids;
  // InternalFirst leaves the cursor before the first row (GetRecNo answers -1 there), so the first
  // grmNext returns row one; the loop stops on EOF and on an error alike.
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) ids.push_back(getId(Cursor));
  return ids;
}

// The index is chosen after OpenTable; an empty IndexName walks rows in physical order.
inline std::unique_ptr<zev::TABSLocalCursor> openCompanies(zev::TABSLocalSession& Session,
                                                           const char* IndexName = "idxPrimaryKey") {
  auto cursor = std::make_unique<zev::TABSLocalCursor>(Session);
  cursor->SetTableName("Companies");
  cursor->OpenTable();
  cursor->SetIndexName(IndexName);
  return cursor;
}

}  // namespace cursortest
