// The crash-state recorder and image builder (see CrashStates.h).
#include "tests/reliability/CrashStates.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "tests/support/TestSupport.h"

namespace crashstates {

// --- The shared log -----------------------------------------------------------------------------
//
// One anonymous shared mapping, zero when made:
//
//   TShared   counters, the table of file names, the event slots (slot n holds event n)
//   arena     the bytes of the writes, each event pointing at its own run
//
// A slot is filled by the process that took its number and published by its Ready word; the
// file table is changed under a spin lock held for a few instructions. Fields are plain integers
// reached through std::atomic_ref, so that the zeroed mapping needs no construction.

namespace {

// There are 2^18 = 262144 event slots, and append sets Overflow for any event numbered at or past
// this.
constexpr size_t kMaxEvents = size_t{1} << 18;
// This is 2^28 bytes (256 MiB) of write data, shared by all processes; a write whose bytes would
// end past it sets Overflow.
constexpr size_t kArenaBytes = size_t{1} << 28;  // reserved, not committed: MAP_NORESERVE
// The file table has this many slots; the constructor throws when the base folder needs more, and
// fileOf sets Overflow when a new name finds none free.
constexpr int kMaxFiles = 16;
// Names are copied without a terminator, so a name must be shorter than this to leave at least one
// of the mapping's zero bytes after it.
constexpr size_t kMaxName = 116;
constexpr int64_t kSector = 512;

// A slot never returns to fsFree: fileOf turns fsRemoved back into fsExists when a file of that
// name is written again.
enum TFileSlotState : uint32_t { fsFree = 0, fsExists = 1, fsRemoved = 2 };

// Ready is stored last with release ordering, so Collect's acquire load of a nonzero Ready sees
// every other field. File is -1 for marks, and Data means something only when Count > 0.
struct TSharedEvent {
  uint32_t Ready;
  uint8_t Kind;
  uint8_t Process;
  int16_t File;
  int32_t Commit;
  int64_t Position;
  int64_t Count;
  uint64_t Data;  // offset into the arena
};

struct TSharedFile {
  uint32_t State;
  char Name[kMaxName];
};

template <class T>
std::atomic_ref<T> atomic(T& Value) {
  return std::atomic_ref<T>(Value);
}

}  // namespace

// Next and ArenaUsed only grow, even past their limits; Overflow is sticky once set; FilesLock
// guards the name table. The arena lives directly after this struct in the same mapping.
struct TCrashRecorder::TShared {
  uint64_t Next;
  uint64_t ArenaUsed;
  uint32_t Overflow;
  uint32_t FilesLock;
  TSharedFile Files[kMaxFiles];
  TSharedEvent Events[kMaxEvents];

