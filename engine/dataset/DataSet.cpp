/*
 * Runs a dataset's state machine over a cursor reached through the Internal* hooks and GetRecord.
 * Open binds fields, sizes the active, scratch and saved row buffers and reads the first row;
 * navigation reads into the scratch buffer and swaps it in only on success. Edit, Insert, Post,
 * Cancel and Delete move FState between browse, edit, insert and key entry. CheckBrowseMode posts
 * or cancels pending work before every scroll, and resync chooses the row to show after a post or
 * delete.
 */
#include "engine/dataset/DataSet.h"

#include <algorithm>
#include <cstring>

#include "engine/base/DBError.h"

namespace zev {

TDataSet::TDataSet(TComponent* Owner) : TComponent(Owner) {}

TDataSet::~TDataSet() = default;

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(dbtexts::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(dbtexts::SDataSetOpen, this);
}

void TDataSet::checkCanModify() const {
  if (!GetCanModify()) DatabaseError(dbtexts::SDataSetReadOnly, this);
}

// --- Opening and closing ---------------------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

void TDataSet::Open() {
  if (Active()) return;
  fire(BeforeOpen);
  try {
    InternalOpen();
    bindFields();
    // A negative RecordBufferSize is clamped to 0, leaving the buffers empty.
    const size_t size = static_cast<size_t>(std::max<int32_t>(RecordBufferSize(), 0));
    FActiveBuffer.assign(size, 0);
    FScratchBuffer.assign(size, 0);
    FSavedBuffer.assign(size, 0);
    FModified = false;
    FState = dsBrowse;
    readFirst(gmNext);
  } catch (...) {
    FState = dsInactive;
    FRecordAvailable = false;
    FEof = FBof = true;
    if (IsCursorOpen()) InternalClose();
    destroyAutomaticFields();
    throw;
  }
  fire(AfterOpen);
}

void TDataSet::bindFields() {
  // Fields are built from the definitions only when none were added beforehand; FDefaultFields
  // lets Close and a failed Open drop just these.
  FDefaultFields = FFields.empty();
  if (FDefaultFields) {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
      FFields.push_back(CreateField(*this, FFieldDefs.Items(i)));
    }
  }
  FCalcFieldsSize = 0;
  for (const std::unique_ptr<TField>& f : FFields) {
    // Data fields take the FieldNo of the same-named definition and must match its type; the
    // others get FieldNo 0 and an offset in the calculated area, each using 1 + DataSize bytes:
    // sizes 4 and 8 give offsets 0 and 5, total 14.
    if (f->FieldKind() == fkData) {
      const TFieldDef* def = FFieldDefs.Find(f->FieldName());
      if (!def) DatabaseErrorFmt(dbtexts::SFieldNotFound, {f->DisplayName()}, this);
      if (def->DataType() != f->DataType())
        DatabaseErrorFmt(dbtexts::SFieldTypeMismatch, {f->DisplayName()}, this);
      f->SetFieldNo(def->FieldNo());
    } else {
      f->SetFieldNo(0);
      f->SetOffset(FCalcFieldsSize);
      FCalcFieldsSize += 1 + f->DataSize();
    }
  }
}

void TDataSet::destroyAutomaticFields() {
  if (FDefaultFields) FFields.clear();
  FDefaultFields = false;
}

void TDataSet::Close() {
  if (!Active()) return;
  // Pending edits and key entry are cancelled, never posted, on close.
  if (FState == dsEdit || FState == dsInsert)
    InternalCancel();
  else if (FState == dsSetKey)
    CancelKeyEntry();
  FState = dsBrowse;
  fire(BeforeClose);
  InternalClose();
  destroyAutomaticFields();
  FActiveBuffer.clear();
  FScratchBuffer.clear();
  FSavedBuffer.clear();
  FRecordAvailable = FSavedAvailable = false;
  FModified = false;
  FEof = FBof = true;
  FState = dsInactive;
  fire(AfterClose);
}

// --- Fields ----------------------------------------------------------------------------------

