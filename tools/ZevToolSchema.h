// The database tool's commands on a table's structure: its indexes added and dropped, and its
// schema printed. Each opens FILE for the command alone (with the tool's password rule), writes
// one line on Out and answers 0; a TABLE that does not exist is wrong usage (TUsageError),
// engine errors (an index name in use, a field that is not in the table, rows that share the
// key of a unique index, the table open elsewhere) pass through.
#pragma once

#include <ostream>
#include <string>

#include "tools/ZevToolCommands.h"

namespace zevtool {

struct TIndexSwitches {
  bool Unique = false;
  bool Primary = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// add-index FILE TABLE INDEX FIELDS: FIELDS separated by ';' or ','. Prints
// "index INDEX added to TABLE".
int AddIndexCommand(const std::string& FileName, const std::string& TableName,
                    const std::string& IndexName, const std::string& Fields,
                    const TIndexSwitches& Index, const TToolOptions& Options, std::ostream& Out);
// drop-index FILE TABLE INDEX. Prints "index INDEX dropped from TABLE".
int DropIndexCommand(const std::string& FileName, const std::string& TableName,
                     const std::string& IndexName, const TToolOptions& Options, std::ostream& Out);
// schema FILE TABLE: one line per field ("field NAME TYPE" with "(SIZE)" for sized types),
// per index ("index NAME (COLUMN [desc] [nocase], ...)" then "primary", "unique") and per
// constraint ("constraint NAME KIND (COLUMNS)", KIND one of "primary key", "unique",
// "not null", "check"; "index NAME" for a key constraint; NAME "-" when it has none).
int SchemaCommand(const std::string& FileName, const std::string& TableName,
                  const TToolOptions& Options, std::ostream& Out);

}  // namespace zevtool
