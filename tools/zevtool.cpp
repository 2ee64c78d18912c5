// zevtool: the command-line database tool. Parses the command line, runs one command of
// ZevToolCommands.h and turns its outcome into the exit code: 0 success, 1 an operational
// failure (an engine error, a check that found damage, a table, field or row that blob-get or
// blob-put does not find), 2 wrong usage (unknown command or option, missing argument,
// unreadable file). Errors are one line on stderr.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVExcept.h"
#include "tools/ZevToolCommands.h"
#include "tools/ZevToolMaintenance.h"
#include "tools/ZevToolSchema.h"

namespace {

using zevtool::TToolOptions;
using zevtool::TUsageError;

// main maps outcomes to these codes: usage errors to 2, engine and other standard exceptions to 1.
constexpr int kExitOK = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed by help. Each option named here is accepted only if it also appears in that command's
// Flags in commands().
const char* const kUsage =
    "usage: zevtool COMMAND ARGUMENTS [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  create FILE [--password P] [--page-size N] [--slots N]\n"
    "      a new empty database (unencrypted unless --password; page size 4096, 500 slots)\n"
    "  create-reference FILE\n"
    "      the reference database with the tables ENTREPRISE, MATIERE and UNITE\n"
    "  load FILE TABLE CSV [--password P]\n"
    "      appends the rows of a CSV file whose header line names the columns\n"
    "  tables FILE [--password P]\n"
    "      the table names, one per line\n"
    "  dump FILE TABLE [--password P]\n"
    "      the rows as UTF-8 CSV with a header line, in idxPrimaryKey order\n"
    "  header FILE [--password P]\n"
    "      the database header, the crypto header and the page counts\n"
    "  check FILE [--password P]\n"
    "      verifies the free-space map, the record page indexes, the indexes (their rows\n"
    "      in the order of their full key values) and the BLOB\n"
    "      values (each must read back; each BLOB page in use is reached by one value),\n"
    "      the session-slot file and the header's mark of an interrupted commit; pages\n"
    "      left taken by a writer that ended are warnings, not damage\n"
    "  compact FILE [--password P]\n"
    "      copies the database into a new file without its free pages and puts it in place\n"
    "  repair FILE [--password P]\n"
    "      keeps a copy of FILE as FILE.damaged-YYYYMMDD-HHMMSS, then copies the database\n"
    "      table by table in repair mode (damaged parts are logged and skipped) and puts the\n"
    "      copy in place; prints where the damaged file was kept, the progress and the log\n"
    "  blob-get FILE TABLE FIELD ROW OUT [--password P]\n"
    "      writes the value of a BLOB field of one row to the file OUT (empty for NULL)\n"
    "  blob-put FILE TABLE FIELD ROW IN [--password P]\n"
    "      stores the bytes of the file IN as the value of a BLOB field of one row\n"
    "      (an empty file makes it NULL)\n"
    "  add-index FILE TABLE INDEX FIELDS [--unique] [--primary] [--descending]\n"
    "            [--case-insensitive] [--password P]\n"
    "      a new index over the fields (separated by ';' or ','), built over the rows\n"
    "  drop-index FILE TABLE INDEX [--password P]\n"
    "      drops the index (and the key constraint that goes with it)\n"
    "  schema FILE TABLE [--password P]\n"
    "      the table's fields, indexes and constraints, one per line\n"
    "  help, --help\n"
    "      this text\n"
    "\n"
    "ROW is the row's idxPrimaryKey value, or its physical row number from 1 when the\n"
    "table has no idxPrimaryKey. dump shows a BLOB value as its length in bytes.\n"
    "Without --password a database is opened with the application's password; an\n"
    "unencrypted database opens with any password.\n"
    "exit codes: 0 success, 1 failure (engine error, damage found, no such table, field\n"
    "or row for blob-get and blob-put), 2 wrong usage\n";

// Positional keeps the non-option arguments in the order given. Index is set only by the add-index
// switches, since only that command lists them in its Flags.
struct TParsedArgs {
  std::vector<std::string> Positional;
  TToolOptions Options;
  zevtool::TIndexSwitches Index;
};

struct TCommand {
  const char* Name;
  // Their count is exact: parseArguments rejects both fewer and more positional arguments. The
  // names appear in the "missing argument" message.
  std::vector<const char*> Arguments;  // names of the positional arguments
  std::vector<std::string> Flags;      // the options it accepts
  std::function<int(const TParsedArgs&)> Run;
};

// std::stol skips leading whitespace and reports through Used how many characters it consumed. An
// invalid or out-of-range text throws, and Used set to 0 then fails the check below. Trailing
// characters are rejected: "12k" stops with Used 2 against a size of 3. The range is inclusive, so
// "--page-size 100" fails with "needs a whole number from 512 to 65535, not '100'", and "-5"
// parses but is below Min.
int parseCount(const std::string& Option, const std::string& Text, int Min, int Max) {
  size_t Used = 0;
  long Value = 0;
  try {
    Value = std::stol(Text, &Used);
  } catch (const std::exception&) {
    Used = 0;
  }
  if (Used != Text.size() || Text.empty() || Value < Min || Value > Max) {
    throw TUsageError(Option + " needs a whole number from " + std::to_string(Min) + " to " +
                      std::to_string(Max) + ", not '" + Text + "'");
  }
  // The value fits in an int because it lies between Min and Max, which are ints.
  return static_cast<int>(Value);
}

// The options that take no value: those of add-index.
bool* indexSwitch(zevtool::TIndexSwitches& Index, const std::string& Arg) {
  // Returns the flag to set, or nullptr for an option that takes a value.
  if (Arg == "--unique") return &Index.Unique;
  if (Arg == "--primary") return &Index.Primary;
  if (Arg == "--descending") return &Index.Descending;
  if (Arg == "--case-insensitive") return &Index.CaseInsensitive;
  return nullptr;
}

TParsedArgs parseArguments(const TCommand& Command, const std::vector<std::string>& Args) {
  TParsedArgs Parsed;
  // The application's password is set before parsing so that it applies when no --password is
  // given; a later --password replaces it.
  Parsed.Options.Password = zevtool::kDataModulePassword;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& Arg = Args[i];
    // Anything not starting with "--" is positional, including "-" and "-x". An argument taken as
    // an option's value below is never tested here, so "--password --unique" uses "--unique" as
    // the password.
    if (Arg.size() < 2 || Arg.compare(0, 2, "--") != 0) {
      Parsed.Positional.push_back(Arg);
      continue;
    }
    bool Accepted = false;
    for (const std::string& Flag : Command.Flags) Accepted = Accepted || Flag == Arg;
    // An option is checked against the command's own Flags first, so the add-index switches are
    // rejected for every other command.
    if (!Accepted) throw TUsageError("unknown option '" + Arg + "' for " + Command.Name);
    if (bool* Switch = indexSwitch(Parsed.Index, Arg)) {
      *Switch = true;
      continue;
    }
    // An option that needs a value fails when it is the last argument.
    if (i + 1 >= Args.size()) throw TUsageError("option " + Arg + " needs a value");
    const std::string& Value = Args[++i];
    // A repeated option keeps its last value. An option in Flags that is neither a switch nor
    // handled here still consumes the next argument.
    if (Arg == "--password") {
      Parsed.Options.Password = zev::AnsiFromUtf8(Value);
      Parsed.Options.PasswordGiven = true;
    } else if (Arg == "--page-size") {
      Parsed.Options.PageSize = parseCount(Arg, Value, 512, 65535);
    } else if (Arg == "--slots") {
      Parsed.Options.Slots = parseCount(Arg, Value, 1, 100000);
    }
  }
  // The first missing argument is named; for example, "dump FILE" gives "dump: missing argument
  // TABLE".
  if (Parsed.Positional.size() < Command.Arguments.size()) {
    throw TUsageError(std::string(Command.Name) + ": missing argument " +
                      Command.Arguments[Parsed.Positional.size()]);
  }
  // Only the first surplus argument is quoted in the message.
  if (Parsed.Positional.size() > Command.Arguments.size()) {
    throw TUsageError(std::string(Command.Name) + ": unexpected argument '" +
                      Parsed.Positional[Command.Arguments.size()] + "'");
  }
  return Parsed;
}

