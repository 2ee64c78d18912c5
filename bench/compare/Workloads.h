// The workloads of the comparison as one store process runs them, shared by the comparison
// program and the SQLCipher helper (which links SQLCipher alone): the rows, the ids
// in look-up order, the untimed setup and the timed body of each single-process workload, and
// the one line a store process prints for the comparison to read.
//
// A store process runs one workload once: the setup (an empty file, or a file filled with the
// rows in one transaction by the store itself, which stays open), then the peak resident set
// is brought down to what the process holds at that moment (freed heap given back, the
// high-water mark reset through /proc/self/clear_refs), then the timed body. The comparison
// reads the peak from wait4, so it is the peak of the timed part, counting what the store
// already held when it began (the program, the open file, its caches).
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace compare {

// Workloads 1 to 6 run in one process; 7 (four processes writing one shared file) is the
// comparison program's own, for the stores that have several writers.
inline const char* workloadName(int Workload) {
  switch (Workload) {
    case 1: return "1 inserts, each committed";
    case 2: return "2 inserts, one transaction";
    case 3: return "3 point look-ups by Id";
    case 4: return "4 full scan in Id order";
    case 5: return "5 updates of one column by Id";
    case 6: return "6 deletes by Id";
    case 7: return "7 4 processes inserting, shared";
  }
  return "?";
}

// The company row number I, as every store stores it (Rue2 is left empty: NULL).
inline std::string companyName(int I) { return "Entreprise " + std::to_string(I); }
inline constexpr const char* kStreet = "12 rue du Port";
inline constexpr const char* kPostCode = "74000";
inline constexpr const char* kTown = "Annecy";
inline constexpr const char* kType = "Collecteur";
inline constexpr const char* kNewTown = "Chamonix";

inline std::vector<int> shuffledIds(int Count, unsigned Seed) {
  std::vector<int> ids(Count);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(Seed));
  return ids;
}

// Path, with any file left there by an earlier run (and a store's side files) removed.
inline std::string freshPath(const std::string& Path) {
  for (const char* suffix : {"", "-journal", "-lock", "-wal", "-shm"})
    std::filesystem::remove(Path + suffix);
  return Path;
}

// What a store process answers: the rows it handled, the seconds of the timed body, whether
// its peak was reset after the setup, and counters of its own (the engine's profile), in order.
struct TWorkloadResult {
  int64_t Rows = 0;
  double Seconds = 0;
  bool PeakReset = false;
  std::vector<uint64_t> Counters;
};

// The line on standard output the comparison reads:
// "result rows=N seconds=S peak-reset=0|1 counters=C1,C2,..."
inline void printResult(const TWorkloadResult& Result) {
  std::printf("result rows=%" PRId64 " seconds=%.9f peak-reset=%d counters=", Result.Rows,
              Result.Seconds, Result.PeakReset ? 1 : 0);
  for (size_t i = 0; i < Result.Counters.size(); ++i)
    std::printf("%s%" PRIu64, i ? "," : "", Result.Counters[i]);
  std::printf("\n");
  std::fflush(stdout);
}

// Gives the heap freed by the setup back to the system and resets the process's peak resident
// set to what it holds now; false when the system does not let it (the peak then counts the
// setup too).
inline bool resetPeakMemory() {
  malloc_trim(0);
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (!file) return false;
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

// One run of a workload: the untimed setup, then the timed body, which answers its rows.
// ReadCounters, when given, is read just before and after the body.
inline TWorkloadResult timeWorkload(const std::function<void()>& Setup,
                                    const std::function<int64_t()>& Body,
                                    const std::function<std::vector<uint64_t>()>& ReadCounters) {
  if (Setup) Setup();
  TWorkloadResult result;
  result.PeakReset = resetPeakMemory();
  const std::vector<uint64_t> before = ReadCounters ? ReadCounters() : std::vector<uint64_t>{};
  const auto start = std::chrono::steady_clock::now();
  result.Rows = Body();
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ReadCounters) {
    result.Counters = ReadCounters();
    for (size_t i = 0; i < before.size() && i < result.Counters.size(); ++i)
      result.Counters[i] -= before[i];
  }
  return result;
}

template <class TFile>
concept Changeable = requires(TFile File) {
  File.Insert(1);
  File.Update(1);
  File.Delete(1);
};

// Workloads 1 to 6 on one store of type TFile. Open(Path, Create) opens the store's file,
// creating it empty when asked. The look-ups and the scan run on a file the store has just
// filled in one transaction and keeps open (its caches as the filling left them); the updates
// and the deletes change half of the rows of such a file. A store without
// Update and Delete (one that is only read) runs workloads 3 and 4.
template <class TFile>
TWorkloadResult runWorkload(
    int Workload, int Rows, const std::string& Path,
    const std::function<std::unique_ptr<TFile>(const std::string&, bool)>& Open,
    const std::function<std::vector<uint64_t>()>& ReadCounters = {}) {
  std::unique_ptr<TFile> file;
  const std::vector<int> order = shuffledIds(Rows, 7);
  const int changes = Rows / 2;
  auto fresh = [&] { file = Open(freshPath(Path), true); };
  auto filled = [&] {
    fresh();
    file->StartTransaction();
    for (int i = 1; i <= Rows; ++i) file->Insert(i);
    file->Commit();
  };
  std::function<int64_t()> body;
  bool empty = false;
  switch (Workload) {
    case 3:
      body = [&] {
        int64_t found = 0;
        for (int id : order) found += file->Find(id);
        if (found != Rows) throw std::runtime_error("look-ups: rows missing");
        return found;
      };
      break;
    case 4:
      body = [&] {
        const int64_t rows = file->Scan();
        if (rows != Rows) throw std::runtime_error("scan: rows missing");
        return rows;
      };
      break;
    default:
      if constexpr (Changeable<TFile>) {
        switch (Workload) {
          case 1:
            empty = true;
            body = [&] {
              for (int i = 1; i <= Rows; ++i) file->Insert(i);
              return int64_t{Rows};
            };
            break;
          case 2:
            empty = true;
            body = [&] {
              file->StartTransaction();
              for (int i = 1; i <= Rows; ++i) file->Insert(i);
              file->Commit();
              return int64_t{Rows};
            };
            break;
          case 5:
            body = [&] {
              for (int k = 0; k < changes; ++k) file->Update(order[k]);
              return int64_t{changes};
            };
            break;
          case 6:
            body = [&] {
              for (int k = 0; k < changes; ++k) file->Delete(order[k]);
              return int64_t{changes};
            };
            break;
        }
      }
  }
  if (!body) throw std::runtime_error("workload " + std::to_string(Workload) + " not offered");
  if (empty)
    return timeWorkload(fresh, body, ReadCounters);
  return timeWorkload(filled, body, ReadCounters);
}

}  // namespace compare
