/*
 * Checks a row that is about to be stored against its table's constraints and raises an
 * EABSException for the first one it breaks. CheckConstraints walks the constraint definitions in
 * order and hands each to a check for its kind. Every check first turns a constraint column into a
 * field number with fieldNoOf, then reads that field from the new row buffer. Unique and
 * primary-key checks find their index through indexOf and ask it whether the key is free.
 * RecordPassesConstraints wraps the same walk and answers false for the codes the walk raises
 * itself. The manager holds only references to the definitions and the index manager it is given.
 */
#include "engine/managers/ZEVConstraintManager.h"

#include <algorithm>
#include <iterator>

#include "engine/base/ZEVRaise.h"
#include "engine/managers/ZEVConstraintErrors.h"
#include "engine/managers/ZEVFieldManager.h"
#include "engine/pages/ABSBTreeErrors.h"
#include "engine/values/ZEVVariant.h"

namespace zev {

namespace {

// The native codes CheckConstraints raises itself: what RecordPassesConstraints answers as
// "does not pass".
constexpr int kOwnCodes[] = {
    errors::kConstraintFieldNotFound.Code,  errors::kNotNullConstraintViolated.Code,
    errors::kCheckMinValueViolated.Code,    errors::kCheckMaxValueViolated.Code,
    errors::kUniqueConstraintViolated.Code, errors::kPrimaryKeyConstraintViolated.Code,
    errors::kPrimaryKeyIsNull.Code,         errors::kIndexNotFound.Code,
};

// Linear search over the eight listed codes; a code found here counts as a failed check rather
// than an error to pass on.
bool isOwnCode(int NativeError) {
  return std::find(std::begin(kOwnCodes), std::end(kOwnCodes), NativeError) != std::end(kOwnCodes);
}

}  // namespace

TABSConstraintManager::TABSConstraintManager(const TABSConstraintDefs& ConstraintDefs,
                                             const TABSFieldDefs& FieldDefs,
                                             TABSBaseIndexManager& IndexManager)
    : LConstraintDefs(ConstraintDefs), LFieldDefs(FieldDefs), LIndexManager(IndexManager) {}

// Stops at the first raise, so later constraints are not looked at; ctFK constraints do nothing
// here.
void TABSConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                             const uint8_t* OldRecordBuffer, bool ToInsert) {
  // The class of a definition follows its kind (the list creates them so); a definition whose
  // class does not fit its kind carries nothing to check.
  for (int i = 0; i < LConstraintDefs.Count(); ++i) {
    const TABSConstraintDef* def = LConstraintDefs.Items(i);
    switch (def->FConstraintType) {
      case ctNotNull:
        if (const auto* notNull = dynamic_cast<const TABSConstraintDefNotNull*>(def))
          checkNotNull(*notNull, NewRecordBuffer);
        break;
      case ctCheck:
        if (const auto* check = dynamic_cast<const TABSConstraintDefCheck*>(def))
          checkRange(*check, NewRecordBuffer);
        break;
      case ctUnique:
        if (const auto* unique = dynamic_cast<const TABSConstraintDefUnique*>(def)) {
          // Each column is resolved before the index is asked, so a column that names no field
          // raises kConstraintFieldNotFound rather than getting an index answer.
          for (const TABSConstraintColumn& column : unique->Columns)
            fieldNoOf(column.ColumnName, column.ColumnObjectID);
          checkNoDuplicate(SessionID, *unique, NewRecordBuffer, OldRecordBuffer, ToInsert,
                           errors::kUniqueConstraintViolated);
        }
        break;
      case ctPK:
        // A primary key uses the unique definition class; the NULL check runs first, so an
        // all-NULL key reports kPrimaryKeyIsNull and never reaches the duplicate test.
        if (const auto* primary = dynamic_cast<const TABSConstraintDefUnique*>(def)) {
          checkKeyNotNull(*primary, NewRecordBuffer);
          checkNoDuplicate(SessionID, *primary, NewRecordBuffer, OldRecordBuffer, ToInsert,
                           errors::kPrimaryKeyConstraintViolated);
        }
        break;
      case ctFK:
        break;
    }
  }
}

bool TABSConstraintManager::RecordPassesConstraints(int32_t SessionID,
                                                    const uint8_t* NewRecordBuffer,
                                                    const uint8_t* OldRecordBuffer, bool ToInsert) {
  try {
    CheckConstraints(SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert);
  } catch (const EABSException& e) {
    // Only this manager's own codes become false; index and storage errors leave with their
    // original type and code.
    if (!isOwnCode(e.NativeError())) throw;
    return false;
  }
  return true;
}

