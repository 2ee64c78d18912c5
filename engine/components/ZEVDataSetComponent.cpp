/*
 * Implements the dataset contract's hooks over an engine cursor. Opening finds or opens the
 * database through the session and has the subclass build the cursor. Rows move between the
 * cursor's current record buffer and the contract's record buffers as whole row copies plus a
 * bookmark. Edit, post, delete and BLOB calls first copy the active buffer into the cursor and
 * point it at the row's identifier. withActiveBufferInCursor lends the active buffer to the cursor
 * and restores the cursor's own buffer afterwards, also on exception.
 */
#include "engine/components/ZEVDataSetComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/DBError.h"
#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/components/ZEVBLOBStream.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

namespace {

// Flag byte after the row identifier in a bookmark: a row read from the cursor.
constexpr uint8_t kCurrentRowFlag = 0;
// A row made by InternalInitRecord that has not been posted.
constexpr uint8_t kNewRowFlag = 3;

// Compared in upper case, so "memory" and "Memory" also select an in-memory dataset.
bool isMemoryName(const AnsiString& Name) { return zev::AnsiUpperCase(Name) == "MEMORY"; }

// The row identifier stored at the start of a bookmark.
zev::TABSPageItemID recordIDAt(const uint8_t* Bookmark) {
  zev::TABSPageItemID id;
  id.Load(Bookmark);
  return id;
}

// Both types go through the day and milliseconds conversion in GetFieldData and SetFieldData.
bool isDateTimeField(const zev::TField& Field) {
  return Field.DataType() == zev::ftDateTime || Field.DataType() == zev::ftTimeStamp;
}

}  // namespace

TABSDataSet::TABSDataSet(TComponent* Owner) : zev::TDataSet(Owner) {}

TABSDataSet::~TABSDataSet() {
  try {
    Close();
  } catch (...) {
    // A failing close at destruction must not escape; the cursor goes with the object.
  }
}

void TABSDataSet::SetDatabaseName(const AnsiString& Name) {
  // Setting the same name is allowed while open; only a change is refused.
  if (Name == FDatabaseName) return;
  if (LDatabase) DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = Name;
  // The flag follows the name, so a later name other than MEMORY clears it.
  FInMemory = isMemoryName(Name);
}

void TABSDataSet::SetInMemory(bool InMemory) {
  FInMemory = InMemory;
  // SetInMemory(false) leaves the name as it is.
  if (InMemory) SetDatabaseName("MEMORY");
}

zev::TABSLocalCursor& TABSDataSet::handle() const {
  // Every member that needs the cursor goes through here, so without one they raise the same error
  // a failed open raises.
  if (!FHandle) zev::errors::Raise(zev::errors::kErrorCreatingTableHandle);
  return *FHandle;
}

// --- Opening and closing ------------------------------------------------------------------------

void TABSDataSet::InternalOpen() {
  // These checks run before a database is held, so failing them leaves nothing to release.
  if (FDatabaseName.empty()) DatabaseError("DatabaseName property is blank", this);
  for (const zev::TField* field : Fields())
    if (field->FieldKind() == zev::fkLookup)
      DatabaseError(zev::Format("Field '%s': lookup fields are not supported",
                                {field->DisplayName()}),
                    this);
  // A database that is still held is reused rather than opened again.
  if (!LDatabase) {
    TABSSession& session = Sessions().GetSessionByName(FSessionName);
    LDatabase = &session.OpenDatabase(FDatabaseName, GetOwner());
    LDatabase->AddDataSet(*this);
  }
  // Any failure from here on drops the cursor and releases the database before rethrowing, so a
  // failed open holds nothing.
  try {
    FHandle = CreateHandle();
    if (!FHandle) zev::errors::Raise(zev::errors::kErrorCreatingTableHandle);
    InternalInitFieldDefs();
    const int32_t keySize = FHandle->Layout().KeyBufferSize;
    // The key buffers are sized from the cursor's layout and must exist before ClearKeyBuffer
    // writes into them.
    for (auto& buffer : FKeyBuffers) buffer.assign(static_cast<size_t>(keySize), 0);
    for (int i = 0; i < kKeyBufferCount; ++i) ClearKeyBuffer(i);
    // Runs last, once the field defs and key buffers are ready.
    HandleOpened();
  } catch (...) {
    FHandle.reset();
    releaseDatabase();
    throw;
  }
}

