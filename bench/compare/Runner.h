// The comparison's side of the store processes: each run of a workload on a store is a process
// of its own, started with fork and exec (never vfork or posix_spawn, whose child would count
// this process's memory as its own), its result line read from a pipe and its peak resident set
// from wait4. This process opens no store, so a child starts with little of it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace compare {

// One run of a store process.
struct TMeasure {
  double RowsPerSecond = 0;
  int64_t Rows = 0;
  std::vector<uint64_t> Counters;  // the store's own, the engine's profile
  long PeakKiB = 0;                // wait4's ru_maxrss: the process and the children it waited for
  bool PeakReset = false;          // the peak was reset after the setup
};

// The runs of one workload on one store: the median run by rows per second, and the highest
// peak of all the runs.
struct TSummary {
  TMeasure Median;
  long PeakKiB = 0;
  bool PeakReset = true;  // every run's peak was reset after its setup
};

// A store as the runner starts it: its program and leading arguments, to which a run adds
// --workload N --rows R --file File.
struct TStore {
  std::string Name;
  std::vector<std::string> Command;
  std::string File;
  std::set<int> Workloads;
};

// What a finished process left: its standard output and its peak resident set in KiB.
struct TProcessOutput {
  std::string Output;
  long PeakKiB = 0;
};

// The folder of this program's executable (through /proc/self/exe).
std::string executableFolder();
// Runs Argv (a path and its arguments) to its end; throws when it cannot start or fails.
TProcessOutput runProcess(const std::vector<std::string>& Argv);
// One run of Workload on Store (workload 0: the store program doing nothing).
TMeasure runOnce(const TStore& Store, int Workload, int Rows);
// Every workload of Workloads on every store that offers it, Runs times, the stores taking
// turns run by run, so that a change of the machine's load weighs on each alike. Answers, per
// store, the summary of each workload it ran.
std::vector<std::map<int, TSummary>> runTakingTurns(const std::vector<TStore>& Stores,
                                                    const std::vector<int>& Workloads, int Rows,
                                                    int Runs);

}  // namespace compare
