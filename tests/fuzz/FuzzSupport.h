// Shared pieces of the fuzz targets: a private scratch folder per fuzzing process, where an
// input is written as a file for the readers that only take file names, and the engine
// settings that make a fuzzed open give up at once instead of waiting for locks.
//
// Ownership: the scratch folder belongs to the process and is removed when it ends.
// Errors: a scratch file that cannot be written aborts the process (a broken fuzzing set-up,
// not a finding).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/cursors/ZEVLocalSession.h"
#include "engine/pagecache/ZEVDiskPageManager.h"

namespace fuzzsupport {

class TScratchDir {
 public:
  TScratchDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    FPath = (base / ("zev-fuzz-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(FPath);
  }
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  std::string File(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

inline TScratchDir& Scratch() {
  static TScratchDir dir;
  return dir;
}

// Writes Size bytes at Data to the scratch file Name and answers its path.
inline std::string WriteScratchFile(const std::string& Name, const uint8_t* Data, size_t Size) {
  const std::string path = Scratch().File(Name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

// Lock waits that end at once: a damaged file must fail, not make the target sleep.
inline zev::TABSDiskPageManagerSettings InstantPageManagerSettings() {
  zev::TABSDiskPageManagerSettings settings;
  settings.DBHeaderLockAttempts = 2;
  settings.ObjectIDLockAttempts = 2;
  settings.InternalFileLockAttempts = 3;
  settings.SleepFunction = [](uint32_t) {};
  settings.CacheCapacity = 64;
  return settings;
}

inline zev::TABSCursorLockBudgets InstantLockBudgets() {
  zev::TABSCursorLockBudgets budgets;
  budgets.OpenTries = budgets.ReadTries = budgets.EditTries = budgets.PostTries =
      budgets.DeleteTries = budgets.RecordTries = budgets.BlobTries = 1;
  budgets.OpenDelayMs = budgets.ReadDelayMs = budgets.EditDelayMs = budgets.PostDelayMs =
      budgets.DeleteDelayMs = budgets.RecordDelayMs = budgets.BlobDelayMs = 0;
  return budgets;
}

}  // namespace fuzzsupport