void TABSDataSet::InternalClose() {
  // The cursor goes before the database it was opened on is released.
  FHandle.reset();
  for (auto& buffer : FKeyBuffers) buffer.clear();
  FIndexFieldMap.clear();
  // With -1, ActiveBuffer stops answering a key buffer.
  FEditedKey = -1;
  releaseDatabase();
}

void TABSDataSet::releaseDatabase() {
  if (!LDatabase) return;
  TABSDatabase* database = LDatabase;
  // Cleared before the session calls, so a later call returns at once.
  LDatabase = nullptr;
  TABSSession& session = database->DBSession();
  // The dataset leaves the database's list under the session lock; the database is closed only
  // after unlocking.
  session.LockSession();
  database->RemoveDataSet(*this);
  session.UnlockSession();
  session.CloseDatabase(*database);
}

bool TABSDataSet::IsCursorOpen() const { return FHandle && FHandle->IsOpen(); }

void TABSDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  const zev::TABSFieldDefs& fields = handle().FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const zev::TABSFieldDef& field = *fields.Items(i);
    const zev::TFieldType type = zev::AdvancedFieldTypeToFieldType(field.FAdvancedFieldType);
    // Only string, bytes and varbytes fields carry a size; every other type is added with 0.
    int32_t size = zev::IsStringFieldType(field.FBaseFieldType) ||
                           field.FBaseFieldType == zev::bftBytes ||
                           field.FBaseFieldType == zev::bftVarBytes
                       ? field.FFieldSize
                       : 0;
    if (type == zev::ftGuid) size = 38;
    FieldDefs().Add(field.FName, type, size, false);
  }
}

// The cursor's record buffer, then the calculated fields.
int32_t TABSDataSet::RecordBufferSize() const {
  return handle().Layout().RecordBufferSize + CalcFieldsSize();
}

uint8_t* TABSDataSet::calculatedSlot(uint8_t* Record, const zev::TField& Field) const {
  // Field.Offset is the field's place among the calculated fields; the slot's first byte is the
  // flag and the value follows it.
  return Record + handle().Layout().CalculatedFieldsOffset + Field.Offset();
}

void TABSDataSet::clearCalculatedFields(uint8_t* Record) const {
  // With no calculated fields nothing is written past the cursor's part.
  if (CalcFieldsSize() > 0)
    std::memset(Record + handle().Layout().CalculatedFieldsOffset, 0,
                static_cast<size_t>(CalcFieldsSize()));
}

// --- Rows ---------------------------------------------------------------------------------------

zev::TGetResult TABSDataSet::GetRecord(uint8_t* Buffer, zev::TGetMode Mode, bool DoCheck) {
  zev::TABSLocalCursor& cursor = handle();
  // Any mode other than next or prior reads the current row.
  const zev::TABSGetRecordMode mode = Mode == zev::gmNext    ? zev::grmNext
                                      : Mode == zev::gmPrior ? zev::grmPrior
                                                             : zev::grmCurrent;
  switch (cursor.GetRecordBuffer(mode)) {
    case zev::grrOK:
      // The row is copied, then the cursor's identifier is stored at the bookmark offset with the
      // flag byte right after it.
      std::memcpy(Buffer, cursor.CurrentRecordBuffer(),
                  static_cast<size_t>(cursor.Layout().RecordBufferSize));
      cursor.CurrentRecordID().Store(Buffer + cursor.Layout().BookmarkOffset);
      Buffer[cursor.Layout().BookmarkOffset + zev::TABSPageItemID::Size] = kCurrentRowFlag;
      // Zeroed first so any calculated field OnCalcFields leaves unset has flag 0 and reads as
      // NULL.
      clearCalculatedFields(Buffer);
      GetCalcFields(Buffer);
      return zev::grOK;
    case zev::grrBOF:
      return zev::grBOF;
    case zev::grrEOF:
      return zev::grEOF;
    case zev::grrError:
      break;
  }
  // With DoCheck false a failed read is answered as grError without raising.
  if (DoCheck) zev::errors::Raise(zev::errors::kCannotRetrieveRecord);
  return zev::grError;
}

