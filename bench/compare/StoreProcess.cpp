/*
 * Runs one workload on one store and prints its result line. Option pairs pick the store, and each
 * branch builds an opener for its store type. Workload 7 goes through sharedFileInserts and all
 * others through runWorkload. The engine stores pass readEngineCounters, so their result carries
 * the page and OS-call counts the timed body caused, taken as differences around the body.
 * engineCountersFrom turns such a flat list back into named counts, so both functions depend on
 * one fixed order. Any exception becomes one line on standard error and exit code 1.
 */
#include "bench/compare/StoreProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/compare/SqlFile.h"
#include "bench/compare/StoreFiles.h"
#include "bench/compare/Workloads.h"

namespace compare {

// The list holds seven page counts, then one count per OS call kind, then bytes read and bytes
// written; engineCountersFrom reads it back in this same order, so the two must change together.
std::vector<uint64_t> readEngineCounters() {
  const zev::TPageCounts p = zev::TPageCounters::Snapshot();
  const zev::TOSCallCounts c = zev::OSCallCounts();
  std::vector<uint64_t> counters{p.Requests, p.CacheHits, p.Reads, p.StateChecks, p.Rereads,
                                 p.Writes,   p.Kept};
  counters.insert(counters.end(), c.Calls.begin(), c.Calls.end());
  counters.push_back(c.BytesRead);
  counters.push_back(c.BytesWritten);
  return counters;
}

TIoCounters engineCountersFrom(const std::vector<uint64_t>& Counters) {
  TIoCounters io;
  // A list of any other length, such as the empty one a store without counters answers, returns io
  // as default-constructed, without reading any element.
  if (Counters.size() != 7 + zev::kOSCallKinds + 2) return io;
  size_t i = 0;
  // The seven page fields are filled in the order readEngineCounters pushed them.
  for (uint64_t* p : {&io.Pages.Requests, &io.Pages.CacheHits, &io.Pages.Reads,
                      &io.Pages.StateChecks, &io.Pages.Rereads, &io.Pages.Writes, &io.Pages.Kept})
    *p = Counters[i++];
  for (uint64_t& call : io.Calls.Calls) call = Counters[i++];
  io.Calls.BytesRead = Counters[i++];
  io.Calls.BytesWritten = Counters[i++];
  return io;
}

namespace {

// Workload 7: four processes, forked from this one, inserting a quarter of the rows each into
// one multi-user file; the body ends when they have and the file holds all their rows.
template <class TFile>
TWorkloadResult sharedFileInserts(int Rows, const std::string& Path,
                                  const std::function<std::unique_ptr<TFile>(bool)>& Open) {
  constexpr int kProcesses = 4;
  // The remainder is dropped: with 10 rows each writer gets 2, so 8 rows are inserted and 8 are
  // expected at the end.
  const int each = Rows / kProcesses;
  auto setup = [&] {
    freshPath(Path);
    // The file is created empty and closed at once, so each child opens an existing file with
    // Create false.
    Open(true).reset();
  };
  auto body = [&] {
    // Writes out stdout's pending bytes once before the forks copy the process.
    std::fflush(stdout);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork failed");
      if (pid == 0) {
        int code = 0;
        try {
          auto file = Open(false);
          // Writer p inserts ids p*each+1 to (p+1)*each; with each = 2500, writer 1 inserts 2501
          // to 5000, so no two writers insert the same id.
          for (int i = 0; i < each; ++i) file->Insert(p * each + i + 1);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "writer %d: %s\n", p, error.what());
          code = 1;
        }
        // The child ends here without returning into the parent's code; its file was already
        // closed when the try block's scope ended.
        _exit(code);
      }
      children.push_back(pid);
    }
    int failures = 0;
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      // A child killed by a signal counts as a failure, as does one that exits with a nonzero
      // code.
      failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    if (failures) throw std::runtime_error("a writer failed");
    // The rows are counted by a fresh open and a full scan, and this check is part of the timed
    // body.
    const int64_t stored = Open(false)->Scan();
    if (stored != int64_t{each} * kProcesses)
      throw std::runtime_error("rows missing after the shared inserts");
    return stored;
  };
  // No counter reader is passed, so workload 7 reports no counters.
  return timeWorkload(setup, body, {});
}

}  // namespace

