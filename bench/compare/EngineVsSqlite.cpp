// The engine beside its peers on the same workloads, in one run, on files in one folder: the
// seven-column company table with its primary index, through the engine's table components as
// an application uses them, through SQLite's prepared statements, and where they apply through
// SQLCipher (the encrypted workloads) and LMDB (look-ups and the scan; a key-value store that
// reads its mapped file in place, as near to the memory's speed as an embedded store gets).
//
// Every run of a workload on a store is a process of its own (this program started again with
// --store, or the sqlcipher_store helper beside it, which cannot share a program with SQLite),
// so that the peak resident set wait4 reports for it is that store's: it is reset once the
// untimed setup is done (Workloads.h), so it is the peak of the timed part, counting what the
// store held when the part began. Prints, per workload, rows per second (median of the runs;
// the stores take turns run by run) with the ratios of the engine to each peer and the peak
// memory of each store (the highest of the runs); the cost of encryption for the engine and
// for SQLite/SQLCipher; then the engine's own profile per workload, per row: pages a cursor
// kept from its last read and was given again without asking, pages asked for, found in the
// cache, read, checked against the file and written by the page manager, file system calls of
// the file layer (reads, writes, locks and unlocks, size queries) and bytes written. The
// profile is that of the median run's timed body, counted in the engine's store process and
// sent back on its result line. The shared-file workload writes from four child
// processes of its store process and has no profile line; its peak is that of the largest of
// them and their parent.
//
// The durable tables put workloads 1 and 2 on the disk as a power cut would find them: the
// engine with its rollback journal at durability normal and full (and off, for what the journal
// costs) beside SQLite in journal_mode DELETE and WAL at synchronous NORMAL and FULL, on
// --durable-rows rows (every commit waits for the disk, so fewer rows).
//
// Usage: engine_vs_sqlite [--rows N] [--durable-rows N] [--runs N] [--dir FOLDER]
// [--only DIGITS] (defaults: 100 000 rows, 2 000 durable rows, 5 runs, $TMPDIR or /tmp, every
// workload; --only 23 runs workloads 2 and 3, for a profiler; the encrypted ones go with 1, 3
// and 4, the durable ones with 1 and 2).
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/compare/Runner.h"
#include "bench/compare/StoreFiles.h"
#include "bench/compare/StoreProcess.h"
#include "bench/compare/Workloads.h"

namespace {

using compare::TSummary;

struct TSettings {
  int Rows = 100000;
  int DurableRows = 2000;
  int Runs = 5;
  std::string Dir;
  std::string Only;  // workload numbers to run ("23"), all when empty
};
TSettings Settings;

bool selected(int Workload) {
  return Settings.Only.empty() || Settings.Only.find(char('0' + Workload)) != std::string::npos;
}

void parseArguments(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  Settings.Dir = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rows")
      Settings.Rows = std::max(4, std::atoi(argv[i + 1]));
    else if (option == "--durable-rows")
      Settings.DurableRows = std::max(4, std::atoi(argv[i + 1]));
    else if (option == "--runs")
      Settings.Runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--dir")
      Settings.Dir = argv[i + 1];
    else if (option == "--only")
      Settings.Only = argv[i + 1];
    else
      throw std::runtime_error("unknown option " + option);
  }
  Settings.Dir += "/engine_vs_sqlite_" + std::to_string(getpid());
  std::filesystem::create_directories(Settings.Dir);
}

// --- The stores --------------------------------------------------------------------------------

enum TStoreIndex { kEngine, kSqlite, kLmdb, kEngineEncrypted, kSqlcipher, kStores };