void TABSDataSet::InternalFirst() { handle().InternalFirst(); }
void TABSDataSet::InternalLast() { handle().InternalLast(); }

void TABSDataSet::InternalInitRecord(uint8_t* Buffer) {
  zev::TABSLocalCursor& cursor = handle();
  cursor.InternalInitRecord(Buffer, true);
  clearCalculatedFields(Buffer);
  uint8_t* bookmark = Buffer + cursor.Layout().BookmarkOffset;
  // The bookmark gets a fixed identifier pattern and the new-row flag, since an unposted row has
  // no identifier yet.
  zev::PutInt32LE(bookmark, -1);
  zev::PutUInt16LE(bookmark + 4, 0xFFFF);
  bookmark[zev::TABSPageItemID::Size] = kNewRowFlag;
}

void TABSDataSet::InternalSetToRecord(const uint8_t* Buffer) {
  zev::TABSLocalCursor& cursor = handle();
  const size_t size = static_cast<size_t>(cursor.Layout().RecordBufferSize);
  // The cursor takes the buffer's row, then moves to the identifier in its bookmark.
  std::memcpy(cursor.CurrentRecordBuffer(), Buffer, size);
  cursor.GotoRecord(recordIDAt(Buffer + cursor.Layout().BookmarkOffset));
}

zev::TBookmark TABSDataSet::GetBookmarkData(const uint8_t* Buffer) {
  const uint8_t* bookmark = Buffer + handle().Layout().BookmarkOffset;
  // The bookmark is the identifier bytes only; the flag byte is not part of it.
  return zev::TBookmark(bookmark, bookmark + zev::TABSPageItemID::Size);
}

void TABSDataSet::InternalGotoBookmark(const zev::TBookmark& Bookmark) {
  zev::TABSLocalCursor& cursor = handle();
  // The bookmark starts with the identifier, as GetBookmarkData built it.
  cursor.GotoRecord(recordIDAt(Bookmark.data()));
}

// Without a cursor: 0 rows, and RecNo -1.
int64_t TABSDataSet::GetRecordCount() { return FHandle ? FHandle->GetRecordCount() : 0; }
int64_t TABSDataSet::GetRecNo() { return FHandle ? FHandle->GetRecNo() : -1; }

void TABSDataSet::SetRecNo(int64_t Value) {
  CheckActive();
  CheckBrowseMode();
  handle().SetRecNo(Value);
  // The bookmark is read from the cursor's current buffer after the move and handed to
  // GotoBookmark, which reloads the contract's buffers around that row.
  const zev::TBookmark bookmark(handle().CurrentRecordBuffer() + handle().Layout().BookmarkOffset,
                                handle().CurrentRecordBuffer() + handle().Layout().BookmarkOffset +
                                    zev::TABSPageItemID::Size);
  GotoBookmark(bookmark);
}

// --- Row operations ---------------------------------------------------------------------------

void TABSDataSet::checkResult() {
  const zev::TABSLocalCursor& cursor = handle();
  // A non-zero code from the last row operation raises EABSEngineError with the cursor's code and
  // message.
  if (cursor.ErrorCode() != 0) throw EABSEngineError(cursor.ErrorCode(), cursor.ErrorMessage());
}

void TABSDataSet::InternalInsert() {
  // On a read-only dataset the cursor is not asked to insert.
  if (!FReadOnly) handle().InternalInsert();
}

void TABSDataSet::InternalEdit() {
  // On a read-only dataset the cursor is not asked to edit.
  if (FReadOnly) return;
  zev::TABSLocalCursor& cursor = handle();
  // The active row, wherever the cursor's walk stands (after the last row, for example).
  InternalSetToRecord(RecordBuffer());
  cursor.InternalEdit();
  checkResult();
}

