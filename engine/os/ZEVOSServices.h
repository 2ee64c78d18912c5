/// \file
/// The operating-system services the engine uses besides files: memory size, sleeping and the
/// tick count, the runtime's pseudo-random generator, critical sections, temporary files and
/// GUIDs.
///
/// Nothing here owns anything beyond the call, except the generator's seed, one per process,
/// which is updated atomically: every function is thread-safe. Nothing raises; CreateTempFile
/// answers an empty name on failure and sets LastOSError() (see ZEVOSFile.h).
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExport.h"

namespace zev {

/// The physical memory that can be given to new work without swapping, in bytes: MemAvailable
/// of /proc/meminfo, or free plus buffer memory when the kernel does not report it.
ZEV_EXPORT uint64_t GetAvailablePhysicalMemory();

ZEV_EXPORT void Sleep(uint32_t Milliseconds);

/// Milliseconds of a monotonic clock, wrapping after about 49.7 days; only differences count.
ZEV_EXPORT uint32_t GetTickCount();

/// The Pascal runtime's generator: a 32-bit linear congruence, RandSeed := RandSeed *
/// 134775813 + 1, stepped before each draw. The seed is 0 at start-up, as in that runtime.
ZEV_EXPORT void Randomize();  // seeds from the clock and the process number
/// Randomize, unless this process (not a parent it was forked from) seeded already, by either
/// call or by SetRandSeed. The database object calls it before the process draws its first page
/// stamp or lock back-off: processes started together must not draw the same values.
ZEV_EXPORT void RandomizeOncePerProcess();
ZEV_EXPORT void SetRandSeed(int32_t Seed);
ZEV_EXPORT int32_t GetRandSeed();
/// 0 <= result < Range: the high half of the new seed times Range. Requires: Range > 0 (a
/// smaller Range answers 0, still stepping the generator).
ZEV_EXPORT int32_t Random(int32_t Range);
/// 0 <= result < 1: the new seed divided by 2^32.
ZEV_EXPORT double Random();

/// Re-entrant within a thread; taken with std::lock_guard.
using TCriticalSection = std::recursive_mutex;

// The temporary folder and the temporary files are named in the system's bytes, as every file
// name of the OS layer (see ZEVOSFile.h): TMPDIR, Directory and Prefix are used as they are.

/// TMPDIR, or /tmp when it is not set, always ending in '/'.
ZEV_EXPORT AnsiString GetTempDirectory();
/// Creates a new empty file named Prefix, six unique characters and ".tmp" in Directory (the
/// temporary directory when empty) and answers its full name; the caller removes it.
ZEV_EXPORT AnsiString CreateTempFile(const AnsiString& Directory = AnsiString(),
                          const AnsiString& Prefix = "ZEV");

/// A new random (version 4) GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
ZEV_EXPORT AnsiString CreateGuidText();

}  // namespace zev