TField* TDataSet::FindField(const AnsiString& Name) const {
  for (const std::unique_ptr<TField>& f : FFields) {
    if (AnsiSameText(f->FieldName(), Name)) return f.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(const AnsiString& Name) const {
  TField* f = FindField(Name);
  // Raises SFieldNotFound, so the reference returned is never to a null field.
  if (!f) DatabaseErrorFmt(dbtexts::SFieldNotFound, {Name}, this);
  return *f;
}

std::vector<TField*> TDataSet::Fields() const {
  std::vector<TField*> out;
  for (const std::unique_ptr<TField>& f : FFields) out.push_back(f.get());
  return out;
}

TField& TDataSet::AddField(std::unique_ptr<TField> Field) {
  // Fields can be added only while the dataset is closed.
  CheckInactive();
  Field->SetDataSet(this);
  FFields.push_back(std::move(Field));
  return *FFields.back();
}

void TDataSet::CheckFieldWritable(const TField&) {
  // In browse or inactive state, field writes raise SNotEditing.
  switch (FState) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
      return;
    default:
      DatabaseError(dbtexts::SNotEditing, this);
  }
}

void TDataSet::FieldChanged(TField&) {
  // Writes during calculated fields, filtering or new-value states do not mark the row modified,
  // so CheckBrowseMode will not post them.
  if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) FModified = true;
}

uint8_t* TDataSet::ActiveBuffer() {
  // No buffer when closed or browsing without a row; while calculated fields run, the buffer
  // handed to GetCalcFields.
  switch (FState) {
    case dsInactive:
      return nullptr;
    case dsCalcFields:
      return FCalcBuffer;
    case dsBrowse:
      return FRecordAvailable ? FActiveBuffer.data() : nullptr;
    default:
      return FActiveBuffer.data();
  }
}

void TDataSet::GetCalcFields(uint8_t* Buffer) {
  if (FCalcFieldsSize == 0 || !OnCalcFields) return;
  const TDataSetState saved = FState;
  uint8_t* savedBuffer = FCalcBuffer;
  FState = dsCalcFields;
  FCalcBuffer = Buffer;
  // State and buffer are restored on both paths, so the caller's state survives a raising handler.
  try {
    OnCalcFields(*this);
  } catch (...) {
    FState = saved;
    FCalcBuffer = savedBuffer;
    throw;
  }
  FState = saved;
  FCalcBuffer = savedBuffer;
}

// --- Navigation ------------------------------------------------------------------------------

// Reads with Mode into the scratch buffer; on grOK it becomes the active row.
bool TDataSet::readInto(TGetMode Mode, bool DoCheck) {
  if (GetRecord(FScratchBuffer.data(), Mode, DoCheck) != grOK) return false;
  // Swapping instead of copying makes the old row the next scratch buffer; a failed read leaves
  // the shown row untouched.
  std::swap(FActiveBuffer, FScratchBuffer);
  FRecordAvailable = true;
  return true;
}

// The first row (Mode gmNext after InternalFirst) or the last (gmPrior after InternalLast).
void TDataSet::readFirst(TGetMode Mode) {
  if (Mode == gmNext)
    InternalFirst();
  else
    InternalLast();
  // A found first row gives Bof true and Eof false; a found last row the reverse; nothing found
  // sets both, the empty case.
  const bool found = readInto(Mode, true);
  if (!found) FRecordAvailable = false;
  FBof = Mode == gmNext || !found;
  FEof = Mode == gmPrior || !found;
}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  fire(BeforeScroll);
  readFirst(gmNext);
  fire(AfterScroll);
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  fire(BeforeScroll);
  readFirst(gmPrior);
  fire(AfterScroll);
}

void TDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  fire(BeforeScroll);
  // At Eof, BeforeScroll fires but AfterScroll does not.
  if (FEof) return;
  FBof = false;
  // The cursor is put back on the row shown before stepping, so the step starts from that row.
  if (FRecordAvailable) InternalSetToRecord(FActiveBuffer.data());
  // A failed read keeps the last row shown and only sets Eof.
  if (!readInto(gmNext, true)) FEof = true;
  fire(AfterScroll);
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  fire(BeforeScroll);
  if (FBof) return;
  FEof = false;
  if (FRecordAvailable) InternalSetToRecord(FActiveBuffer.data());
  if (!readInto(gmPrior, true)) FBof = true;
  fire(AfterScroll);
}

// A row being inserted counts as content even when no stored row is shown.
bool TDataSet::IsEmpty() const { return !Active() || (!FRecordAvailable && FState != dsInsert); }

void TDataSet::SetRecNo(int64_t) {}

// After a post or a delete: the cursor's current row, else its neighbour, else nothing.
void TDataSet::resync() {
  FEof = FBof = false;
  // Tries the current row, then the next; only when both fail the prior one, which is then the
  // last row, so Eof is set.
  if (readInto(gmCurrent, false) || readInto(gmNext, false)) return;
  if (readInto(gmPrior, false)) {
    FEof = true;
    return;
  }
  FRecordAvailable = false;
  FEof = FBof = true;
}

void TDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  InternalRefresh();
  if (FRecordAvailable)
    InternalSetToRecord(FActiveBuffer.data());
  else
    InternalFirst();
  resync();
}

TBookmark TDataSet::GetBookmark() {
  CheckActive();
  // No row, or a new row being inserted, gives an empty bookmark, which GotoBookmark ignores.
  if (!FRecordAvailable || FState == dsInsert) return {};
  return GetBookmarkData(FActiveBuffer.data());
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  CheckActive();
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  fire(BeforeScroll);
  MoveToBookmark(Bookmark);
}

void TDataSet::MoveToBookmark(const TBookmark& Bookmark) {
  InternalGotoBookmark(Bookmark);
  // On failure the shown row stays as it was and SRecordNotFound is raised.
  if (!readInto(gmCurrent, false)) DatabaseError(dbtexts::SRecordNotFound, this);
  FEof = FBof = false;
  fire(AfterScroll);
}

// --- Editing ---------------------------------------------------------------------------------

void TDataSet::Edit() {
  CheckActive();
  // Already editing or inserting is a no-op; with no row shown, Edit becomes Insert.
  if (FState == dsEdit || FState == dsInsert) return;
  if (!FRecordAvailable) {
    Insert();
    return;
  }
  CheckBrowseMode();
  checkCanModify();
  fire(BeforeEdit);
  InternalEdit();
  FState = dsEdit;
  FModified = false;
  fire(AfterEdit);
}

void TDataSet::insertRecord() {
  CheckActive();
  CheckBrowseMode();
  checkCanModify();
  fire(BeforeInsert);
  // The shown row and its availability are saved so that cancelling the insert restores them.
  FSavedBuffer = FActiveBuffer;
  FSavedAvailable = FRecordAvailable;
  InternalInsert();
  InternalInitRecord(FActiveBuffer.data());
  FState = dsInsert;
  FModified = false;
  // A raising OnNewRecord cancels the new row, restoring the saved one, then rethrows.
  try {
    fire(OnNewRecord);
  } catch (...) {
    Cancel();
    throw;
  }
  fire(AfterInsert);
}

void TDataSet::Insert() { insertRecord(); }

void TDataSet::Append() { insertRecord(); }

void TDataSet::checkRequiredFields() {
  for (const std::unique_ptr<TField>& f : FFields) {
    // Read-only and ftAutoInc fields are skipped; the first null required field raises before
    // InternalPost runs.
    if (f->FieldKind() == fkData && f->Required() && !f->ReadOnly() && f->DataType() != ftAutoInc &&
        f->IsNull()) {
      DatabaseErrorFmt(dbtexts::SFieldRequired, {f->DisplayName()});
    }
  }
}

void TDataSet::Post() {
  CheckActive();
  // Key entry is posted through PostKeyEntry without BeforePost or AfterPost.
  if (FState == dsSetKey) {
    PostKeyEntry();
    FState = dsBrowse;
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  fire(BeforePost);
  checkRequiredFields();
  InternalPost();
  FState = dsBrowse;
  FModified = false;
  FSavedAvailable = false;
  resync();
  fire(AfterPost);
}

void TDataSet::Cancel() {
  CheckActive();
  if (FState == dsSetKey) {
    CancelKeyEntry();
    FState = dsBrowse;
    FModified = false;
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  const bool inserting = FState == dsInsert;
  fire(BeforeCancel);
  InternalCancel();
  FState = dsBrowse;
  FModified = false;
  // Cancelling an insert restores the saved row without reading the cursor; cancelling an edit
  // rereads the row, dropping field changes.
  if (inserting) {
    FActiveBuffer = FSavedBuffer;
    FRecordAvailable = FSavedAvailable;
    FSavedAvailable = false;
    if (!FRecordAvailable) FEof = FBof = true;
  } else {
    InternalSetToRecord(FActiveBuffer.data());
    readInto(gmCurrent, false);
  }
  fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a row not yet posted is the same as cancelling its insert.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (!FRecordAvailable) DatabaseError(dbtexts::SDataSetEmpty, this);
  if (FState == dsSetKey) Cancel();
  fire(BeforeDelete);
  // Only in browse state is the cursor moved onto the shown row before deleting.
  if (FState == dsBrowse) InternalSetToRecord(FActiveBuffer.data());
  InternalDelete();
  FState = dsBrowse;
  FModified = false;
  resync();
  fire(AfterDelete);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Edit then Next with no field changed cancels; with a change, posts.
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

}  // namespace zev