int TABSConstraintManager::fieldNoOf(const AnsiString& ColumnName, int32_t ColumnObjectID) const {
  // An empty name falls back to the object id: a name of "" with id 7 looks up
  // GetDefNumberByObjectId(7). A miss raises with the object id even when the lookup was by name.
  const int fieldNo = ColumnName.empty() ? LFieldDefs.GetDefNumberByObjectId(ColumnObjectID)
                                         : LFieldDefs.GetDefNumberByName(ColumnName);
  if (fieldNo < 0) errors::Raise(errors::kConstraintFieldNotFound, {ColumnObjectID});
  return fieldNo;
}

void TABSConstraintManager::checkNotNull(const TABSConstraintDefNotNull& Constraint,
                                         const uint8_t* NewRecordBuffer) {
  const int fieldNo = fieldNoOf(Constraint.FColumnName, Constraint.FColumnObjectID);
  if (IsFieldNull(NewRecordBuffer, fieldNo))
    errors::Raise(errors::kNotNullConstraintViolated,
                  {Constraint.FName, LFieldDefs.Items(fieldNo)->FName});
}

void TABSConstraintManager::checkRange(const TABSConstraintDefCheck& Constraint,
                                       const uint8_t* NewRecordBuffer) {
  const int fieldNo = fieldNoOf(Constraint.FColumnName, Constraint.FColumnObjectID);
  TABSVariant value;
  TABSRecordFieldAccess(LFieldDefs).GetFieldValue(value, fieldNo, NewRecordBuffer);
  // A NULL value passes whatever the bounds are.
  if (value.IsNull()) return;
  const AnsiString& fieldName = LFieldDefs.Items(fieldNo)->FName;
  // Both bounds are inclusive, because only strictly lower or greater raises: with a minimum of
  // 10, the value 10 passes and 9 raises. The minimum is tested before the maximum.
  if (!Constraint.FMinValue.IsNull() && value.Compare(Constraint.FMinValue) == cmprLower)
    errors::Raise(errors::kCheckMinValueViolated,
                  {Constraint.FName, fieldName, Constraint.FMinValue.AsAnsiString()});
  if (!Constraint.FMaxValue.IsNull() && value.Compare(Constraint.FMaxValue) == cmprGreater)
    errors::Raise(errors::kCheckMaxValueViolated,
                  {Constraint.FName, fieldName, Constraint.FMaxValue.AsAnsiString()});
}

void TABSConstraintManager::checkKeyNotNull(const TABSConstraintDefUnique& Constraint,
                                            const uint8_t* NewRecordBuffer) {
  // Raises only if every key column is NULL: for a key (A, B) with A NULL and B = 5, the row
  // passes. The loop still resolves every column and joins their names into "A, B" for the
  // message.
  bool allNull = true;
  AnsiString columnNames;
  for (const TABSConstraintColumn& column : Constraint.Columns) {
    const int fieldNo = fieldNoOf(column.ColumnName, column.ColumnObjectID);
    allNull = allNull && IsFieldNull(NewRecordBuffer, fieldNo);
    if (!columnNames.empty()) columnNames += ", ";
    columnNames += LFieldDefs.Items(fieldNo)->FName;
  }
  // A key without columns has nothing that could be NULL.
  if (allNull && !Constraint.Columns.empty())
    errors::Raise(errors::kPrimaryKeyIsNull, {Constraint.FName, columnNames});
}

void TABSConstraintManager::checkNoDuplicate(int32_t SessionID,
                                             const TABSConstraintDefUnique& Constraint,
                                             const uint8_t* NewRecordBuffer,
                                             const uint8_t* OldRecordBuffer, bool ToInsert,
                                             const errors::TNativeMessage& Violation) {
  TABSBTreeRecordIndex& index = indexOf(Constraint);
  // An insert, or an update given no old row, asks CanInsertRecord. Otherwise CanUpdateRecord gets
  // the old row too, so the row's own current key does not count as a duplicate.
  const bool keyIsFree = ToInsert || !OldRecordBuffer
                             ? index.CanInsertRecord(SessionID, NewRecordBuffer)
                             : index.CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
  if (!keyIsFree) errors::Raise(Violation, {Constraint.FName});
}

TABSBTreeRecordIndex& TABSConstraintManager::indexOf(const TABSConstraintDefUnique& Constraint) {
  TABSIndexDefs& indexDefs = LIndexManager.IndexDefs();
  // -1 is the object id of a definition that never received one: it identifies nothing.
  const TABSMetaObjectDef* def = Constraint.FIndexObjectID != -1
                                     ? indexDefs.GetDefByObjectId(Constraint.FIndexObjectID)
                                     : nullptr;
  // The object id is tried first; the name is used only when the id gives no definition.
  if (!def && !Constraint.FIndexName.empty()) def = indexDefs.GetDefByName(Constraint.FIndexName);
  if (!def) errors::Raise(errors::kIndexNotFound);
  // Opens the index by the object id of the definition that was found, whichever lookup found it.
  return LIndexManager.OpenIndex(def->FObjectID);
}

}  // namespace zev