void TABSDataSet::InternalPost() {
  // Checked in this order; the first that fails raises.
  if (!Active()) zev::errors::Raise(zev::errors::kPostNotOpen);
  const bool inserting = State() == zev::dsInsert;
  if (!inserting && State() != zev::dsEdit) zev::errors::Raise(zev::errors::kPostNotEditing);
  if (FReadOnly) zev::errors::Raise(zev::errors::kPostReadOnly);
  if (!FHandle) zev::errors::Raise(zev::errors::kPostWithoutCursor);
  zev::TABSLocalCursor& cursor = *FHandle;
  const size_t size = static_cast<size_t>(cursor.Layout().RecordBufferSize);
  // The active buffer and its edits become the cursor's row; an edit then points the cursor at the
  // bookmark's identifier, which an insert does not have yet.
  std::memcpy(cursor.CurrentRecordBuffer(), RecordBuffer(), size);
  if (!inserting) {
    cursor.GotoRecord(recordIDAt(RecordBuffer() + cursor.Layout().BookmarkOffset));
  }
  cursor.InternalPost(inserting);
  checkResult();
  // Copied back so the active buffer shows whatever the post left in the cursor's row.
  std::memcpy(RecordBuffer(), cursor.CurrentRecordBuffer(), size);
}

void TABSDataSet::InternalCancel() {
  if (!FHandle) zev::errors::Raise(zev::errors::kCancelWithoutCursor);
  // The written values hang off the active buffer: the cursor drops them from there.
  if (RecordBuffer() && FHandle->IsOpen()) {
    withActiveBufferInCursor(
        [&] { FHandle->InternalCancel(State() == zev::dsInsert); });
    return;
  }
  FHandle->InternalCancel(State() == zev::dsInsert);
}

// --- BLOB fields ----------------------------------------------------------------------------------

template <class F>
void TABSDataSet::withActiveBufferInCursor(F&& Call) {
  zev::TABSLocalCursor& cursor = handle();
  const size_t size = static_cast<size_t>(cursor.Layout().RecordBufferSize);
  uint8_t* active = RecordBuffer();
  // The cursor's own row is saved before the active buffer overwrites it.
  const std::vector<uint8_t> own(cursor.CurrentRecordBuffer(), cursor.CurrentRecordBuffer() + size);
  // Without an active buffer the call runs on the cursor's own buffer as it is.
  if (active) std::memcpy(cursor.CurrentRecordBuffer(), active, size);
  try {
    Call();
  } catch (...) {
    // On failure the same copy back and restore happen before rethrowing, so the cursor never
    // keeps the active buffer.
    if (active) std::memcpy(active, cursor.CurrentRecordBuffer(), size);
    std::memcpy(cursor.CurrentRecordBuffer(), own.data(), size);
    throw;
  }
  // Copied back so changes the call made to the row stay in the active buffer.
  if (active) std::memcpy(active, cursor.CurrentRecordBuffer(), size);
  std::memcpy(cursor.CurrentRecordBuffer(), own.data(), size);
}