const std::vector<TCommand>& commands() {
  using namespace zevtool;
  // Built once, on the first call. Each Run lambda can index Positional directly because
  // parseArguments has already ensured exactly as many entries as Arguments has.
  static const std::vector<TCommand> kCommands = {
      {"create",
       {"FILE"},
       {"--password", "--page-size", "--slots"},
       [](const TParsedArgs& A) { return CreateCommand(A.Positional[0], A.Options, std::cout); }},
      {"create-reference",
       {"FILE"},
       {},
       [](const TParsedArgs& A) { return CreateReferenceCommand(A.Positional[0], std::cout); }},
      {"load",
       {"FILE", "TABLE", "CSV"},
       {"--password"},
       [](const TParsedArgs& A) {
         return LoadCommand(A.Positional[0], A.Positional[1], A.Positional[2], A.Options,
                            std::cout);
       }},
      {"tables",
       {"FILE"},
       {"--password"},
       [](const TParsedArgs& A) { return TablesCommand(A.Positional[0], A.Options, std::cout); }},
      {"dump",
       {"FILE", "TABLE"},
       {"--password"},
       [](const TParsedArgs& A) {
         return DumpCommand(A.Positional[0], A.Positional[1], A.Options, std::cout);
       }},
      {"header",
       {"FILE"},
       {"--password"},
       [](const TParsedArgs& A) { return HeaderCommand(A.Positional[0], A.Options, std::cout); }},
      {"check",
       {"FILE"},
       {"--password"},
       [](const TParsedArgs& A) { return CheckCommand(A.Positional[0], A.Options, std::cout); }},
      {"compact",
       {"FILE"},
       {"--password"},
       [](const TParsedArgs& A) { return CompactCommand(A.Positional[0], A.Options, std::cout); }},
      {"repair",
       {"FILE"},
       {"--password"},
       [](const TParsedArgs& A) { return RepairCommand(A.Positional[0], A.Options, std::cout); }},
      {"blob-get",
       {"FILE", "TABLE", "FIELD", "ROW", "OUT"},
       {"--password"},
       [](const TParsedArgs& A) {
         // P is an alias so the five positional arguments can be passed briefly.
         const std::vector<std::string>& P = A.Positional;
         return BlobGetCommand(P[0], P[1], P[2], P[3], P[4], A.Options, std::cout);
       }},
      {"blob-put",
       {"FILE", "TABLE", "FIELD", "ROW", "IN"},
       {"--password"},
       [](const TParsedArgs& A) {
         const std::vector<std::string>& P = A.Positional;
         return BlobPutCommand(P[0], P[1], P[2], P[3], P[4], A.Options, std::cout);
       }},
      {"add-index",
       {"FILE", "TABLE", "INDEX", "FIELDS"},
       {"--password", "--unique", "--primary", "--descending", "--case-insensitive"},
       [](const TParsedArgs& A) {
         const std::vector<std::string>& P = A.Positional;
         return AddIndexCommand(P[0], P[1], P[2], P[3], A.Index, A.Options, std::cout);
       }},
      {"drop-index",
       {"FILE", "TABLE", "INDEX"},
       {"--password"},
       [](const TParsedArgs& A) {
         const std::vector<std::string>& P = A.Positional;
         return DropIndexCommand(P[0], P[1], P[2], A.Options, std::cout);
       }},
      {"schema",
       {"FILE", "TABLE"},
       {"--password"},
       [](const TParsedArgs& A) {
         return SchemaCommand(A.Positional[0], A.Positional[1], A.Options, std::cout);
       }},
  };
  return kCommands;
}

