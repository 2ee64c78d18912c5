// Opens a database file made of the input and reads all of it through the components (the
// walk of SampleDatabase.h: every table in physical and in index order, every field of every
// row, every BLOB). A file that refuses the empty password is tried again with the password of
// the encrypted seed, so that mutations of that seed get past the password check. The file is
// opened read-only and exclusively: whatever the input, the target must end with an engine
// error or a clean walk, never a crash, a leak or an access outside memory the engine owns.
// ZEV_FUZZ_TRACE=1 prints what each step ended with, for looking at one input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/SampleDatabase.h"

using namespace zev;

namespace {

void trace(const char* Step, const std::string& What) {
  static const bool enabled = std::getenv("ZEV_FUZZ_TRACE") != nullptr;
  if (enabled) std::fprintf(stderr, "fuzz_database_file: %s: %s\n", Step, What.c_str());
}

// Opens the file with Password and walks it; false when the open itself failed.
bool openAndWalk(const std::string& Path, const AnsiString& Password) {
  TABSDatabase database(nullptr);
  database.SetDatabaseName(sampledb::kDatabaseName);
  database.SetDatabaseFileName(Path);
  database.SetPassword(Password);
  database.SetSilentMode(true);
  database.SetReadOnly(true);
  database.SetExclusive(true);
  database.SetMultiUser(false);
  database.PageManagerSettings = fuzzsupport::InstantPageManagerSettings();
  database.LockBudgets = fuzzsupport::InstantLockBudgets();
  try {
    database.Open();
  } catch (const std::exception& E) {
    trace("open", E.what());
    return false;
  }
  try {
    sampledb::ReadAllTables(database, [](const AnsiString& Table, const std::exception& E) {
      trace(Table.c_str(), E.what());
    });
  } catch (const std::exception& E) {
    trace("table list", E.what());
  }
  try {
    database.Close();
  } catch (const std::exception& E) {
    trace("close", E.what());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = fuzzsupport::WriteScratchFile("fuzz.abs", Data, Size);
  if (!openAndWalk(path, "")) openAndWalk(path, fuzzseeds::kPassword);
  return 0;
}