zev::TABSLocalBLOBStream* TABSDataSet::OpenCursorBlobStream(zev::TField& Field,
                                                            zev::TBlobStreamMode Mode) {
  if (!FHandle) zev::errors::Raise(zev::errors::kBlobStreamWithoutCursor);
  const bool inserting = State() == zev::dsInsert;
  const bool editing = State() == zev::dsEdit;
  // Reading is allowed in any state; write and read-write modes need edit or insert.
  if (Mode != zev::bmRead && !inserting && !editing)
    zev::errors::Raise(zev::errors::kBlobStreamNotEditing);
  const zev::TABSBLOBOpenMode openMode = Mode == zev::bmRead    ? zev::bomRead
                                         : Mode == zev::bmWrite ? zev::bomWrite
                                                                : zev::bomReadWrite;
  zev::TABSLocalCursor& cursor = handle();
  const bool browsing = State() == zev::dsBrowse;
  // A row exists when there is an active buffer that holds a stored row, or the new row of an
  // insert.
  const bool hasRow = RecordBuffer() && (RecordAvailable() || inserting);
  zev::TABSLocalBLOBStream* stream = nullptr;
  withActiveBufferInCursor([&] {
    if (hasRow) {
      // Saved and restored on success and failure alike, so opening a stream does not move the
      // cursor.
      const zev::TABSCursorPosition saved = cursor.SavePosition();
      // Only a stored row has an identifier in its bookmark to point the cursor at.
      if (!inserting)
        cursor.SetCurrentRecordID(recordIDAt(RecordBuffer() + cursor.Layout().BookmarkOffset));
      try {
        // FieldNo counts from 1, the cursor's field index from 0; browsing lets the cursor read
        // the row buffer itself.
        stream = cursor.InternalCreateBlobStream(
            Field.FieldNo() - 1, openMode,
            {.ToInsert = inserting, .ToEdit = editing, .CanDoGetRecordBuffer = browsing});
      } catch (...) {
        cursor.RestorePosition(saved);
        throw;
      }
      cursor.RestorePosition(saved);
    } else {
      // Without a row the stream opens as for an insert, with the cursor's current-buffer flag off
      // until the call returns or fails.
      cursor.SetHasCurrentRecordBuffer(false);
      try {
        stream = cursor.InternalCreateBlobStream(Field.FieldNo() - 1, openMode, {.ToInsert = true});
      } catch (...) {
        cursor.SetHasCurrentRecordBuffer(true);
        throw;
      }
      cursor.SetHasCurrentRecordBuffer(true);
    }
  });
  // Null when the cursor had no stream to give.
  return stream;
}

std::unique_ptr<TABSBLOBStream> TABSDataSet::CreateBlobStream(zev::TField& Field,
                                                              zev::TBlobStreamMode Mode) {
  // Checked before the stream's constructor, which raises its own error for the same case.
  if (Mode != zev::bmRead && FReadOnly)
    zev::errors::Raise(zev::errors::kCreateBlobStreamOnReadOnlyDataSet);
  auto stream = std::make_unique<TABSBLOBStream>(Field, Mode);
  // In browse mode a stream without a cursor stream refreshes the dataset once; the flag keeps
  // streams created during that refresh from refreshing again and is reset on exception. The
  // stream returned is still the one without a cursor stream.
  if (!stream->BLOBStream() && !FRefreshingForBlob && State() == zev::dsBrowse) {
    FRefreshingForBlob = true;
    try {
      Refresh();
    } catch (...) {
      FRefreshingForBlob = false;
      throw;
    }
    FRefreshingForBlob = false;
  }
  return stream;
}

void TABSDataSet::CloseBlob(zev::TField& Field) {
  if (!FHandle) zev::errors::Raise(zev::errors::kBlobStreamWithoutCursor);
  // With the cursor closed there is nothing to close and nothing is raised.
  if (!FHandle->IsOpen()) return;
  withActiveBufferInCursor([&] { handle().InternalCloseBLOB(Field.FieldNo() - 1); });
}

void TABSDataSet::BlobFieldChanged(zev::TField& Field) {
  // Only edit and insert mark the dataset modified; OnFieldChange runs in any state.
  if (State() == zev::dsEdit || State() == zev::dsInsert) SetModified(true);
  if (!OnFieldChange) return;
  try {
    OnFieldChange(Field);
  } catch (...) {
    HandleBlobException();
  }
}

void TABSDataSet::HandleBlobException() {
  // Called from catch handlers, where current_exception is the one being handled.
  if (OnHandleException) OnHandleException(std::current_exception());
}

void TABSDataSet::InternalDelete() {
  if (!Active()) zev::errors::Raise(zev::errors::kDeleteNotOpen);
  if (FReadOnly) zev::errors::Raise(zev::errors::kDeleteReadOnly);
  if (!FHandle) zev::errors::Raise(zev::errors::kDeleteWithoutCursor);
  if (!RecordBuffer()) zev::errors::Raise(zev::errors::kDeleteWithoutRow);
  zev::TABSLocalCursor& cursor = *FHandle;
  // The active row and its identifier go to the cursor before the delete.
  std::memcpy(cursor.CurrentRecordBuffer(), RecordBuffer(),
              static_cast<size_t>(cursor.Layout().RecordBufferSize));
  cursor.SetCurrentRecordID(recordIDAt(RecordBuffer() + cursor.Layout().BookmarkOffset));
  cursor.InternalDelete();
  checkResult();
}

