// The comparison program started again as a store process: one run of one workload on one
// store, its result line on standard output (Workloads.h).
//
//   engine_vs_sqlite --store engine|engine-encrypted|sqlite|lmdb --workload N --rows R --file PATH
//
// Workload 0 opens nothing and prints an empty result: the process's own floor of memory.
// The engine's results carry its counters (readEngineCounters), so that its profile is that of
// the timed body in the store process.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/os/ZEVOSFileProbe.h"
#include "engine/pagecache/ZEVPageCounters.h"

namespace compare {

inline constexpr const char* kStoreOption = "--store";

// Runs the store process the arguments ask for; answers the exit code.
int runStoreProcess(int argc, char** argv);

// The engine's page manager and file layer counts, in the order a result line carries them.
struct TIoCounters {
  zev::TPageCounts Pages;
  zev::TOSCallCounts Calls;
};
std::vector<uint64_t> readEngineCounters();
TIoCounters engineCountersFrom(const std::vector<uint64_t>& Counters);

}  // namespace compare
