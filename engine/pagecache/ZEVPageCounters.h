// What the page managers of the process did, for profiles: pages asked for, found in the
// cache, read from the file, checked against the file's state stamp (multi-user), read again
// after such a check, and written; and the pages a reader kept were given again without a
// request (kept). Process-wide relaxed atomics: any thread may count and read;
// a profile takes Snapshot() before and after a piece of work and subtracts.
#pragma once

#include <atomic>
#include <cstdint>

namespace zev {

struct TPageCounts {
  uint64_t Requests = 0;
  uint64_t CacheHits = 0;
  uint64_t Reads = 0;
  uint64_t StateChecks = 0;
  uint64_t Rereads = 0;
  uint64_t Writes = 0;
  uint64_t Kept = 0;

  TPageCounts operator-(const TPageCounts& Earlier) const {
    return {Requests - Earlier.Requests,       CacheHits - Earlier.CacheHits,
            Reads - Earlier.Reads,             StateChecks - Earlier.StateChecks,
            Rereads - Earlier.Rereads,         Writes - Earlier.Writes,
            Kept - Earlier.Kept};
  }
};

class TPageCounters {
 public:
  enum TKind { kRequest, kCacheHit, kRead, kStateCheck, kReread, kWrite, kKept, kKinds };

  static void Count(TKind Kind) { counts()[Kind].fetch_add(1, std::memory_order_relaxed); }
  static TPageCounts Snapshot() {
    auto& c = counts();
    auto get = [&](TKind k) { return c[k].load(std::memory_order_relaxed); };
    return {get(kRequest), get(kCacheHit), get(kRead), get(kStateCheck), get(kReread), get(kWrite),
            get(kKept)};
  }

 private:
  static std::atomic<uint64_t> (&counts())[kKinds] {
    static std::atomic<uint64_t> values[kKinds]{};
    return values;
  }
};

}  // namespace zev