  // The mapping is sizeof(TShared) + kArenaBytes, so the arena starts at the first byte past the
  // struct.
  uint8_t* Arena() { return reinterpret_cast<uint8_t*>(this + 1); }
  // exchange returns the old value, so the loop ends only for the caller that changed FilesLock
  // from 0 to 1; other callers yield and retry.
  void Lock() {
    while (atomic(FilesLock).exchange(1, std::memory_order_acquire) != 0) sched_yield();
  }
  void Unlock() { atomic(FilesLock).store(0, std::memory_order_release); }
};

// The folder is made canonical so that it compares equal to the resolved paths readlink gives in
// fileOf.
TCrashRecorder::TCrashRecorder(const std::string& Folder)
    : FFolder(std::filesystem::canonical(Folder).string()) {
  FMappedBytes = sizeof(TShared) + kArenaBytes;
  void* Memory = ::mmap(nullptr, FMappedBytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Memory == MAP_FAILED) throw std::runtime_error("cannot map the crash-state log");
  FShared = static_cast<TShared*>(Memory);
  int Slot = 0;
  for (const std::string& Name : testsupport::FolderEntries(FFolder)) {
    const std::string Path = FFolder + "/" + Name;
    if (!std::filesystem::is_regular_file(Path)) continue;
    // The constructor throws on the 17th regular file, or on a name of 116 characters or more.
    if (Slot == kMaxFiles || Name.size() >= kMaxName)
      throw std::runtime_error("too many files to record in " + FFolder);
    FBase[Name] = testsupport::ReadFile(Path);
    TSharedFile& File = FShared->Files[Slot++];
    // No terminator is written; the zeroed mapping and the length check above supply it.
    std::memcpy(File.Name, Name.data(), Name.size());
    File.State = fsExists;
  }
}

// Each process holding the object unmaps its own view. It uninstalls the recorder only if Stop was
// not called.
TCrashRecorder::~TCrashRecorder() {
  if (FInstalled) zev::SetOSWriteRecorder(nullptr);
  ::munmap(FShared, FMappedBytes);
}

// FProcess is set before the recorder is installed, so the first recorded event already carries
// it.
void TCrashRecorder::Start(int Process) {
  FProcess = Process;
  FInstalled = true;
  zev::SetOSWriteRecorder(this);
}

// The recorder is uninstalled first, then one last scan logs files unlinked after this process's
// last event.
void TCrashRecorder::Stop() {
  zev::SetOSWriteRecorder(nullptr);
  FInstalled = false;
  noteRemovals();
}

// The removal scan runs first, so a removal seen now gets a smaller number than the mark.
void TCrashRecorder::Mark(TEventKind Kind, int Commit) {
  noteRemovals();
  append(Kind, -1, 0, nullptr, 0, Commit);
}

// Descriptors outside the folder give -1 and are not recorded at all.
void TCrashRecorder::Written(int Fd, int64_t Position, const uint8_t* Bytes, int64_t Count) {
  const int File = fileOf(Fd);
  if (File < 0) return;
  noteRemovals();
  append(TEventKind::Write, File, Position, Bytes, Count, -1);
}

void TCrashRecorder::Flushed(int Fd) {
  const int File = fileOf(Fd);
  if (File < 0) return;
  noteRemovals();
  append(TEventKind::Flush, File, 0, nullptr, 0, -1);
}

void TCrashRecorder::Resized(int Fd, int64_t Size) {
  const int File = fileOf(Fd);
  if (File < 0) return;
  noteRemovals();
  append(TEventKind::Resize, File, Size, nullptr, 0, -1);
}

// The slot of the folder's file the descriptor is open on (made on first sight, and marked as
// existing: the call being recorded wrote it); -1 for a file elsewhere or already unlinked.
int TCrashRecorder::fileOf(int Fd) {
  // 4096 bytes holds any path the kernel returns; a full buffer is treated as possibly truncated
  // and rejected below.
  char Link[4096];
  const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
  const ssize_t n = ::readlink(Proc.c_str(), Link, sizeof Link);
  if (n <= 0 || static_cast<size_t>(n) == sizeof Link) return -1;
  const std::string Path(Link, static_cast<size_t>(n));
  const size_t Slash = Path.rfind('/');
  // The directory part must be exactly FFolder. With FFolder "/t/db", "/t/db/x.log" gives Slash 5
  // and Name "x.log"; "/t/db2/x" gives Slash 6 and is rejected, as are files in subfolders.
  if (Slash == std::string::npos || Path.compare(0, Slash, FFolder) != 0 || Slash != FFolder.size())
    return -1;
  const std::string Name = Path.substr(Slash + 1);
  // Linux appends " (deleted)" to the link of an unlinked file.
  if (Name.ends_with(" (deleted)")) return -1;
  FShared->Lock();
  int Found = -1, Free = -1;
  // The scan stops at the first name match; Free remembers the first free slot seen so far.
  for (int i = 0; i < kMaxFiles && Found < 0; ++i) {
    TSharedFile& File = FShared->Files[i];
    if (File.State == fsFree) {
      if (Free < 0) Free = i;
    } else if (Name == File.Name) {
      Found = i;
    }
  }
  // If no slot matches and none is free, or the name is too long, Found stays -1, and Overflow
  // below makes Collect throw.
  if (Found < 0 && Free >= 0 && Name.size() < kMaxName) {
    std::memcpy(FShared->Files[Free].Name, Name.data(), Name.size());
    Found = Free;
  }
  // This store is atomic because noteRemovals reads State without taking the lock.
  if (Found >= 0) atomic(FShared->Files[Found].State).store(fsExists);
  FShared->Unlock();
  if (Found < 0) atomic(FShared->Overflow).store(1);
  return Found;
}

// The file layer does not report unlink: a file known to exist whose name is gone is logged as
// removed once, by whichever process sees it first.
void TCrashRecorder::noteRemovals() {
  for (int i = 0; i < kMaxFiles; ++i) {
    TSharedFile& File = FShared->Files[i];
    if (atomic(File.State).load() != fsExists) continue;
    struct stat Status {};
    const std::string Path = FFolder + "/" + File.Name;
    // A file is logged as removed only when stat fails with ENOENT; any other error leaves it as
    // existing.
    if (::stat(Path.c_str(), &Status) == 0 || errno != ENOENT) continue;
    uint32_t Expected = fsExists;
    // The compare-exchange lets exactly one process win the change to fsRemoved and log it.
    if (atomic(File.State).compare_exchange_strong(Expected, fsRemoved))
      append(TEventKind::Removed, i, 0, nullptr, 0, -1);
  }
}

void TCrashRecorder::append(TEventKind Kind, int File, int64_t Position, const uint8_t* Bytes,
                            int64_t Count, int Commit) {
  // The event number and the arena range are reserved before the limits are checked, so an
  // overflowing event still advances both counters.
  const uint64_t Number = atomic(FShared->Next).fetch_add(1);
  uint64_t Data = 0;
  if (Count > 0) Data = atomic(FShared->ArenaUsed).fetch_add(static_cast<uint64_t>(Count));
  // Example: Count 0 leaves Data at 0, so only the event number is tested.
  if (Number >= kMaxEvents || Data + static_cast<uint64_t>(Count) > kArenaBytes) {
    atomic(FShared->Overflow).store(1);
    return;
  }
  // The bytes and fields are filled before Ready is published at the end.
  if (Count > 0) std::memcpy(FShared->Arena() + Data, Bytes, static_cast<size_t>(Count));
  TSharedEvent& Event = FShared->Events[Number];
  Event.Kind = static_cast<uint8_t>(Kind);
  Event.Process = static_cast<uint8_t>(FProcess);
  Event.File = static_cast<int16_t>(File);
  Event.Commit = Commit;
  Event.Position = Position;
  Event.Count = Count;
  Event.Data = Data;
  atomic(Event.Ready).store(1, std::memory_order_release);
}

// Overflow is checked first, since the lost events leave holes in the order.
TRecording TCrashRecorder::Collect() const {
  if (atomic(FShared->Overflow).load())
    throw std::runtime_error("the crash-state log is full (events, bytes or file names)");
  TRecording Recording;
  Recording.Base = FBase;
  // Every slot below Next must be Ready; one that is not means its process stopped between taking
  // the number and publishing it.
  const uint64_t Count = atomic(FShared->Next).load();
  for (uint64_t i = 0; i < Count; ++i) {
    TSharedEvent& Shared = FShared->Events[i];
    if (atomic(Shared.Ready).load(std::memory_order_acquire) == 0)
      throw std::runtime_error("event " + std::to_string(i) + " was never completed");
    TEvent Event;
    Event.Kind = static_cast<TEventKind>(Shared.Kind);
    Event.Process = Shared.Process;
    // The name is read from the shared table when collecting; the char array becomes a string at
    // its first zero byte.
    if (Shared.File >= 0) Event.File = FShared->Files[Shared.File].Name;
    Event.Position = Shared.Position;
    Event.Commit = Shared.Commit;
    if (Shared.Count > 0)
      Event.Bytes.assign(reinterpret_cast<const char*>(FShared->Arena() + Shared.Data),
                         static_cast<size_t>(Shared.Count));
    Recording.Events.push_back(std::move(Event));
  }
  return Recording;
}

// --- Events and images -----------------------------------------------------------------------

std::string describe(const TEvent& Event) {
  std::string Text;
  switch (Event.Kind) {
    case TEventKind::Write:
      Text = "write of " + std::to_string(Event.Bytes.size()) + " bytes at " +
             std::to_string(Event.Position) + " of " + Event.File;
      break;
    case TEventKind::Resize:
      Text = "size of " + Event.File + " set to " + std::to_string(Event.Position);
      break;
    case TEventKind::Flush:
      Text = "flush of " + Event.File;
      break;
    case TEventKind::Removed:
      Text = Event.File + " removed";
      break;
    case TEventKind::CommitBegin:
      Text = "commit " + std::to_string(Event.Commit) + " begins";
      break;
    case TEventKind::CommitEnd:
      Text = "commit " + std::to_string(Event.Commit) + " returned";
      break;
  }
  // Process 0 is left out of the text.
  return Event.Process ? Text + " (process " + std::to_string(Event.Process) + ")" : Text;
}

// The image map is walked in name order, so equal images give equal keys. Adding size + 1 per file
// makes an empty file change Size.
TImageKey imageKey(const TImage& Image) {
  uint64_t Digest = 0, Size = 0;
  for (const auto& [Name, Bytes] : Image) {
    const uint64_t Part =
        std::hash<std::string_view>()(Name) * 31 + std::hash<std::string_view>()(Bytes);
    Digest = Digest * 1000003 ^ Part;
    Size = Size * 131 + Bytes.size() + 1;
  }
  return {Digest, Size};
}

// remove_all also clears subfolders before the image's files are written.
void writeImage(const TImage& Image, const std::string& Folder) {
  for (const std::string& Name : testsupport::FolderEntries(Folder))
    std::filesystem::remove_all(Folder + "/" + Name);
  for (const auto& [Name, Bytes] : Image) testsupport::WriteFile(Folder + "/" + Name, Bytes);
}

// Only a reference is kept, so the recording must outlive this object.
TCrashImages::TCrashImages(const TRecording& Recording) : FRecording(Recording) {}

// Walks the events before K file by file: a flush of a file makes its generation's operations
// so far durable (and every removal before it), a removal starts a new, empty generation.
std::map<std::string, TCrashImages::TFileState> TCrashImages::filesAt(size_t K) const {
  std::map<std::string, TFileState> Files;
  // Base files start their first generation with FromBase set; new files start empty.
  for (const auto& [Name, Bytes] : FRecording.Base) Files[Name].Current.FromBase = true;
  for (size_t i = 0; i < K; ++i) {
    const TEvent& Event = FRecording.Events[i];
    // Marks have no file and are skipped.
    if (Event.File.empty()) continue;
    TFileState& File = Files[Event.File];
    switch (Event.Kind) {
      case TEventKind::Write:
      case TEventKind::Resize:
        File.Current.Unflushed.push_back(i);
        break;
      case TEventKind::Flush: {
        std::vector<size_t>& Done = File.Current.Durable;
        Done.insert(Done.end(), File.Current.Unflushed.begin(), File.Current.Unflushed.end());
        File.Current.Unflushed.clear();
        // Any file's flush makes every earlier removal of every file durable.
        for (auto& [Name, Other] : Files) Other.RemovalDurable = Other.HasRemoval;
        break;
      }
      case TEventKind::Removed:
        // The removed generation is kept for Random; the new one is not FromBase. Example: a base
        // file, then a write, then Removed gives BeforeRemoval {FromBase, Unflushed [write]} and
        // an empty Current.
        File.BeforeRemoval = std::move(File.Current);
        File.Current = TGeneration();
        File.HasRemoval = true;
        File.RemovalDurable = false;
        break;
      default:
        break;
    }
  }
  return Files;
}

// Resizes are left out; the indices from all files are sorted into event order.
std::vector<size_t> TCrashImages::UnflushedWrites(size_t K) const {
  std::vector<size_t> Writes;
  for (const auto& [Name, File] : filesAt(K))
    for (const size_t i : File.Current.Unflushed)
      if (FRecording.Events[i].Kind == TEventKind::Write) Writes.push_back(i);
  std::sort(Writes.begin(), Writes.end());
  return Writes;
}

std::vector<int64_t> TCrashImages::TearPoints(size_t Write) const {
  const TEvent& Event = FRecording.Events[Write];
  const int64_t End = Event.Position + static_cast<int64_t>(Event.Bytes.size());
  std::vector<int64_t> Points;
  // Example: Position 1000 with 1500 bytes gives End 2500 and tears at 1024, 1536 and 2048. A
  // write of 512 bytes at 1024 gives none.
  for (int64_t Tear = (Event.Position / kSector + 1) * kSector; Tear < End; Tear += kSector)
    Points.push_back(Tear);
  return Points;
}

void TCrashImages::apply(std::string& Bytes, bool& Exists, size_t Event, int64_t Tear) const {
  const TEvent& Op = FRecording.Events[Event];
  // Any applied operation makes the file exist, even a resize to 0.
  Exists = true;
  if (Op.Kind == TEventKind::Resize) {
    Bytes.resize(static_cast<size_t>(Op.Position), '\0');
    return;
  }
  const size_t Position = static_cast<size_t>(Op.Position);
  // Example: Position 1000 with Tear 1536 keeps the first 536 bytes; the file grows with zeros
  // when the write ends past it.
  const size_t Count = Tear < 0 ? Op.Bytes.size() : static_cast<size_t>(Tear - Op.Position);
  if (Bytes.size() < Position + Count) Bytes.resize(Position + Count, '\0');
  Bytes.replace(Position, Count, Op.Bytes, 0, Count);
}

// Events.size() matches no event index, so nothing is torn.
TImage TCrashImages::Prefix(size_t K) const { return Torn(K, FRecording.Events.size(), -1); }

TImage TCrashImages::Torn(size_t K, size_t Write, int64_t Tear) const {
  TImage Image;
  for (const auto& [Name, File] : filesAt(K)) {
    bool Exists = File.Current.FromBase;
    std::string Bytes = Exists ? FRecording.Base.at(Name) : std::string();
    // Within one generation every durable event precedes every unflushed one, so this applies
    // events in recorded order.
    for (const auto* Ops : {&File.Current.Durable, &File.Current.Unflushed})
      for (const size_t i : *Ops) apply(Bytes, Exists, i, i == Write ? Tear : -1);
    // A file with no base and no applied operation is left out of the image.
    if (Exists) Image[Name] = std::move(Bytes);
  }
  return Image;
}

TImage TCrashImages::Random(size_t K, std::mt19937& Random) const {
  TImage Image;
  for (const auto& [Name, File] : filesAt(K)) {
    // A removal not yet made durable by a flush survives with probability one half; the file then
    // comes back as its removed generation.
    const bool KeepRemoved =
        File.HasRemoval && !File.RemovalDurable && std::bernoulli_distribution(0.5)(Random);
    const TGeneration& Generation = KeepRemoved ? File.BeforeRemoval : File.Current;
    bool Exists = Generation.FromBase;
    std::string Bytes = Exists ? FRecording.Base.at(Name) : std::string();
    for (const size_t i : Generation.Durable) apply(Bytes, Exists, i);
    std::vector<size_t> Kept;
    for (const size_t i : Generation.Unflushed)
      if (std::bernoulli_distribution(0.5)(Random)) Kept.push_back(i);
    // Kept operations are applied in shuffled order, so a later write may land before an earlier
    // one, as the disk model allows.
    std::shuffle(Kept.begin(), Kept.end(), Random);
    for (const size_t i : Kept) apply(Bytes, Exists, i);
    if (Exists) Image[Name] = std::move(Bytes);
  }
  return Image;
}

}  // namespace crashstates
