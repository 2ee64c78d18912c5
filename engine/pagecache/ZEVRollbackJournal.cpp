/*
 * Writes and reads the rollback journal of one database file. Begin builds the 512-byte header in
 * memory with a fresh nonce, Add queues records in FBuffer and notes their byte ranges in
 * FCovered, and Write puts the whole buffer at offset 0 and flushes. After that each Append writes
 * one record at FEnd and flushes. Invalidate zeroes the header to end the commit. The static Read
 * accepts a header only when its magic, version and CRC match, then collects records until the
 * first that fails its bounds or checksum; the static Clear zeroes a header without an instance.
 */
#include "engine/pagecache/ZEVRollbackJournal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include <zlib.h>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVErrorCodes.h"
#include "engine/base/ZEVRaise.h"
#include "engine/os/ZEVOSServices.h"
#include "engine/os/ZEVSettings.h"

namespace zev {

namespace {

constexpr char kMagic[16] = {'Z', 'E', 'V', '0', 'L', 'U', 'T', 'E',
                             'J', 'O', 'U', 'R', 'N', 'A', 'L', '1'};
constexpr uint32_t kVersion = 1;
constexpr size_t kVersionOffset = 16, kNonceOffset = 20, kBaseOffset = 24, kStateOffset = 32,
                 kIdentityOffset = 36, kPageSizeOffset = 40, kFileSizeOffset = 48,
                 kCRCOffset = 56;
// Head bytes 0..7 hold the offset, 8..11 the count and 12..15 the checksum; the checksum covers
// only the first 12.
constexpr size_t kRecordHead = 16;  // offset, count, checksum

// The standard CRC-32 (zlib's), continued over several pieces.
uint32_t crc32Of(uint32_t Crc, const void* Bytes, size_t Count) {
  return static_cast<uint32_t>(
      crc32(Crc, static_cast<const Bytef*>(Bytes), static_cast<uInt>(Count)));
}

// Seeds the CRC with the nonce as 4 little-endian bytes. A record left from an earlier journal,
// written under another nonce, then fails the check in Read even when its bytes are intact.
uint32_t recordCRC(uint32_t Nonce, const uint8_t* Head, const void* Bytes, size_t Count) {
  uint8_t seed[4];
  PutUInt32LE(seed, Nonce);
  return crc32Of(crc32Of(crc32Of(0, seed, sizeof seed), Head, 12), Bytes, Count);
}

uint32_t randomNonce() {
  // Combines two calls, the first shifted into the upper 16 bits.
  return static_cast<uint32_t>(Random(0x10000)) << 16 | static_cast<uint32_t>(Random(0x10000));
}

}  // namespace

AnsiString JournalFileName(const AnsiString& DatabaseFileName) {
  return DatabaseFileName + "-journal";
}

uint32_t JournalIdentity(const uint8_t* DBHeaderFixedFields, size_t FixedCount,
                         const uint8_t* CryptoHeader, size_t CryptoCount) {
  // One CRC continued over both pieces, so the same fixed fields and crypto header always give the
  // same identity.
  return crc32Of(crc32Of(0, DBHeaderFixedFields, FixedCount), CryptoHeader, CryptoCount);
}

bool JournalIsHot(const TABSJournalStamp& Stamp, uint32_t Identity, int32_t State,
                  uint8_t WriteChangesState) {
  // Traced for Stamp.State 7: a header State of 7 is hot, and 8 is not. A State of 6 is hot unless
  // WriteChangesState is 2.
  if (Stamp.Identity != Identity) return false;
  if (State == Stamp.State) return true;
  // Stamp.State - 1 without overflow: the counter of a file never reaches the minimum.
  return Stamp.State != INT32_MIN && State == Stamp.State - 1 &&
         WriteChangesState != 2;  // the mark of a commit in progress
}

TABSRollbackJournal::TABSRollbackJournal(const AnsiString& DatabaseFileName)
    : FFileName(JournalFileName(DatabaseFileName)) {}

// Never returns: raises with the journal's name and the last OS error's message.
void TABSRollbackJournal::fail() const {
  errors::Raise(errors::kJournalWriteFailed, {FFileName, LastOSError().Message});
}

void TABSRollbackJournal::Begin(const TABSJournalStamp& Stamp) {
  FNonce = randomNonce();
  FCovered.clear();
  // A fresh zero buffer leaves bytes 44..47 and 60..511 zero.
  FBuffer.assign(kHeaderSize, 0);
  uint8_t* h = FBuffer.data();
  std::memcpy(h, kMagic, sizeof kMagic);
  PutUInt32LE(h + kVersionOffset, kVersion);
  PutUInt32LE(h + kNonceOffset, FNonce);
  PutInt64LE(h + kBaseOffset, Stamp.HeaderBase);
  PutInt32LE(h + kStateOffset, Stamp.State);
  PutUInt32LE(h + kIdentityOffset, Stamp.Identity);
  PutUInt32LE(h + kPageSizeOffset, Stamp.PageSize);
  PutInt64LE(h + kFileSizeOffset, Stamp.FileSize);
  // Set last, once every field it covers (bytes 0..55) is in place.
  PutUInt32LE(h + kCRCOffset, crc32Of(0, h, kCRCOffset));
  FEnd = 0;
  FActive = true;
}

void TABSRollbackJournal::appendRecord(int64_t Offset, const void* Bytes, size_t Count) {
  uint8_t head[kRecordHead];
  PutInt64LE(head, Offset);
  PutUInt32LE(head + 8, static_cast<uint32_t>(Count));
  PutUInt32LE(head + 12, recordCRC(FNonce, head, Bytes, Count));
  FBuffer.insert(FBuffer.end(), std::begin(head), std::end(head));
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  FBuffer.insert(FBuffer.end(), bytes, bytes + Count);
  // Keyed by the first byte. A second record at the same offset keeps the larger end, so (4096,
  // 100) then (4096, 4096) leaves 4096 -> 8192.
  FCovered[Offset] = std::max(FCovered[Offset], Offset + static_cast<int64_t>(Count));
}

void TABSRollbackJournal::Add(int64_t Offset, const void* Bytes, size_t Count) {
  appendRecord(Offset, Bytes, Count);
}

void TABSRollbackJournal::open() {
  if (FFile.IsOpen()) return;
  // An existing journal is reused. Only a missing file leads to Create; any other open error
  // raises.
  if (FFile.Open(FFileName, TOSAccess::ReadWrite, TOSShare::ShareReadWrite)) return;
  if (LastOSError().Code != ENOENT) fail();
  // A new entry in the folder is on the disk only once the folder is.
  if (!FFile.Create(FFileName, TOSAccess::ReadWrite, TOSShare::ShareReadWrite) ||
      !SyncFolderOf(FFileName))
    fail();
}

void TABSRollbackJournal::Write() {
  open();
  // The header and every queued record go out in one write at offset 0, flushed before this
  // returns.
  if (!FFile.Write(FBuffer.data(), static_cast<int64_t>(FBuffer.size()), 0) || !FFile.Flush())
    fail();
  FEnd = static_cast<int64_t>(FBuffer.size());
  // Truncating back to the header lets Append build each record in the same buffer.
  FBuffer.resize(kHeaderSize);  // keeps the header (and the capacity) for Append
}

void TABSRollbackJournal::Append(int64_t Offset, const void* Bytes, size_t Count) {
  const size_t start = FBuffer.size();
  appendRecord(Offset, Bytes, Count);
  // Only the new record's bytes are written, at the journal's current end.
  const bool written = FFile.Write(FBuffer.data() + start,
                                   static_cast<int64_t>(FBuffer.size() - start), FEnd) &&
                       FFile.Flush();
  FEnd += static_cast<int64_t>(FBuffer.size() - start);
  // Cut back before raising, so the buffer again holds only the header.
  FBuffer.resize(start);
  if (!written) fail();
}

// upper_bound gives the first range starting after Offset; the one before it starts at or below
// Offset. With {0 -> 512, 4096 -> 8192}, Covers(4200, 100) checks 8192 >= 4300 and is true.
// Covers(100, 500) checks 512 >= 600 and is false. Ranges from different starts are never joined.
bool TABSRollbackJournal::Covers(int64_t Offset, int64_t Count) const {
  auto it = FCovered.upper_bound(Offset);
  if (it == FCovered.begin()) return false;
  --it;
  return it->second >= Offset + Count;
}

void TABSRollbackJournal::Invalidate(bool Flush) {
  FActive = false;
  FCovered.clear();
  // The in-memory state is cleared even when no file was ever opened.
  if (!FFile.IsOpen()) return;
  const uint8_t zeros[kHeaderSize] = {};
  // A zeroed header fails the magic test in Read. With Flush false, the zeros reach the disk only
  // with a later flush.
  if (!FFile.Write(zeros, sizeof zeros, 0) || (Flush && !FFile.Flush())) fail();
}

void TABSRollbackJournal::Close() {
  FActive = false;
  FCovered.clear();
  FFile.Close();
}

std::optional<TABSJournalContents> TABSRollbackJournal::Read(const AnsiString& JournalFileName) {
  TOSFile file;
  // A missing file or a short header gives nullopt, as does a bad magic, version or CRC.
  if (!file.Open(JournalFileName, TOSAccess::Read, TOSShare::ShareReadWrite)) return std::nullopt;
  uint8_t h[kHeaderSize];
  if (file.Read(h, sizeof h, 0) != static_cast<int64_t>(sizeof h)) return std::nullopt;
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || GetUInt32LE(h + kVersionOffset) != kVersion ||
      GetUInt32LE(h + kCRCOffset) != crc32Of(0, h, kCRCOffset))
    return std::nullopt;
  TABSJournalContents contents;
  TABSJournalStamp& stamp = contents.Stamp;
  stamp.HeaderBase = GetInt64LE(h + kBaseOffset);
  stamp.State = GetInt32LE(h + kStateOffset);
  stamp.Identity = GetUInt32LE(h + kIdentityOffset);
  stamp.PageSize = GetUInt32LE(h + kPageSizeOffset);
  stamp.FileSize = GetInt64LE(h + kFileSizeOffset);
  const uint32_t nonce = GetUInt32LE(h + kNonceOffset);
  // No record is larger than a page (at most 65535 bytes) or the header area.
  const uint32_t largest = std::max<uint32_t>(stamp.PageSize, 4096);
  // The scan stops at the first short read, rejected head or checksum mismatch. Earlier records
  // are kept, and a valid header with no records still returns contents.
  for (int64_t position = kHeaderSize;;) {
    uint8_t head[kRecordHead];
    if (file.Read(head, sizeof head, position) != static_cast<int64_t>(sizeof head)) break;
    TABSJournalRecord record;
    record.Offset = GetInt64LE(head);
    const uint32_t count = GetUInt32LE(head + 8);
    if (record.Offset < 0 || count == 0 || count > largest) break;
    record.Bytes.resize(count);
    if (file.Read(record.Bytes.data(), count, position + kRecordHead) != count) break;
    if (GetUInt32LE(head + 12) != recordCRC(nonce, head, record.Bytes.data(), count)) break;
    contents.Records.push_back(std::move(record));
    position += kRecordHead + count;
  }
  return contents;
}

bool TABSRollbackJournal::Clear(const AnsiString& JournalFileName) {
  TOSFile file;
  // Returns false when the file cannot be opened, for example when it is missing.
  if (!file.Open(JournalFileName, TOSAccess::ReadWrite, TOSShare::ShareReadWrite)) return false;
  const uint8_t zeros[kHeaderSize] = {};
  return file.Write(zeros, sizeof zeros, 0) && file.Flush();
}

}  // namespace zev
