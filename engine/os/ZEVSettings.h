/// \file
/// The settings the engine's components expose, in one header free of the engine's insides: how
/// the engine waits for its locks and for a file it opens again, the size of the page cache,
/// the encryption algorithm of a new file, and the lock budgets of cursors. Plain values whose
/// defaults are the engine's own (tests shorten the waits and make the sleeps instant).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/base/ZEVExport.h"
#include "engine/os/ZEVOSServices.h"

namespace zev {

class TABSDiskPageManager;
class TABSFreeSpaceManager;

using TABSSleepFunction = std::function<void(uint32_t Milliseconds)>;

/// The cipher algorithms of a database file, stored as one byte. Any other value means no
/// encryption.
enum TABSCryptoAlgorithm : uint8_t {
  craRijndael_128 = 0,
  craRijndael_256 = 1,
  craDES_Single = 2,
  craDES_Triple = 3,
  craBlowfish = 4,
  craTwofish_128 = 5,
  craTwofish_256 = 6,
  craSquare = 7,
};

/// How much a commit survives. Off: pages are written in place and nothing is flushed unless
/// the caller asks (a process killed or a power cut inside a commit may leave part of it, which
/// the repair saves what it can of). Normal: a rollback journal beside the file keeps the pages
/// a commit overwrites until the commit is on the disk, so a commit is all or nothing after a
/// kill or a power cut; the last commit before a power cut may be lost until the next flush.
/// Full: as Normal, and a commit that returned stays after a power cut.
enum class TABSDurability : uint8_t { Off, Normal, Full };

/// "off", "normal", "full" (any case); empty for another text.
ZEV_EXPORT std::optional<TABSDurability> DurabilityFromText(const std::string& Text);
ZEV_EXPORT const char* DurabilityText(TABSDurability Durability);

/// The lock waits of the engine: the database-header and object-identifier locks wait about 90
/// seconds, the tables lock about 4.
inline constexpr uint32_t kLockRetryDelayMs = 20;
inline constexpr int kDBHeaderLockAttempts = 4500;
inline constexpr int kObjectIDLockAttempts = 4500;
inline constexpr int kTablesLockAttempts = 200;
inline constexpr int kInternalFileLockAttempts = 4500;

/// A page read that meets another process's write of the page is read again, about 100 ms
/// in all, before its checksum failure is reported.
inline constexpr int kChecksumReadAttempts = 50;
inline constexpr uint32_t kChecksumRetryDelayMs = 2;

/// How the database file waits for a file that cannot be opened again at once.
struct ZEV_EXPORT TABSReopenSettings {
  int Attempts = 3;
  uint32_t DelayMs = 1000;  // between two attempts
  TABSSleepFunction SleepFunction = Sleep;
};

/// Makes the free-space manager of a page manager whose file was just created or opened (the
/// in-memory database header holds PageCountInExtent, LastUsedPageNo and TotalPageCount).
using TABSFreeSpaceManagerFactory =
    std::function<std::unique_ptr<TABSFreeSpaceManager>(TABSDiskPageManager& PageManager)>;

/// Pages worth of the available physical memory (bytes / 65536), at most the cache's maximum.
ZEV_EXPORT int32_t DefaultCacheCapacity();

struct ZEV_EXPORT TABSDiskPageManagerSettings {
  /// The retry rule of the database-header and object-identifier locks.
  int DBHeaderLockAttempts = kDBHeaderLockAttempts;
  int ObjectIDLockAttempts = kObjectIDLockAttempts;
  uint32_t LockRetryDelayMs = kLockRetryDelayMs;
  /// The waits for the lock of an internal file of locks (the session-slot file's, a table
  /// lock file's around releases), LockRetryDelayMs apart.
  int InternalFileLockAttempts = kInternalFileLockAttempts;
  /// Multi-user mode: reads of a page whose checksum fails, ChecksumRetryDelayMs apart, before
  /// 30446 is raised. Another process may be writing the page: a read that meets the write
  /// sees part of the old and part of the new bytes (a page lies across two system pages).
  int ChecksumReadAttempts = kChecksumReadAttempts;
  uint32_t ChecksumRetryDelayMs = kChecksumRetryDelayMs;
  /// Every wait of the engine's lock layers sleeps through this (tests make it instant).
  TABSSleepFunction SleepFunction = Sleep;
  TABSReopenSettings ReopenSettings;
  int32_t CacheCapacity = DefaultCacheCapacity();
  /// Empty: the file's own map (TABSDatabaseFreeSpaceManager of ZEVFreeSpaceManager.h).
  TABSFreeSpaceManagerFactory FreeSpaceManagerFactory;
  /// Called by the database object when a disconnecting session has rolled back and is about
  /// to give back its session slot (tests stop a process there). Empty: nothing.
  std::function<void()> BeforeSessionSlotRelease;
  /// The source of a repair: no page of the file is written. A session's changes stay in its
  /// change set (ApplyChanges keeps them), new pages are numbered after the file's end without
  /// the free-space map, and nothing is reclaimed at the first connection. Set by the repair
  /// for its own connections only.
  bool RepairSource = false;
  /// How a commit reaches the disk; see TABSDurability.
  TABSDurability Durability = TABSDurability::Normal;
};

/// How long cursors wait for their locks: tries and the delay between them, per operation.
struct ZEV_EXPORT TABSCursorLockBudgets {
  int OpenTries = 50, OpenDelayMs = 100;
  int ReadTries = 2250, ReadDelayMs = 40;
  int EditTries = 900, EditDelayMs = 100;
  int RecordTries = 15, RecordDelayMs = 100;
  int PostTries = 2250, PostDelayMs = 40;
  int DeleteTries = 900, DeleteDelayMs = 100;
  /// The shared table lock under which a browsed row is read again before its BLOB is opened.
  int BlobTries = 2250, BlobDelayMs = 40;
  /// The shared table lock under which a table component re-reads its rows after a key search
  /// or a range change (the rows are read without it when it is refused).
  int KeySearchTries = 900, KeySearchDelayMs = 100;
};

}  // namespace zev
