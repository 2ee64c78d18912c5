/*
 * Mounts a tmpfs of a given size on a fresh temporary folder, so tests can face a full disk or a
 * read-only folder for real. Fill takes the free space and Unfill gives it back; SetReadOnly
 * remounts with the same size; the destructor unmounts and removes the folder.
 */
#include "tests/support/MountedFileSystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

const char kFiller[] = ".filler";

std::string options(size_t Bytes) { return "size=" + std::to_string(Bytes) + ",mode=0777"; }

}  // namespace

std::unique_ptr<TMountedTmpfs> TMountedTmpfs::Mount(size_t Bytes, std::string& Refusal) {
  std::string pattern = (std::filesystem::temp_directory_path() / "gdmount-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // mode=0777 makes the mounted root writable by any user.
  if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options(Bytes).c_str()) != 0) {
    Refusal = std::strerror(errno);
    // A refused mount leaves the empty folder behind, so it is removed here.
    rmdir(pattern.c_str());
    return nullptr;
  }
  return std::unique_ptr<TMountedTmpfs>(new TMountedTmpfs(pattern, Bytes));
}

TMountedTmpfs::~TMountedTmpfs() {
  // If a normal unmount fails, the mount is detached lazily instead.
  if (::umount(FPath.c_str()) != 0) ::umount2(FPath.c_str(), MNT_DETACH);
  rmdir(FPath.c_str());
}

void TMountedTmpfs::Fill() {
  const int fd = ::open(File(kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot make the filler: " + std::string(std::strerror(errno)));
  const std::vector<char> block(4096, 'x');
  // Whole pages, then what is left byte by byte, until the file system refuses.
  for (size_t size = block.size(); size > 0; size = size > 1 ? size / 2 : 0)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
}

void TMountedTmpfs::Unfill() { std::filesystem::remove(File(kFiller)); }

bool TMountedTmpfs::SetReadOnly(bool ReadOnly) {
  const unsigned long flags = MS_REMOUNT | (ReadOnly ? MS_RDONLY : 0);
  // The size option is given again so that the remount keeps the same limit.
  return ::mount("tmpfs", FPath.c_str(), "tmpfs", flags, options(FBytes).c_str()) == 0;
}

}  // namespace testsupport