std::vector<compare::TStore> stores(const std::string& Self, const std::string& Helper) {
  auto own = [&](const char* Name) {
    return std::vector<std::string>{Self, compare::kStoreOption, Name};
  };
  const std::string& dir = Settings.Dir;
  std::vector<compare::TStore> list(kStores);
  list[kEngine] = {"engine", own("engine"), dir + "/engine.db", {1, 2, 3, 4, 5, 6, 7}};
  list[kSqlite] = {"sqlite", own("sqlite"), dir + "/sqlite.db", {1, 2, 3, 4, 5, 6, 7}};
  list[kLmdb] = {"lmdb", own("lmdb"), dir + "/lmdb.db", {3, 4}};
  list[kEngineEncrypted] = {
      "engine encrypted", own("engine-encrypted"), dir + "/engine-encrypted.db", {1, 3, 4}};
  list[kSqlcipher] = {"sqlcipher", {Helper}, dir + "/sqlcipher.db", {1, 3, 4}};
  return list;
}

// The durable stores: the engine at each durability, SQLite in each journal mode at each level.
enum TDurableIndex {
  kEngineOff,
  kEngineNormal,
  kEngineFull,
  kSqliteDeleteNormal,
  kSqliteDeleteFull,
  kSqliteWalNormal,
  kSqliteWalFull,
  kDurableStores
};

std::vector<compare::TStore> durableStores(const std::string& Self) {
  const char* names[kDurableStores] = {
      "engine-durable-off",   "engine-durable-normal", "engine-durable-full",
      "sqlite-delete-normal", "sqlite-delete-full",    "sqlite-wal-normal",
      "sqlite-wal-full"};
  std::vector<compare::TStore> list;
  for (const char* name : names)
    list.push_back({name, {Self, compare::kStoreOption, name},
                    Settings.Dir + "/" + name + ".db", {1, 2}});
  return list;
}

// --- Printing ----------------------------------------------------------------------------------

using TResults = std::vector<std::map<int, TSummary>>;

const TSummary* find(const TResults& Results, int Store, int Workload) {
  const auto it = Results[Store].find(Workload);
  return it == Results[Store].end() ? nullptr : &it->second;
}

// Rows per second; "-" for a store that did not run the workload (or the idle line).
std::string rate(const TSummary* S) {
  char text[32];
  if (!S || S->Median.Rows == 0) return "-";
  std::snprintf(text, sizeof text, "%.0f", S->Median.RowsPerSecond);
  return text;
}

std::string ratio(const TSummary* Engine, const TSummary* Peer) {
  char text[32];
  if (!Engine || !Peer || Engine->Median.Rows == 0 || Peer->Median.RowsPerSecond <= 0) return "-";
  std::snprintf(text, sizeof text, "%.2f",
                Engine->Median.RowsPerSecond / Peer->Median.RowsPerSecond);
  return text;
}

std::string mebibytes(long KiB) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", KiB / 1024.0);
  return text;
}

// The peak in MiB, starred when it could not be reset after the setup.
std::string peak(const TSummary* S) {
  if (!S) return "-";
  return mebibytes(S->PeakKiB) + (S->PeakReset ? "" : "*");
}

// One line of a table: the workload; the rows per second of each store, the engine first, with
// the engine's ratio to each of the others after it; then their peaks.
void printRow(const std::string& Name, const std::vector<const TSummary*>& Stores) {
  std::printf("%-40s", Name.c_str());
  for (size_t s = 0; s < Stores.size(); ++s) {
    std::printf(" %10s", rate(Stores[s]).c_str());
    if (s > 0) std::printf(" %6s", ratio(Stores[0], Stores[s]).c_str());
  }
  std::printf(" |");
  for (const TSummary* store : Stores) std::printf(" %9s", peak(store).c_str());
  std::printf("\n");
}

void printHeader(const char* Title, const std::vector<const char*>& Stores) {
  const int rateWidth = static_cast<int>(11 + 18 * (Stores.size() - 1));
  std::printf("%-40s %-*s | %s\n", Title, rateWidth - 1, "rows per second (median of the runs)",
              "peak MiB (highest run)");
  std::printf("%-40s", "workload");
  for (size_t s = 0; s < Stores.size(); ++s) {
    std::printf(" %10s", Stores[s]);
    if (s > 0) std::printf(" %6s", "ratio");
  }
  std::printf(" |");
  for (const char* store : Stores) std::printf(" %9s", store);
  std::printf("\n");
}

