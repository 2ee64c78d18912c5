/*
 * Forwards reads, writes, seeks and resizes of one open BLOB to the compressed stream it owns,
 * which works over the owned temporary stream. Writes and resizes are refused in read mode, and
 * otherwise set the stream's modified flag.
 */
#include "engine/managers/ZEVLocalBLOBStream.h"

#include "engine/base/ZEVRaise.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

TABSLocalBLOBStream::TABSLocalBLOBStream(std::unique_ptr<TABSTemporaryStream> TemporaryStream,
                                         std::unique_ptr<TABSCompressedBLOBStream> CompressedStream,
                                         TABSLocalCursor* Cursor, TABSBLOBOpenMode OpenMode,
                                         int32_t FieldNo)
    : FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FCompressedStream(std::move(CompressedStream)),
      FFieldNo(FieldNo),
      LCursor(Cursor) {
  // Runs after the member initialisers, so the descriptor is read from the moved-in compressed
  // stream, which must not be null.
  SetBlockSize(FCompressedStream->BLOBDescriptor().BlockSize);
}

// The compressed stream goes first: it writes into the temporary stream up to its end.
TABSLocalBLOBStream::~TABSLocalBLOBStream() { FCompressedStream.reset(); }

int64_t TABSLocalBLOBStream::Read(void* Buffer, int64_t Count) {
  return FCompressedStream->Read(Buffer, Count);
}

int64_t TABSLocalBLOBStream::Write(const void* Buffer, int64_t Count) {
  // Raising first leaves the compressed stream and the modified flag untouched.
  if (FOpenMode == bomRead) errors::Raise(errors::kWriteToReadOnlyBlobStream);
  const int64_t written = FCompressedStream->Write(Buffer, Count);
  if (written > 0) SetModified(true);
  return written;
}

int64_t TABSLocalBLOBStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  return FCompressedStream->Seek(Offset, Origin);
}

void TABSLocalBLOBStream::SetSize(int64_t NewSize) {
  if (FOpenMode == bomRead) errors::Raise(errors::kSetSizeOfReadOnlyBlobStream);
  FCompressedStream->SetSize(NewSize);
  // Marked even when NewSize equals the current size, unlike Write, which needs bytes written.
  SetModified(true);
}

}  // namespace zev
