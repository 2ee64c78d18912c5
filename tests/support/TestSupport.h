// Shared test fixtures: a fresh temporary folder per test, and helper processes.
//
// A test binary that links test_support gets a main() that runs GoogleTest, or, when started as
// "<binary> --helper <name> args...", runs the helper registered under that name and exits with
// its result. Helpers talk to the test through two pipes: the child writes lines on fd 3
// (Signal) and reads lines from fd 4 (WaitCommand). Tests start helpers with THelperProcess,
// which kills a helper still running when it goes out of scope.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary directory, removed with everything in it on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

void WriteFile(const std::string& Path, const std::string& Bytes);
std::string ReadFile(const std::string& Path);

// The names of the entries of a folder, as the system lists them (its bytes), sorted.
std::vector<std::string> FolderEntries(const std::string& Path);
// Whether a repair's log says only that each table was copied whole: every line reads
// "Table '<name>': <n> rows found, <n> copied".
bool RepairLogIsClean(const std::string& Log);

// File names, as the bytes the system is given, that any conversion between Windows-1252 and
// UTF-8 would change: two in UTF-8 with letters Windows-1252 has not (a Polish letter, a Greek
// word), and one with the Windows-1252 byte of "é", which is no UTF-8 at all.
struct TSystemFileName {
  const char* Label;  // for test names
  const char* Bytes;
};
inline constexpr TSystemFileName kSystemFileNames[] = {
    {"PolishLetter", "base-\xC5\x82.zev"},                  // base-ł.zev
    {"GreekWord", "\xCE\xB2\xCE\xAC\xCF\x83\xCE\xB7.zev"},  // βάση.zev
    {"Latin1Byte", "base-\xE9.zev"},                        // not UTF-8
};
inline void PrintTo(const TSystemFileName& Name, std::ostream* Out) { *Out << Name.Label; }

// A file system the test mounts on one of its folders for its own life, unmounted again when it
// goes: a tmpfs of a few bytes (a disk that fills up), or the folder bound onto itself
// read-only (a folder nobody may write to, root included, where chmod alone would not stop
// root). Mounting needs the right to mount; where the system refuses it the factories answer
// nullptr and put the system's reason into Refusal, for the test's skip message.
class TMount {
 public:
  static std::unique_ptr<TMount> Tmpfs(const std::string& Folder, size_t Bytes,
                                       std::string& Refusal);
  static std::unique_ptr<TMount> ReadOnlyBind(const std::string& Folder, std::string& Refusal);
  ~TMount();
  TMount(const TMount&) = delete;
  TMount& operator=(const TMount&) = delete;

  // A tmpfs only: takes every free byte with a file of its own, so that the next write fails
  // with ENOSPC (an empty file can still be made); Unfill gives the room back.
  void Fill();
  void Unfill();
  // A tmpfs only: mounted again read-only, or writable again; false when the system refuses.
  bool SetReadOnly(bool ReadOnly);

 private:
  TMount(std::string Folder, std::string Options)
      : FFolder(std::move(Folder)), FOptions(std::move(Options)) {}
  std::string FFolder;
  std::string FOptions;  // of a tmpfs
};

// Whether an open file description other than a new one of this call holds a lock on the byte
// at Position of the file, as the system's lock query (F_OFD_GETLK) tells: how another program
// sees the engine's lock bytes.
bool ByteLockedByOther(const std::string& Path, int64_t Position);

// --- Helper processes -------------------------------------------------------------------------

using THelperFunction = std::function<int(const std::vector<std::string>& Args)>;

// Registers a helper; use through TEST_HELPER.
struct THelperRegistrar {
  THelperRegistrar(const char* Name, THelperFunction Function);
};

#define TEST_HELPER(name)                                                         \
  static int name##_helper(const std::vector<std::string>& Args);                 \
  static ::testsupport::THelperRegistrar name##_registrar(#name, &name##_helper); \
  static int name##_helper([[maybe_unused]] const std::vector<std::string>& Args)

// In a helper: send one line to the test, read one line from it ("" when the test went away).
void Signal(const std::string& Line);
std::string WaitCommand();

class THelperProcess {
 public:
  // Starts this test binary in helper mode.
  THelperProcess(const std::string& Name, const std::vector<std::string>& Args = {});
  ~THelperProcess();
  THelperProcess(const THelperProcess&) = delete;
  THelperProcess& operator=(const THelperProcess&) = delete;

  // Reads the next line the helper signalled; "" on end of file or after TimeoutMs.
  std::string ReadLine(int TimeoutMs = 20000);
  void Send(const std::string& Line);
  void Kill();
  // Waits for the helper to end; its exit code, or 128 + signal number.
  int Wait();
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FFromChild = -1;
  int FToChild = -1;
  std::string FBuffer;
  bool FExited = false;
  int FStatus = 0;
};

// Runs a program to its end with extra environment variables; answers its exit code
// (128 + signal when killed) and fills Output with what it wrote on stdout and stderr.
int RunProgram(const std::string& Program, const std::vector<std::string>& Args,
               const std::map<std::string, std::string>& Env, std::string* Output = nullptr);

}  // namespace testsupport
