// The database and table the tool's commands work on: a database component opened on a file
// for one command, and a table component on one of its tables, each closed on destruction
// (a failed close is swallowed: the command's own error matters more). The commands that read
// the engine's insides (the table list, the check, the schema) work on a connection of the
// tool's own to the same file, opened as the component's on first use and closed before it.
//
// Errors: TUsageError for a file that cannot be read and a table that does not exist; the
// engine's errors pass through.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "tools/ZevToolCommands.h"

namespace zevtool {

// The name the tool's database component is registered under in the default session.
constexpr const char* kToolDatabaseName = "ZevTool";

inline void requireReadableFile(const std::string& FileName) {
  if (access(FileName.c_str(), R_OK) != 0 || std::filesystem::is_directory(FileName)) {
    throw TUsageError("cannot read file '" + FileName + "'");
  }
}

// A database component opened on a file for one command, closed on destruction.
class TToolDatabase {
 public:
  TToolDatabase(const std::string& FileName, const std::string& Password, bool ReadOnly,
                bool MultiUser) {
    requireReadableFile(FileName);
    FDatabase.SetDatabaseName(kToolDatabaseName);
    FDatabase.SetDatabaseFileName(FileName);
    FDatabase.SetPassword(Password);
    FDatabase.SetSilentMode(true);  // a wrong password fails instead of asking
    FDatabase.SetReadOnly(ReadOnly);
    FDatabase.SetMultiUser(MultiUser);
    FDatabase.Open();
  }
  ~TToolDatabase() {
    try {
      FDatabase.Close();
    } catch (...) {  // a failed close must not hide the command's own error
    }
  }
  TToolDatabase(const TToolDatabase&) = delete;
  TToolDatabase& operator=(const TToolDatabase&) = delete;

  zev::TABSDatabase& Database() { return FDatabase; }
  // The component's own connection: a second one to a single-user file is refused.
  zev::TABSLocalSession& Connection() { return *FDatabase.Handle(); }

 private:
  zev::TABSDatabase FDatabase{nullptr};
};

inline void requireTable(TToolDatabase& Database, const std::string& TableName) {
  if (!Database.Database().TableExists(TableName)) {
    throw TUsageError("table '" + TableName + "' does not exist");
  }
}

// A table component open on one table of the tool's database, closed on destruction.
class TToolTable {
 public:
  TToolTable(TToolDatabase& Database, const std::string& TableName) {
    requireTable(Database, TableName);
    FTable.SetDatabaseName(kToolDatabaseName);
    FTable.SetTableName(TableName);
  }
  ~TToolTable() {
    try {
      FTable.Close();
    } catch (...) {  // the command's own error matters more
    }
  }
  TToolTable(const TToolTable&) = delete;
  TToolTable& operator=(const TToolTable&) = delete;

  zev::TABSTable& Table() { return FTable; }

 private:
  zev::TABSTable FTable{nullptr};
};

}  // namespace zevtool
