/*
 * Implements the system services other than files: available memory from /proc/meminfo or sysinfo,
 * a monotonic sleep and tick count, temporary files, random GUIDs, and a process-wide
 * pseudo-random generator whose 32-bit seed is stepped with a compare-and-swap. Randomize seeds
 * the generator from the real-time clock and the process number and records which process seeded
 * it, so RandomizeOncePerProcess seeds again in a forked child. CreateGuidText takes its bytes
 * from getrandom, not from that generator.
 */
#include "engine/os/ZEVOSServices.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "engine/os/ZEVOSFile.h"

namespace zev {
namespace {

std::atomic<uint32_t> gRandSeed{0};
// The process that seeded the generator last (0: none); a forked child differs from it.
std::atomic<pid_t> gSeededProcess{0};

// Retries the compare-and-swap until no other thread has stepped the seed in between, so
// concurrent draws each take a different step; from seed 0 the first draw answers 1.
uint32_t nextRandSeed() {
  uint32_t seed = gRandSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = seed * 134775813u + 1u;
  } while (!gRandSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return next;
}

// Each line is read as a key and a number, and the rest of the line (" kB") is skipped; the result
// is 0 when the key is absent or the file cannot be read, which sends the caller to sysinfo.
uint64_t memAvailableFromProc() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return value * 1024;  // the kernel counts in kB
  }
  return 0;
}

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void fillRandom(uint8_t* Bytes, size_t Count) {
  size_t done = 0;
  while (done < Count) {
    const ssize_t n = getrandom(Bytes + done, Count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device device;
      for (; done < Count; ++done) Bytes[done] = static_cast<uint8_t>(device());
    }
  }
}

}  // namespace

uint64_t GetAvailablePhysicalMemory() {
  // A MemAvailable of 0 also counts as absent.
  if (uint64_t available = memAvailableFromProc()) return available;
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return (static_cast<uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

void Sleep(uint32_t Milliseconds) {
  timespec until = monotonicNow();
  until.tv_sec += Milliseconds / 1000;
  // Example: 1500 ms adds 1 s and 500000000 ns; the carry below keeps tv_nsec under one second.
  until.tv_nsec += static_cast<long>(Milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // The deadline is absolute, so a sleep cut short by a signal resumes for only the time left.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

uint32_t GetTickCount() {
  const timespec now = monotonicNow();
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

// The clock alone repeats between processes started in the same tick: the process number is
// mixed in, and the whole spread over the 32 bits so that near values seed far apart.
void Randomize() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  // The process number goes into the high 32 bits, away from the fast-changing nanoseconds.
  x ^= static_cast<uint64_t>(getpid()) << 32;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  gRandSeed.store(static_cast<uint32_t>(x ^ (x >> 32)), std::memory_order_relaxed);
  gSeededProcess.store(getpid(), std::memory_order_relaxed);
}

void RandomizeOncePerProcess() {
  // gSeededProcess starts at 0, which matches no process number, so the first call seeds.
  if (gSeededProcess.load(std::memory_order_relaxed) != getpid()) Randomize();
}

void SetRandSeed(int32_t Seed) {
  gRandSeed.store(static_cast<uint32_t>(Seed), std::memory_order_relaxed);
  gSeededProcess.store(getpid(), std::memory_order_relaxed);
}

int32_t GetRandSeed() { return static_cast<int32_t>(gRandSeed.load(std::memory_order_relaxed)); }

int32_t Random(int32_t Range) {
  const uint32_t seed = nextRandSeed();
  // The seed is stepped before this check, so a Range <= 0 still advances it. Example: a new seed
  // of 2^31 and Range 10 give (2^31 * 10) >> 32 = 5.
  if (Range <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(seed) * static_cast<uint32_t>(Range)) >> 32);
}

double Random() { return nextRandSeed() * (1.0 / 4294967296.0); }

AnsiString GetTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

AnsiString CreateTempFile(const AnsiString& Directory, const AnsiString& Prefix) {
  std::string pattern = Directory.empty() ? GetTempDirectory() : Directory;
  if (pattern.back() != '/') pattern += '/';
  static constexpr char kSuffix[] = ".tmp";
  pattern += Prefix + "XXXXXX" + kSuffix;
  // sizeof kSuffix - 1 is 4, the length of ".tmp" without its NUL; mkostemps replaces the six X
  // before it and creates the file exclusively.
  const int fd = mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
  if (fd < 0) {
    SetLastOSError(errno);
    return AnsiString();
  }
  // The descriptor is closed at once; the file stays, and only its name is answered.
  close(fd);
  return pattern;
}

AnsiString CreateGuidText() {
  uint8_t bytes[16];
  fillRandom(bytes, sizeof bytes);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString text = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += '}';
  return text;
}

}  // namespace zev
