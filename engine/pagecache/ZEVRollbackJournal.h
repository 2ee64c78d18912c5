// TABSRollbackJournal: the file "<database>-journal" beside a database file, which keeps what
// a commit is about to overwrite until the commit is on the disk.
//
// Before a commit writes a page or the header in place, the bytes there go to the journal with
// a stamp of the file (its commit counter and identity), and the journal is flushed. A journal
// left valid by a writer that died, or by a power cut, is "hot" when its stamp says that the
// file has not reached the end of the commit; the next connection that holds the
// database-header lock then writes the kept bytes back (TABSDiskPageManager does). The database
// file's own format does not change: a program that knows nothing of the journal opens the file
// as before.
//
// Layout (little-endian):
//   header, 512 bytes:  0 "ZEV0LUTEJOURNAL1"  16 version (uint32, 1)  20 nonce (uint32)
//                       24 header base (int64)  32 State before the commit (int32)
//                       36 identity (uint32)  40 page size (uint32)  44 zero
//                       48 file size before the commit (int64)  56 CRC-32 of bytes 0..55
//                       60 zeros; all zeros once the commit is over
//   records, from 512:  offset (int64), count (uint32), CRC-32 of the nonce (4 bytes), the
//                       offset, the count and the bytes (uint32), then the count bytes.
// The checksums are the standard CRC-32 (as zlib's crc32 computes it).
// A record whose checksum fails ends the journal: what follows is a torn write or left over
// from an earlier, longer journal (another nonce).
//
// Ownership: owns its file handle, opened by the first Write and kept until Close. Locking:
// none of its own; the caller holds the database-header lock around every call that writes.
// Errors: EABSException 30460 (kJournalWriteFailed) for a failed open, write or flush; Read
// never raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/os/ZEVOSFile.h"

namespace zev {

AnsiString JournalFileName(const AnsiString& DatabaseFileName);

struct TABSJournalStamp {
  int64_t HeaderBase = 0;
  int32_t State = 0;      // the header's commit counter when the journal was written
  uint32_t Identity = 0;  // JournalIdentity of the file
  uint32_t PageSize = 0;
  int64_t FileSize = 0;   // the database file's size when the journal was written
};

// The identity of a database file for its journal: the CRC-32 of the header fields that no
// commit changes (signature to pages per extent) and of the crypto header, whose control
// block is random for every encrypted file.
uint32_t JournalIdentity(const uint8_t* DBHeaderFixedFields, size_t FixedCount,
                         const uint8_t* CryptoHeader, size_t CryptoCount);

// Whether a valid journal of stamp Stamp must be rolled back on a file whose header now shows
// State and WriteChangesState, identity Identity. The commit's writer writes the header's new
// State only after the commit's pages are on the disk, so a header at Stamp.State + 1 (at rest)
// is a commit that ended. A header one behind the stamp with its mark of a commit in progress
// is a commit whose last header write a power cut lost, followed by the journal of the next:
// that journal's image of the header is the ended commit's.
bool JournalIsHot(const TABSJournalStamp& Stamp, uint32_t Identity, int32_t State,
                  uint8_t WriteChangesState);

struct TABSJournalRecord {
  int64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

struct TABSJournalContents {
  TABSJournalStamp Stamp;
  std::vector<TABSJournalRecord> Records;  // in the order written
};

class TABSRollbackJournal {
 public:
  static constexpr size_t kHeaderSize = 512;

  explicit TABSRollbackJournal(const AnsiString& DatabaseFileName);
  TABSRollbackJournal(const TABSRollbackJournal&) = delete;
  TABSRollbackJournal& operator=(const TABSRollbackJournal&) = delete;

  const AnsiString& FileName() const { return FFileName; }

  // Starts the journal of one commit in memory: nothing is written yet.
  void Begin(const TABSJournalStamp& Stamp);
  // Keeps the Count bytes at Offset of the database file, read before the commit writes there.
  void Add(int64_t Offset, const void* Bytes, size_t Count);
  // Writes the header and every record added, then flushes the journal. Opens the file, or
  // creates it and flushes its folder, the first time.
  void Write();
  // After Write: one more record, flushed before this returns.
  void Append(int64_t Offset, const void* Bytes, size_t Count);
  // Whether a record holds every byte of Offset .. Offset + Count - 1.
  bool Covers(int64_t Offset, int64_t Count) const;
  bool Active() const { return FActive; }
  // Ends the commit's journal: the header becomes zeros, flushed when Flush is set.
  void Invalidate(bool Flush);
  void Close();

  // The valid content of a journal file; nothing when it is missing, unreadable, cleared or
  // not a journal.
  static std::optional<TABSJournalContents> Read(const AnsiString& JournalFileName);
  // Zeroes the header of a journal file and flushes it; false when that fails.
  static bool Clear(const AnsiString& JournalFileName);

 private:
  [[noreturn]] void fail() const;
  void open();
  void appendRecord(int64_t Offset, const void* Bytes, size_t Count);

  AnsiString FFileName;
  TOSFile FFile;
  std::vector<uint8_t> FBuffer;  // the header and records of the commit, until written
  std::map<int64_t, int64_t> FCovered;  // first byte -> one past the last, of every record
  uint32_t FNonce = 0;
  int64_t FEnd = 0;  // the journal's length once written
  bool FActive = false;
};

}  // namespace zev
