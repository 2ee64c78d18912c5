/*
 * Shared helpers for the tests. They cover temporary folders and raw file reads and writes, a
 * check of repair logs, and tmpfs or read-only bind mounts that can be filled or remounted. Helper
 * processes re-run this test binary with "--helper Name", talking to the parent over fds 3 and 4.
 * THelperRegistrar adds named helpers to a registry that RunHelper searches. Also here are running
 * an external program with its output captured, and a probe for byte locks held through other open
 * file descriptions.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// In a helper child, fd 3 carries lines to the parent and fd 4 carries lines from it.
constexpr int kToParentFd = 3;
constexpr int kFromParentFd = 4;

std::map<std::string, THelperFunction>& Helpers() {
  // A function-local static is constructed on first use, so registrars that run during static
  // initialization always find the map ready.
  static std::map<std::string, THelperFunction> helpers;
  return helpers;
}

std::string SelfPath() {
  std::error_code ec;
  // A helper child runs this same binary again, so its path is needed.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the test binary");
  return p.string();
}

// Gives back a complete line from the buffer when there is one; bytes past the newline stay
// buffered for the next call. A negative timeout blocks in read without polling. The function
// returns false on timeout, end of file or error, and keeps any partial line.
bool ReadLineFrom(int fd, std::string& buffer, std::string& line, int timeoutMs) {
  for (;;) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    if (timeoutMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, timeoutMs);
      if (r == 0) return false;
      if (r < 0 && errno == EINTR) continue;
    }
    char chunk[256];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Loops over partial writes and EINTR; on any other error it stops without reporting it.
void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gdtest-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string in place with the name it created.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Files the tests made read-only must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(FPath, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  // All errors are ignored, so a destructor never throws.
  std::filesystem::remove_all(FPath, ec);
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // The stream is checked only after the write, which catches failure to open as well as failure
  // to write.
  if (!out) throw std::runtime_error("cannot write " + Path);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool RepairLogIsClean(const std::string& Log) {
  // The backreference requires equal counts: "Table 'a': 5 rows found, 5 copied" matches, but "… 5
  // rows found, 4 copied" does not. An empty log counts as clean.
  static const std::regex kCopiedWhole(R"(Table '[^']*': (\d+) rows found, \1 copied)");
  std::istringstream lines(Log);
  for (std::string line; std::getline(lines, line);)
    if (!std::regex_match(line, kCopiedWhole)) return false;
  return true;
}

std::vector<std::string> FolderEntries(const std::string& Path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path))
    names.push_back(entry.path().filename().native());
  // Sorting makes the result independent of the order in which the directory is read.
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<TMount> TMount::Tmpfs(const std::string& Folder, size_t Bytes,
                                      std::string& Refusal) {
  const std::string options = "size=" + std::to_string(Bytes) + ",mode=0700";
  // This mount is mode 0700 with nosuid and nodev; SetReadOnly repeats the same options.
  if (::mount("tmpfs", Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    Refusal = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TMount>(new TMount(Folder, options));
}

// A bind mount takes the read-only flag only when it is mounted again.
std::unique_ptr<TMount> TMount::ReadOnlyBind(const std::string& Folder, std::string& Refusal) {
  if (::mount(Folder.c_str(), Folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    Refusal = std::strerror(errno);
    return nullptr;
  }
  // The object exists before the remount, so if the remount fails and nullptr is returned, the
  // destructor still undoes the bind mount.
  std::unique_ptr<TMount> mounted(new TMount(Folder, std::string()));
  if (::mount(nullptr, Folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    Refusal = std::strerror(errno);
    return nullptr;
  }
  return mounted;
}

// A lazy detach succeeds even while files under the folder are still open.
TMount::~TMount() { ::umount2(FFolder.c_str(), MNT_DETACH); }

namespace {
const char kFiller[] = "/.filler";
}  // namespace

void TMount::Fill() {
  const int fd =
      ::open((FFolder + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot make the filler: " + std::string(std::strerror(errno)));
  const std::vector<char> block(4096, 'x');
  // Whole pages, then what is left in ever smaller pieces, until the file system refuses.
  for (size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
}

void TMount::Unfill() { std::filesystem::remove(FFolder + kFiller); }

bool TMount::SetReadOnly(bool ReadOnly) {
  // A remount applies only the flags it is given, so nosuid and nodev are passed again.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (ReadOnly ? MS_RDONLY : 0);
  return ::mount("tmpfs", FFolder.c_str(), "tmpfs", flags, FOptions.c_str()) == 0;
}

THelperRegistrar::THelperRegistrar(const char* Name, THelperFunction Function) {
  Helpers()[Name] = std::move(Function);
}

// Called in a helper child, where fd 3 is the pipe to the parent.
void Signal(const std::string& Line) { WriteAll(kToParentFd, Line + "\n"); }

std::string WaitCommand() {
  // The static buffer keeps bytes read past a newline for the next call; the wait has no timeout,
  // and an empty string comes back at end of file.
  static std::string buffer;
  std::string line;
  return ReadLineFrom(kFromParentFd, buffer, line, -1) ? line : std::string();
}

THelperProcess::THelperProcess(const std::string& Name, const std::vector<std::string>& Args) {
  int up[2], down[2];
  // O_CLOEXEC keeps the pipes out of other children; dup2 makes copies without that flag, so fds 3
  // and 4 survive the exec.
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string self = SelfPath();
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    dup2(up[1], kToParentFd);
    dup2(down[0], kFromParentFd);
    std::vector<std::string> argv = {self, "--helper", Name};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(self.c_str(), cargv.data());
    // Exit code 127 reports that the exec failed.
    _exit(127);
  }
  // The parent closes the child's ends, so its reads see end of file once the child exits.
  close(up[1]);
  close(down[0]);
  FFromChild = up[0];
  FToChild = down[1];
}

// A child that was never waited for is killed and reaped, so no zombie is left.
THelperProcess::~THelperProcess() {
  if (!FExited) {
    Kill();
    Wait();
  }
  close(FFromChild);
  close(FToChild);
}

std::string THelperProcess::ReadLine(int TimeoutMs) {
  std::string line;
  return ReadLineFrom(FFromChild, FBuffer, line, TimeoutMs) ? line : std::string();
}

void THelperProcess::Send(const std::string& Line) { WriteAll(FToChild, Line + "\n"); }

void THelperProcess::Kill() {
  if (!FExited && FPid > 0) kill(FPid, SIGKILL);
}

int THelperProcess::Wait() {
  if (!FExited) {
    while (waitpid(FPid, &FStatus, 0) < 0 && errno == EINTR) {
    }
    FExited = true;
  }
  // A killed child reports 128 plus the signal number; SIGKILL gives 137.
  return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus);
}

int RunProgram(const std::string& Program, const std::vector<std::string>& Args,
               const std::map<std::string, std::string>& Env, std::string* Output) {
  int out[2];
  // stdout and stderr share one pipe, so Output has both, interleaved.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    // Env adds to or overrides the inherited environment; it does not replace it.
    for (auto& [k, v] : Env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(Program.c_str(), cargv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char chunk[4096];
  // The whole output is read before waitpid, so the child never blocks on a full pipe.
  for (;;) {
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (Output) *Output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport

namespace testsupport {

int RunHelper(int argc, char** argv) {
  // argv[1] is "--helper", argv[2] the name, and the rest are the helper's arguments; an unknown
  // name exits with 126.
  auto it = Helpers().find(argv[2]);
  if (it == Helpers().end()) {
    std::fprintf(stderr, "unknown helper %s\n", argv[2]);
    return 126;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  return it->second(args);
}

bool ByteLockedByOther(const std::string& Path, int64_t Position) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = static_cast<off_t>(Position);
  query.l_len = 1;
  // F_OFD_GETLK reports a lock that conflicts with a write lock on that one byte. This descriptor
  // is new and holds no locks, so any lock reported belongs to another open file description. A
  // file that cannot be opened counts as not locked.
  const bool asked = fcntl(fd, F_OFD_GETLK, &query) == 0;
  ::close(fd);
  return asked && query.l_type != F_UNLCK;
}

}  // namespace testsupport