void printProfileHeader() {
  std::printf("%-42s %7s %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s | %9s\n", "per row", "kept",
              "pg asks", "hits", "pg rd", "checks", "pg wr", "read", "write", "lock", "unlock",
              "size", "bytes wr");
}

void printProfile(const std::string& Name, const TSummary& S) {
  const double rows = S.Median.Rows > 0 ? static_cast<double>(S.Median.Rows) : 1.0;
  const compare::TIoCounters io = compare::engineCountersFrom(S.Median.Counters);
  const zev::TPageCounts& p = io.Pages;
  const zev::TOSCallCounts& c = io.Calls;
  using zev::TOSCall;
  std::printf("%-42s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %7.2f %7.2f | %9.0f\n",
              Name.c_str(), p.Kept / rows, p.Requests / rows, p.CacheHits / rows,
              (p.Reads + p.Rereads) / rows, p.StateChecks / rows, p.Writes / rows,
              c.Of(TOSCall::Read) / rows, c.Of(TOSCall::Write) / rows, c.Of(TOSCall::Lock) / rows,
              c.Of(TOSCall::Unlock) / rows, c.Of(TOSCall::GetSize) / rows, c.BytesWritten / rows);
}

bool anyPeakNotReset(const TResults& Results) {
  for (const auto& store : Results)
    for (const auto& [workload, summary] : store)
      if (!summary.PeakReset) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == compare::kStoreOption)
    return compare::runStoreProcess(argc, argv);
  try {
    parseArguments(argc, argv);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string helper = compare::executableFolder() + "/sqlcipher_store";
    if (access(helper.c_str(), X_OK) != 0)
      throw std::runtime_error(helper + " is missing: build the target sqlcipher_store");
    const std::vector<compare::TStore> list = stores(self, helper);

    std::printf("rows=%d runs=%d (median) folder=%s\n", Settings.Rows, Settings.Runs,
                Settings.Dir.c_str());
    std::printf(
        "engine: table components, single-user except workload 7 (multi-user); every "
        "post applied to the file; durability off (no journal; a transaction's commit flushes "
        "the file); encrypted: Rijndael 128 (AES-128) with a password\n");
    std::printf(
        "sqlite %s: journal_mode=OFF, synchronous=OFF, one transaction per statement "
        "unless stated, busy_timeout=60000 ms\n",
        sqlite3_libversion());
    std::printf(
        "%s",
        compare::runProcess({helper, "--describe", Settings.Dir + "/describe.db"}).Output.c_str());
    std::printf(
        "lmdb %d.%d.%d: one file, integer keys, values of length-prefixed fields, "
        "map size %zu MiB, no syncing; one read transaction for all the look-ups, a "
        "cursor for the scan\n",
        MDB_VERSION_MAJOR, MDB_VERSION_MINOR, MDB_VERSION_PATCH,
        compare::TLmdbFile::MapSize(Settings.Rows) >> 20);
    std::printf(
        "memory: every run is a process of its own; its peak resident set (wait4's "
        "ru_maxrss), reset once the untimed setup is done, so that of the timed part with "
        "what the store already held; the highest of the runs; line 0: the store's "
        "program opening nothing\n\n");

    std::vector<int> workloads;
    for (int w = 1; w <= 7; ++w)
      if (selected(w)) workloads.push_back(w);
    const TResults results = compare::runTakingTurns(list, workloads, Settings.Rows, Settings.Runs);
    std::vector<TSummary> idle(kStores);
    for (int s = 0; s < kStores; ++s)
      idle[s].PeakKiB = compare::runOnce(list[s], 0, Settings.Rows).PeakKiB;
    const bool encrypted = !results[kEngineEncrypted].empty();
    const char* idleName = "0 program alone";

    printHeader("plain files", {"engine", "sqlite", "lmdb"});
    printRow(idleName, {&idle[kEngine], &idle[kSqlite], &idle[kLmdb]});
    for (int w : workloads)
      printRow(compare::workloadName(w),
               {find(results, kEngine, w), find(results, kSqlite, w), find(results, kLmdb, w)});
    if (encrypted) {
      std::printf("\n");
      printHeader("encrypted files", {"engine", "sqlcipher"});
      printRow(std::string("8 encrypted: ") + idleName,
               {&idle[kEngineEncrypted], &idle[kSqlcipher]});
      for (const auto& [w, summary] : results[kEngineEncrypted])
        printRow(std::string("8 encrypted: ") + compare::workloadName(w),
                 {&summary, find(results, kSqlcipher, w)});
    }
    if (selected(1) || selected(2)) {
      std::vector<int> durable;
      for (int w : {1, 2})
        if (selected(w)) durable.push_back(w);
      const TResults d =
          compare::runTakingTurns(durableStores(self), durable, Settings.DurableRows, Settings.Runs);
      const auto row = [&](int Workload, std::initializer_list<int> Stores) {
        std::vector<const TSummary*> list;
        for (int s : Stores) list.push_back(find(d, s, Workload));
        printRow(compare::workloadName(Workload), list);
      };
      std::printf("\ndurable commits, %d rows (the engine with its rollback journal; SQLite's "
                  "journal_mode DELETE and WAL):\n",
                  Settings.DurableRows);
      printHeader("synchronous NORMAL", {"engine", "DELETE", "WAL"});
      for (int w : durable) row(w, {kEngineNormal, kSqliteDeleteNormal, kSqliteWalNormal});
      printHeader("synchronous FULL", {"engine", "DELETE", "WAL"});
      for (int w : durable) row(w, {kEngineFull, kSqliteDeleteFull, kSqliteWalFull});
      printHeader("the journal's cost", {"off", "normal", "full"});
      for (int w : durable) row(w, {kEngineOff, kEngineNormal, kEngineFull});
      std::printf("\nengine profile of the durable commits:\n");
      printProfileHeader();
      for (int s : {kEngineOff, kEngineNormal, kEngineFull})
        for (const auto& [w, summary] : d[s])
          printProfile(std::string(s == kEngineOff ? "off: " : s == kEngineNormal ? "normal: "
                                                                                   : "full: ") +
                           compare::workloadName(w),
                       summary);
      std::printf("\n");
    }
    if (anyPeakNotReset(results))
      std::printf("* the peak could not be reset after the setup: it counts the setup too\n");

    if (encrypted) {
      std::printf("\nencryption cost (rows per second encrypted / plain):\n");
      std::printf("%-42s %8s %18s\n", "workload", "engine", "sqlcipher/sqlite");
      for (const auto& [w, summary] : results[kEngineEncrypted])
        std::printf("%-42s %8s %18s\n", compare::workloadName(w),
                    ratio(&summary, find(results, kEngine, w)).c_str(),
                    ratio(find(results, kSqlcipher, w), find(results, kSqlite, w)).c_str());
    }

    std::printf(
        "\nengine profile per workload: page manager (kept by a cursor, asked, cache hits, "
        "read from the file, state checks, written) | file system calls | bytes written:\n");
    printProfileHeader();
    for (const auto& [w, summary] : results[kEngine])
      if (w != 7) printProfile(compare::workloadName(w), summary);
    for (const auto& [w, summary] : results[kEngineEncrypted])
      printProfile(std::string("8 encrypted: ") + compare::workloadName(w), summary);
    std::filesystem::remove_all(Settings.Dir);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_vs_sqlite: %s\n", error.what());
    return 1;
  }
  return 0;
}
