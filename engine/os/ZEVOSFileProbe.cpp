/*
 * Keeps process-wide counts of the file layer's system calls and bytes moved, and holds the two
 * test hooks (a write recorder and a fault injector) as atomic pointers. The file layer reports
 * through CountOSCall, CountOSBytes and the Record functions, and asks OSFaultBefore before each
 * call. A profile takes snapshots with OSCallCounts and subtracts them.
 */
#include "engine/os/ZEVOSFileProbe.h"

namespace zev {
namespace {

struct TAtomicCounts {
  std::array<std::atomic<uint64_t>, kOSCallKinds> Calls{};
  std::atomic<uint64_t> BytesRead{0};
  std::atomic<uint64_t> BytesWritten{0};
};

// A function-local static, so the counters are built on first use, even when that use comes from
// another translation unit's static initialisation.
TAtomicCounts& counts() {
  static TAtomicCounts value;
  return value;
}

std::atomic<IOSFaultInjector*> gInjector{nullptr};
std::atomic<IOSWriteRecorder*> gRecorder{nullptr};

}  // namespace

uint64_t TOSCallCounts::Total() const {
  uint64_t total = 0;
  for (uint64_t c : Calls) total += c;
  return total;
}

TOSCallCounts TOSCallCounts::operator-(const TOSCallCounts& Earlier) const {
  TOSCallCounts d;
  for (int i = 0; i < kOSCallKinds; ++i) d.Calls[i] = Calls[i] - Earlier.Calls[i];
  d.BytesRead = BytesRead - Earlier.BytesRead;
  d.BytesWritten = BytesWritten - Earlier.BytesWritten;
  return d;
}

// Each counter is loaded on its own, so a snapshot taken while other threads count need not match
// a single instant.
TOSCallCounts OSCallCounts() {
  TOSCallCounts c;
  for (int i = 0; i < kOSCallKinds; ++i)
    c.Calls[i] = counts().Calls[i].load(std::memory_order_relaxed);
  c.BytesRead = counts().BytesRead.load(std::memory_order_relaxed);
  c.BytesWritten = counts().BytesWritten.load(std::memory_order_relaxed);
  return c;
}

void CountOSCall(TOSCall Call) {
  counts().Calls[static_cast<int>(Call)].fetch_add(1, std::memory_order_relaxed);
}

void CountOSBytes(TOSCall Call, uint64_t Bytes) {
  // Any call other than Read counts as written bytes.
  auto& target = Call == TOSCall::Read ? counts().BytesRead : counts().BytesWritten;
  target.fetch_add(Bytes, std::memory_order_relaxed);
}

void SetOSWriteRecorder(IOSWriteRecorder* Recorder) {
  gRecorder.store(Recorder, std::memory_order_release);
}

void RecordOSWrite(int Fd, int64_t Position, const void* Bytes, int64_t Count) {
  // The pointer is loaded once, with acquire to pair with the installer's release store, and the
  // recorder is called only when one is set.
  if (IOSWriteRecorder* recorder = gRecorder.load(std::memory_order_acquire))
    recorder->Written(Fd, Position, static_cast<const uint8_t*>(Bytes), Count);
}

void RecordOSFlush(int Fd) {
  if (IOSWriteRecorder* recorder = gRecorder.load(std::memory_order_acquire)) recorder->Flushed(Fd);
}

void RecordOSResize(int Fd, int64_t Size) {
  if (IOSWriteRecorder* recorder = gRecorder.load(std::memory_order_acquire))
    recorder->Resized(Fd, Size);
}

void SetOSFaultInjector(IOSFaultInjector* Injector) {
  gInjector.store(Injector, std::memory_order_release);
}

TOSFault OSFaultBefore(TOSCall Call, int Fd, int64_t Count, int64_t Position) {
  IOSFaultInjector* injector = gInjector.load(std::memory_order_acquire);
  if (injector == nullptr) return {};
  return injector->Before(Call, Fd, Count, Position);
}

}  // namespace zev