int runStoreProcess(int argc, char** argv) {
  try {
    std::string store, path;
    int workload = -1, rows = 0;
    // Options are read in pairs, and a last argument without a value is ignored; atoi turns a
    // non-number into 0, which the check below rejects for rows.
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == kStoreOption) store = argv[i + 1];
      else if (option == "--workload") workload = std::atoi(argv[i + 1]);
      else if (option == "--rows") rows = std::atoi(argv[i + 1]);
      else if (option == "--file") path = argv[i + 1];
      else throw std::runtime_error("unknown option " + option);
    }
    // Workload 0 is handled before the checks, so it needs no store, rows or file.
    if (workload == 0) {
      printResult({});
      return 0;
    }
    if (workload < 1 || workload > 7 || rows < 1 || path.empty())
      throw std::runtime_error("a store process needs --workload 1..7, --rows and --file");
    TWorkloadResult result;
    if (store == "engine" || store == "engine-encrypted") {
      const bool encrypted = store == "engine-encrypted";
      if (workload == 7)
        result = sharedFileInserts<TEngineFile>(rows, path, [&](bool Create) {
          return std::make_unique<TEngineFile>(path, encrypted, true, Create);
        });
      else
        result = runWorkload<TEngineFile>(
            workload, rows, path,
            [&](const std::string& Path, bool Create) {
              return std::make_unique<TEngineFile>(Path, encrypted, false, Create);
            },
            readEngineCounters);
    } else if (store == "sqlite") {
      if (workload == 7)
        result = sharedFileInserts<TSqlFile>(
            rows, path, [&](bool Create) { return std::make_unique<TSqlFile>(path, Create); });
      else
        result = runWorkload<TSqlFile>(workload, rows, path,
                                       [](const std::string& Path, bool Create) {
                                         return std::make_unique<TSqlFile>(Path, Create);
                                       });
    } else if (store.rfind("engine-durable-", 0) == 0) {
      // engine-durable-off, -normal, -full: the durable workloads 1 and 2.
      const auto durability = zev::DurabilityFromText(store.substr(15));
      // The text after the 15-character prefix "engine-durable-" names the level, as "full" in
      // "engine-durable-full".
      if (!durability) throw std::runtime_error("unknown store " + store);
      result = runWorkload<TEngineFile>(
          workload, rows, path,
          [&](const std::string& Path, bool Create) {
            return std::make_unique<TEngineFile>(Path, false, false, Create, *durability);
          },
          readEngineCounters);
    } else if (store.rfind("sqlite-", 0) == 0) {
      // sqlite-delete-normal, sqlite-wal-full, ...: journal_mode and synchronous.
      const size_t dash = store.find('-', 7);
      if (dash == std::string::npos) throw std::runtime_error("unknown store " + store);
      // After the 7-character prefix "sqlite-", "sqlite-wal-full" splits at its second dash into
      // mode "wal" and sync "full".
      const std::string mode = store.substr(7, dash - 7), sync = store.substr(dash + 1);
      result = runWorkload<TSqlFile>(workload, rows, path,
                                     [&](const std::string& Path, bool Create) {
                                       return std::make_unique<TSqlFile>(Path, Create, "", mode,
                                                                         sync);
                                     });
    } else if (store == "lmdb") {
      // TLmdbFile has no Update or Delete, so it only runs workloads 3 and 4; any other workload
      // throws "not offered" from runWorkload.
      result = runWorkload<TLmdbFile>(workload, rows, path,
                                      [rows](const std::string& Path, bool Create) {
                                        // Rows is captured for the LMDB map size, which the file
                                        // needs when it is opened.
                                        return std::make_unique<TLmdbFile>(Path, Create, rows);
                                      });
    } else {
      throw std::runtime_error("unknown store " + store);
    }
    printResult(result);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_vs_sqlite %s: %s\n", kStoreOption, error.what());
    return 1;
  }
  return 0;
}

}  // namespace compare