int run(const std::vector<std::string>& Args) {
  // An empty argument list is a usage error, so it exits with 2.
  if (Args.empty()) throw TUsageError("missing command (zevtool --help lists them)");
  const std::string& Name = Args[0];
  // Help is handled before the command table is searched, so help is not a TCommand. Any further
  // arguments are ignored, and "-h" works here although kUsage does not list it.
  if (Name == "help" || Name == "--help" || Name == "-h") {
    std::cout << kUsage;
    return kExitOK;
  }
  for (const TCommand& Command : commands()) {
    if (Name == Command.Name) {
      const TParsedArgs Parsed =
          parseArguments(Command, std::vector<std::string>(Args.begin() + 1, Args.end()));
      return Command.Run(Parsed);
    }
  }
  throw TUsageError("unknown command '" + Name + "' (zevtool --help lists the commands)");
}

// Messages may quote bytes of a damaged file: control characters would break the one line.
std::string oneLine(std::string Text) {
  // Bytes below 0x20, such as newline, tab and carriage return, become spaces. The cast keeps
  // bytes from 0x80 up, so UTF-8 text survives, and 0x7F is kept as well.
  for (char& C : Text) {
    if (static_cast<unsigned char>(C) < 0x20) C = ' ';
  }
  return Text;
}

void reportError(const std::string& Message) {
  std::cerr << "zevtool: " << oneLine(Message) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's own name, is dropped so that Args[0] is the command.
  std::vector<std::string> Args(argv + 1, argv + argc);
  try {
    const int Code = run(Args);
    // Standard output is flushed before the exit code is returned, on the success path only.
    std::cout.flush();
    return Code;
  } catch (const TUsageError& E) {
    reportError(E.what());
    return kExitUsage;
  } catch (const zev::Exception& E) {
    // Engine messages are Ansi strings, so they are converted to UTF-8 before printing.
    reportError(zev::Utf8FromAnsi(E.Message()));
    return kExitFailure;
  } catch (const std::exception& E) {
    // Any other standard exception counts as an operational failure; an exception of a type not
    // derived from std::exception leaves main uncaught.
    reportError(E.what());
    return kExitFailure;
  }
}