void TABSDataSet::InsertRecord(const std::vector<AnsiString>& Values) { addRecord(Values, false); }

void TABSDataSet::AppendRecord(const std::vector<AnsiString>& Values) { addRecord(Values, true); }

void TABSDataSet::addRecord(const std::vector<AnsiString>& Values, bool Append) {
  if (!Active()) zev::errors::Raise(zev::errors::kInsertRecordNotOpen);
  if (FReadOnly) zev::errors::Raise(zev::errors::kInsertRecordReadOnly);
  if (!FHandle) zev::errors::Raise(zev::errors::kInsertRecordWithoutCursor);
  if (Append)
    this->Append();
  else
    Insert();
  try {
    // Append or Insert may leave the dataset outside insert, and nothing would be posted then.
    if (State() != zev::dsInsert) zev::errors::Raise(zev::errors::kInsertRecordNotInserting);
    const std::vector<zev::TField*> fields = Fields();
    // Values and fields pair up to the shorter list: with 3 values and 5 fields, the first three
    // fields are set and the other two keep their initial values.
    for (size_t i = 0; i < Values.size() && i < fields.size(); ++i) {
      // A non-data field is skipped but still uses up its position in Values.
      if (fields[i]->FieldKind() != zev::fkData) continue;
      // An empty text clears a non-string field to NULL; a string field takes the empty text.
      if (Values[i].empty() && fields[i]->DataType() != zev::ftString)
        fields[i]->Clear();
      else
        fields[i]->SetAsString(Values[i]);
    }
    Post();
  } catch (...) {
    // A failed post leaves the dataset inserting, so the new row is cancelled before rethrowing.
    if (State() == zev::dsInsert) Cancel();
    throw;
  }
}

bool TABSDataSet::IsRecordLocked() {
  if (!FHandle || !RecordBuffer()) return false;
  // The cursor is pointed at the active row's identifier before it is asked.
  FHandle->SetCurrentRecordID(recordIDAt(RecordBuffer() + FHandle->Layout().BookmarkOffset));
  return FHandle->IsRecordLocked();
}

int64_t TABSDataSet::LastAutoincValue(int FieldIndex) { return handle().LastAutoincValue(FieldIndex); }

int64_t TABSDataSet::LastAutoincValue(const AnsiString& FieldName) {
  // FieldNo counts from 1 and the cursor's index from 0.
  return handle().LastAutoincValue(FieldByName(FieldName).FieldNo() - 1);
}

// --- Fields -------------------------------------------------------------------------------------

uint8_t* TABSDataSet::ActiveBuffer() {
  // During key entry, field reads and writes go to the key buffer being edited.
  if (State() == zev::dsSetKey && FEditedKey >= 0) return KeyBuffer(FEditedKey).data();
  return zev::TDataSet::ActiveBuffer();
}

void TABSDataSet::CheckFieldWritable(const zev::TField& Field) {
  switch (State()) {
    case zev::dsEdit:
    case zev::dsInsert:
    case zev::dsCalcFields:
    case zev::dsFilter:
    case zev::dsNewValue:
      return;
    case zev::dsSetKey:
      // In key entry only fields of the active index may be written, looked up by their 0-based
      // number.
      if (std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), Field.FieldNo() - 1) ==
          FIndexFieldMap.end())
        zev::errors::Raise(zev::errors::kFieldNotInIndex, {Field.DisplayName()});
      return;
    default:
      zev::errors::Raise(zev::errors::kDataSetNotEditing);
  }
}

