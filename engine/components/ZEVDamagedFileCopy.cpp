// The copy of a damaged database file kept before a repair.
#include "engine/components/ZEVDamagedFileCopy.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/os/ZEVOSFile.h"

namespace zev {

namespace {

// Names tried before giving up: more copies of one file within one second than anybody makes.
constexpr int kMaxAttempts = 1000;

TABSDamagedCopyClock gClock;

std::time_t now() { return gClock ? gClock() : std::time(nullptr); }

[[noreturn]] void refuseCopy(const AnsiString& FileName, int Error) {
  errors::Raise(errors::kCannotKeepDamagedCopy, {FileName, OSErrorMessage(Error)});
}

}  // namespace

void SetDamagedCopyClock(TABSDamagedCopyClock Clock) { gClock = std::move(Clock); }

AnsiString DamagedCopyName(const AnsiString& FileName, std::time_t Time, int Attempt) {
  std::tm local{};
  localtime_r(&Time, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  AnsiString name = FileName + ".damaged-" + stamp;
  if (Attempt > 1) name += "-" + std::to_string(Attempt);
  return name;
}

// The time is read once: the suffixes count the copies of one second, not of the next.
AnsiString KeepDamagedCopy(const AnsiString& FileName) {
  const std::time_t time = now();
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    const AnsiString name = DamagedCopyName(FileName, time, attempt);
    if (CopyToNewFile(FileName, name)) return name;
    if (LastOSError().Code != EEXIST) refuseCopy(FileName, LastOSError().Code);
  }
  refuseCopy(FileName, EEXIST);
}

}  // namespace zev
