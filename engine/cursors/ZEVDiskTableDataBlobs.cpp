// The BLOB fields of a table object: cursor streams over a row's stored values and the row
// buffer's BLOB caches (see ZEVDiskTableData.h).
#include <memory>
#include <mutex>

#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVDiskTableData.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

using TGuard = std::lock_guard<std::recursive_mutex>;

// --- BLOB fields --------------------------------------------------------------------------------

std::unique_ptr<TABSLocalBLOBStream> TABSDiskTableData::InternalCreateBlobStream(
    const TABSBlobStreamRequest& Request, int32_t FieldNo, TABSBLOBOpenMode OpenMode) {
  // Runs under the database object's critical section. The mutex is recursive, so a caller that
  // already holds it can enter.
  TGuard guard(LDatabaseData.CSect());
  const TABSFieldDef& field = *FFieldManager->FieldDefs().Items(FieldNo);
  TABSBLOBDescriptor descriptor;
  descriptor.BlockSize = field.FBLOBBlockSize;
  // A field with a block size of 0 is refused (20149) before any stream is made.
  if (descriptor.BlockSize == 0) errors::Raise(errors::kBlobStreamBlockSizeZero);
  descriptor.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = field.FBLOBCompressionMode;
  descriptor.StartPosition = 0;
  // Backing store for the stored value, passing the table's FDisableTempFiles setting. The
  // compressed stream below refers to it, so both are handed to the cursor stream together.
  auto stored = std::make_unique<TABSTemporaryStream>(FDisableTempFiles);
  uint8_t* row = Request.RecordBuffer;
  std::unique_ptr<TABSCompressedBLOBStream> value;
  // An empty stream (0 blocks, uncompressed size 0) serves three cases: a write, which replaces
  // the value; a cursor with no current row; and a NULL field.
  if (OpenMode == bomWrite || !row || IsFieldNull(row, FieldNo)) {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    value = std::make_unique<TABSCompressedBLOBStream>(*stored, descriptor, false, true);
  } else {
    try {
      // Fills the backing store from the row's stored value and completes the descriptor with its
      // block count and sizes.
      FBlobManager->CopyBlobFromRecordBufferToStream(Request.SessionID, row, FieldNo, descriptor,
                                                     *stored);
      // Rewinds after the copy so the compressed stream reads the value from its first byte.
      stored->SetPosition(0);
      // A negative stored size is refused (20248) rather than read.
      if (descriptor.UncompressedSize < 0) errors::Raise(errors::kInvalidBlobFieldSize);
      value = std::make_unique<TABSCompressedBLOBStream>(*stored, descriptor, false, false);
    } catch (...) {
      // On any failure the field's cache in the row buffer is cleared before the error is
      // rethrown, so a half-copied value is not left behind.
      FBlobManager->ClearBlobInRecordBuffer(row, FieldNo, true);
      throw;
    }
  }
  // The cursor stream owns the backing store and the compressed stream. It records its cursor and
  // field for WriteBLOBFieldToRecordBuffer.
  return std::make_unique<TABSLocalBLOBStream>(std::move(stored), std::move(value),
                                               Request.Cursor, OpenMode, FieldNo);
}

void TABSDiskTableData::WriteBLOBFieldToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                     TABSLocalBLOBStream& BLOBStream) {
  TGuard guard(LDatabaseData.CSect());
  FBlobManager->CopyBlobFromStreamToRecordBuffer(RecordBuffer, FieldNo, BLOBStream);
}

// Same as ClearBLOBFieldsInRecordBuffer, and takes the lock through it.
void TABSDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  ClearBLOBFieldsInRecordBuffer(Buffer);
}

void TABSDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TGuard guard(LDatabaseData.CSect());
  // Does nothing while no managers are built.
  if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TABSDiskTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TGuard guard(LDatabaseData.CSect());
  // Also skipped for a table without BLOB fields.
  if (FBlobManager && FHasBlobFields) FBlobManager->ClearBLOBFieldsInRecordBuffer(RecordBuffer);
}

void TABSDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TGuard guard(LDatabaseData.CSect());
  if (FBlobManager && FHasBlobFields)
    FBlobManager->ClearModifiedBLOBFieldsInRecordBuffer(RecordBuffer);
}

void TABSDiskTableData::GetDirectBlobData(int32_t SessionID, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          const uint8_t*& pBlobData) {
  TGuard guard(LDatabaseData.CSect());
  FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionID, RecordBuffer, FieldNo,
                                                  BLOBDescriptor, pBlobData);
}

void TABSDiskTableData::SetDirectBlobData(int32_t SessionID, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          const uint8_t* pBlobData) {
  TGuard guard(LDatabaseData.CSect());
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(SessionID, RecordBuffer, FieldNo,
                                                  BLOBDescriptor, pBlobData);
}

// Freeing direct data clears the field's cache in the row buffer, the same as
// ClearBLOBFieldInRecordBuffer.
void TABSDiskTableData::FreeDirectBlobData(int32_t FieldNo, uint8_t* RecordBuffer) {
  ClearBLOBFieldInRecordBuffer(RecordBuffer, FieldNo);
}

}  // namespace zev