// Date-times: the engine's (day number, milliseconds) pair and the contract's milliseconds.
bool TABSDataSet::GetFieldData(const zev::TField& Field, void* Buffer) {
  uint8_t* record = ActiveBuffer();
  // Without a buffer or a cursor the field reads as NULL.
  if (!record || !FHandle) return false;
  if (Field.FieldKind() != zev::fkData) {
    const uint8_t* slot = calculatedSlot(record, Field);
    // Flag 0 means NULL.
    if (slot[0] == 0) return false;
    // A null Buffer only asks whether a value is present.
    if (Buffer) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field.DataSize()));
    return true;
  }
  // A data field numbered below 1 has no place in the cursor's row.
  if (Field.FieldNo() < 1) return false;
  const int fieldNo = Field.FieldNo() - 1;
  zev::TABSRecordFieldAccess access = handle().FieldAccess();
  // Other types, and presence checks without a buffer, pass straight to the field access.
  if (!isDateTimeField(Field) || !Buffer) return access.GetFieldData(fieldNo, Buffer, record);
  uint8_t slot[zev::TABSDateTime::Size];
  if (!access.GetFieldData(fieldNo, slot, record)) return false;
  zev::TABSDateTime value;
  value.Load(slot);
  // Date 2 and Time 500 give 2 × kMSecsPerDay + 500 milliseconds.
  const double milliseconds = static_cast<double>(value.Date) * zev::kMSecsPerDay + value.Time;
  std::memcpy(Buffer, &milliseconds, sizeof milliseconds);
  return true;
}

void TABSDataSet::SetFieldData(zev::TField& Field, const void* Buffer) {
  uint8_t* record = ActiveBuffer();
  if (!record) return;
  if (Field.FieldKind() != zev::fkData) {
    uint8_t* slot = calculatedSlot(record, Field);
    // Flag 1 marks a value; a NULL write also zeroes the value bytes.
    slot[0] = Buffer ? 1 : 0;
    if (Buffer)
      std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field.DataSize()));
    else
      std::memset(slot + 1, 0, static_cast<size_t>(Field.DataSize()));
    return;
  }
  if (Field.FieldNo() < 1) return;
  const int fieldNo = Field.FieldNo() - 1;
  zev::TABSRecordFieldAccess access = handle().FieldAccess();
  // NULL writes and types other than date-time pass straight to the field access.
  if (!isDateTimeField(Field) || !Buffer) {
    access.SetFieldData(fieldNo, Buffer, record);
    return;
  }
  double milliseconds = 0;
  std::memcpy(&milliseconds, Buffer, sizeof milliseconds);
  zev::TABSDateTime value;
  // floor keeps Time from 0 up for negative values: -1 ms gives Date -1 and Time kMSecsPerDay - 1;
  // llround rounds the remainder, so 1.6 ms gives Time 2.
  value.Date = static_cast<int32_t>(std::floor(milliseconds / zev::kMSecsPerDay));
  value.Time = static_cast<int32_t>(std::llround(milliseconds - value.Date * double(zev::kMSecsPerDay)));
  uint8_t slot[zev::TABSDateTime::Size];
  value.Store(slot);
  access.SetFieldData(fieldNo, slot, record);
}

// --- Key buffers --------------------------------------------------------------------------------

size_t TABSDataSet::keyOffset() const { return static_cast<size_t>(handle().Layout().KeyOffset); }

void TABSDataSet::ClearKeyBuffer(int Index) {
  std::vector<uint8_t>& buffer = KeyBuffer(Index);
  std::fill(buffer.begin(), buffer.end(), 0);
  // The zeroed buffer is then laid out as a record by the cursor's field access.
  handle().FieldAccess().InternalInitRecord(buffer.data(), false);
}

int32_t TABSDataSet::KeyFieldCountOf(int Index) {
  // FieldCount is a little-endian int32 after the Modified and Exclusive bytes.
  return zev::GetInt32LE(KeyBuffer(Index).data() + keyOffset() + 2);
}

void TABSDataSet::SetKeyHeader(int Index, bool Modified, bool Exclusive, int32_t FieldCount) {
  uint8_t* header = KeyBuffer(Index).data() + keyOffset();
  header[0] = Modified ? 1 : 0;
  header[1] = Exclusive ? 1 : 0;
  // Little-endian, as KeyFieldCountOf reads it.
  zev::PutInt32LE(header + 2, FieldCount);
}

}  // namespace zev
