// What the file layer counts and what a test may make it fail.
//
// Counters: every system call TOSFile makes for reading, writing, sizing, flushing and locking
// is counted process-wide (relaxed atomics, so any thread may count and read). A profile takes
// TOSCallCounts before and after a piece of work and subtracts.
//
// Recording (tests only, like faults): a process-wide recorder is told, once the system call
// has succeeded and in the order they happened, of every write (the bytes that reached the
// file, one call per system call), every flush and every change of size, with the descriptor.
// Crash-state tests rebuild from it what a power cut could leave of the files.
//
// Faults (test builds and tests only; nothing in the product installs one): a process-wide
// injector is asked before each such call and may fail it with an errno value or, for a read
// or a write, let the system call move fewer bytes than asked (a short transfer, which TOSFile
// carries on from). The injector must outlive its installation; it is called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace zev {

enum class TOSCall : uint8_t { Read, Write, GetSize, SetSize, Flush, Lock, Unlock, Open };
inline constexpr int kOSCallKinds = 8;

struct TOSCallCounts {
  std::array<uint64_t, kOSCallKinds> Calls{};
  uint64_t BytesRead = 0;
  uint64_t BytesWritten = 0;

  uint64_t Of(TOSCall Call) const { return Calls[static_cast<int>(Call)]; }
  uint64_t Total() const;
  TOSCallCounts operator-(const TOSCallCounts& Earlier) const;
};

// The counts since the process started.
TOSCallCounts OSCallCounts();
void CountOSCall(TOSCall Call);
void CountOSBytes(TOSCall Call, uint64_t Bytes);  // Read or Write

struct TOSFault {
  int Error = 0;          // non-zero: the call fails with this errno value
  int64_t Transfer = -1;  // >= 0 (reads and writes): the system call moves at most this many bytes
};

class IOSFaultInjector {
 public:
  virtual ~IOSFaultInjector() = default;
  // Asked before each system call; Count and Position are those of the call (0 where none).
  virtual TOSFault Before(TOSCall Call, int Fd, int64_t Count, int64_t Position) = 0;
};

class IOSWriteRecorder {
 public:
  virtual ~IOSWriteRecorder() = default;
  virtual void Written(int Fd, int64_t Position, const uint8_t* Bytes, int64_t Count) = 0;
  virtual void Flushed(int Fd) = 0;
  virtual void Resized(int Fd, int64_t Size) = 0;  // also a file emptied when it is created
};

// Installs (or, with nullptr, removes) the process-wide recorder; it must outlive that.
void SetOSWriteRecorder(IOSWriteRecorder* Recorder);
// The file layer's reports; nothing when no recorder is installed.
void RecordOSWrite(int Fd, int64_t Position, const void* Bytes, int64_t Count);
void RecordOSFlush(int Fd);
void RecordOSResize(int Fd, int64_t Size);

// Installs (or, with nullptr, removes) the process-wide injector.
void SetOSFaultInjector(IOSFaultInjector* Injector);
// The decision for one call: no fault when no injector is installed.
TOSFault OSFaultBefore(TOSCall Call, int Fd, int64_t Count, int64_t Position);

}  // namespace zev
