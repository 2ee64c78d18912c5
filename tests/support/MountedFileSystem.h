// A small file system of the test's own, for the faults a test must meet for real: a disk that
// is full, a folder that cannot be written. TMountedTmpfs mounts a tmpfs of a given size on a
// fresh folder and unmounts it (then removes the folder) when it goes.
//
// Mounting needs the right to mount (root, as the tests run here and in CI): Mount answers
// nullptr with the system's reason when it is refused, and the test then skips with that reason.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

class TMountedTmpfs {
 public:
  static std::unique_ptr<TMountedTmpfs> Mount(size_t Bytes, std::string& Refusal);
  ~TMountedTmpfs();
  TMountedTmpfs(const TMountedTmpfs&) = delete;
  TMountedTmpfs& operator=(const TMountedTmpfs&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

  // Takes every free byte with a file of its own, so that the next write fails with ENOSPC
  // (creating an empty file still works); Unfill gives the space back.
  void Fill();
  void Unfill();
  // Remounts read-only, or writable again; false when the system refuses.
  bool SetReadOnly(bool ReadOnly);

 private:
  TMountedTmpfs(std::string Path, size_t Bytes) : FPath(std::move(Path)), FBytes(Bytes) {}

  std::string FPath;
  size_t FBytes;
};

// The skip of a test that needs a mounted file system the system refused.
#define SKIP_WITHOUT_MOUNT(mounted, refusal)                                          \
  if (!(mounted)) GTEST_SKIP() << "this test mounts a small tmpfs of its own and the " \
                                  "system refused it: "                               \
                               << (refusal)

}  // namespace testsupport
