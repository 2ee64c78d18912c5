/*
 * Wraps the cursor's BLOB stream for one field of a dataset's active row. The constructor asks the
 * dataset for the cursor stream and registers itself on it; each stream call forwards to it, or
 * answers 0 and does nothing when there is none. The destructor unregisters, closes the BLOB
 * through the dataset and reports a change. The cursor may drop its stream first through
 * CursorStreamClosed, after which the destructor does nothing.
 */
#include "engine/components/ZEVBLOBStream.h"

#include "engine/base/ZEVRaise.h"
#include "engine/components/ZEVDataSetComponent.h"
#include "engine/managers/ZEVLocalBLOBStream.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

TABSBLOBStream::TABSBLOBStream(zev::TField& Field, zev::TBlobStreamMode Mode)
    : FField(Field), FDataSet(*static_cast<TABSDataSet*>(Field.DataSet())) {
  // Checked before the cursor stream is opened, so a read-only dataset never hands one out in a
  // write mode.
  if (Mode != zev::bmRead && FDataSet.ReadOnly())
    zev::errors::Raise(zev::errors::kBlobStreamOnReadOnlyDataSet);
  FBLOBStream = FDataSet.OpenCursorBlobStream(Field, Mode);
  // Without a cursor stream the object stays usable but empty, and the destructor skips the close.
  if (!FBLOBStream) return;
  SetBlockSize(FBLOBStream->GetBlockSize());
  // Registering lets the cursor call CursorStreamClosed when it closes its stream first.
  FBLOBStream->SetUserBLOBStream(this);
  // A write-mode stream discards the stored value from the current position on before anything is
  // written.
  if (Mode == zev::bmWrite) Truncate();
}

TABSBLOBStream::~TABSBLOBStream() {
  if (!FBLOBStream) return;
  // Read before the link is dropped; the change is reported only after CloseBlob, so OnFieldChange
  // sees the closed value.
  const bool modified = FBLOBStream->GetModified();
  FBLOBStream->SetUserBLOBStream(nullptr);
  FBLOBStream = nullptr;
  // Exceptions from the close go to the dataset's handler and never leave the destructor.
  try {
    FDataSet.CloseBlob(FField);
  } catch (...) {
    FDataSet.HandleBlobException();
  }
  if (modified) FDataSet.BlobFieldChanged(FField);
}

void TABSBLOBStream::CursorStreamClosed(bool Modified) {
  // Clearing the pointer keeps the destructor from closing the stream a second time.
  FBLOBStream = nullptr;
  if (Modified) FDataSet.BlobFieldChanged(FField);
}

int64_t TABSBLOBStream::GetSize() { return FBLOBStream ? FBLOBStream->GetSize() : 0; }

int64_t TABSBLOBStream::Read(void* Buffer, int64_t Count) {
  return FBLOBStream ? FBLOBStream->Read(Buffer, Count) : 0;
}

int64_t TABSBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (!FBLOBStream) return 0;
  const int64_t written = FBLOBStream->Write(Buffer, Count);
  if (written > 0) FBLOBStream->SetModified(true);
  return written;
}

int64_t TABSBLOBStream::Seek(int64_t Offset, zev::TABSSeekOrigin Origin) {
  return FBLOBStream ? FBLOBStream->Seek(Offset, Origin) : 0;
}

void TABSBLOBStream::SetSize(int64_t NewSize) {
  if (!FBLOBStream) return;
  FBLOBStream->SetSize(NewSize);
  // Marked modified only when the new size took effect.
  if (FBLOBStream->GetSize() == NewSize) FBLOBStream->SetModified(true);
}

void TABSBLOBStream::Truncate() { SetSize(GetPosition()); }

int64_t TABSBLOBStream::CompressedSize() const {
  return FBLOBStream ? FBLOBStream->CompressedStream().CompressedSize() : 0;
}

}  // namespace zev
