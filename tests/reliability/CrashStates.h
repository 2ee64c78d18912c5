// Crash states: what a power cut could leave of the files of one folder, built from a recording
// of what the file layer wrote there.
//
// Recording. TCrashRecorder is the file layer's write recorder (ZEVOSFileProbe.h) for every
// file of one folder: each write with its bytes, each flush, each change of size, plus the marks
// a workload logs (a commit began, a commit returned). Events go to a log in shared memory
// (an anonymous MAP_SHARED mapping made before any fork) and are numbered by one atomic counter
// taken right after the system call: several processes forked from the test record into one
// order, the order the disk saw (the engine's header lock serialises their commits). A
// descriptor is named by readlink of /proc/self/fd at each call, so reused numbers do no harm;
// a file of the folder counts whatever its name. The file layer does not report unlink: a file
// found missing by name (checked at every event) is logged as removed there.
//
// The disk model. A file's write (or change of size) is durable once a flush of that file
// follows it; the ones after the file's last flush may be kept in any subset and any order, and
// a write may be torn at any 512-byte boundary of the file (the sectors before the tear new,
// after it old). A removal is durable once any flush follows it (the folder's own flush is not
// seen by the recorder); until then the file may still be there as it was. A file that did not
// exist when recording began starts empty and exists in an image once one of its writes or size
// changes is kept.
//
// Images. TCrashImages gives, for a crash point K (the state after the first K events): the
// prefix image (every event before K applied in order), random images (the durable operations,
// then a random subset of the others in random order), and torn images (every operation before
// K in order, one unflushed write cut at one boundary).
//
// Errors: std::runtime_error when the shared log overflows or cannot be mapped.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/os/ZEVOSFileProbe.h"

namespace crashstates {

enum class TEventKind : uint8_t { Write, Resize, Flush, Removed, CommitBegin, CommitEnd };

struct TEvent {
  TEventKind Kind = TEventKind::Write;
  int Process = 0;       // the worker that logged it
  std::string File;      // a file event: the file's name in the folder
  int64_t Position = 0;  // Write: offset; Resize: the new size
  std::string Bytes;     // Write
  int Commit = -1;       // CommitBegin, CommitEnd

  bool OnFile() const {
    return Kind == TEventKind::Write || Kind == TEventKind::Resize || Kind == TEventKind::Removed;
  }
};

// One line describing an event, for messages.
std::string describe(const TEvent& Event);

struct TRecording {
  std::map<std::string, std::string> Base;  // the folder's files when recording began
  std::vector<TEvent> Events;               // in the global order
};

// The files of one image: name -> bytes; a file that does not exist is not there.
using TImage = std::map<std::string, std::string>;

// A digest of an image (names and bytes), the key under which its reading is kept.
using TImageKey = std::pair<uint64_t, uint64_t>;
TImageKey imageKey(const TImage& Image);

// Writes the image's files into Folder, after removing everything there.
void writeImage(const TImage& Image, const std::string& Folder);

class TCrashRecorder : public zev::IOSWriteRecorder {
 public:
  // Maps the shared log and takes the folder's files as the base. Requires: no fork yet.
  explicit TCrashRecorder(const std::string& Folder);
  ~TCrashRecorder() override;
  TCrashRecorder(const TCrashRecorder&) = delete;
  TCrashRecorder& operator=(const TCrashRecorder&) = delete;

  // Installs this recorder in the calling process, whose events carry Process; Stop removes it
  // (and logs what was removed meanwhile).
  void Start(int Process);
  void Stop();
  // A workload's mark: commit Commit began or returned.
  void Mark(TEventKind Kind, int Commit);
  // Every event of every process. Requires: every recording process stopped.
  TRecording Collect() const;

  void Written(int Fd, int64_t Position, const uint8_t* Bytes, int64_t Count) override;
  void Flushed(int Fd) override;
  void Resized(int Fd, int64_t Size) override;

 private:
  struct TShared;
  int fileOf(int Fd);
  void noteRemovals();
  void append(TEventKind Kind, int File, int64_t Position, const uint8_t* Bytes, int64_t Count,
              int Commit);

  std::string FFolder;
  std::map<std::string, std::string> FBase;
  TShared* FShared = nullptr;
  size_t FMappedBytes = 0;
  int FProcess = 0;
  bool FInstalled = false;
};

class TCrashImages {
 public:
  explicit TCrashImages(const TRecording& Recording);

  // Crash points run from 0 (nothing happened) to the number of events.
  size_t CrashPoints() const { return FRecording.Events.size() + 1; }
  // The events before K that are writes not yet durable at K.
  std::vector<size_t> UnflushedWrites(size_t K) const;
  // The 512-byte boundaries strictly inside a write: where it can be torn.
  std::vector<int64_t> TearPoints(size_t Write) const;

  TImage Prefix(size_t K) const;
  TImage Random(size_t K, std::mt19937& Random) const;
  // Every operation before K in order, the write Write (before K, unflushed) kept up to Tear.
  TImage Torn(size_t K, size_t Write, int64_t Tear) const;

 private:
  // The operations of one file of one generation (between two removals) before a crash point.
  struct TGeneration {
    bool FromBase = false;
    std::vector<size_t> Durable, Unflushed;
  };
  struct TFileState {
    TGeneration Current;
    bool HasRemoval = false;      // the file was removed before K (at least once)
    bool RemovalDurable = false;  // the last removal is followed by a flush
    TGeneration BeforeRemoval;    // what the last removal removed
  };
  std::map<std::string, TFileState> filesAt(size_t K) const;
  void apply(std::string& Bytes, bool& Exists, size_t Event, int64_t Tear = -1) const;

  const TRecording& FRecording;
};

}  // namespace crashstates
