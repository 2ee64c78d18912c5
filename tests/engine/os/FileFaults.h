// Engine tests: the path a descriptor names, and a fault injector that fails one write of one
// file by its number.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/os/ZEVOSFileProbe.h"

namespace testsupport {

// The path descriptor Fd of this process names; "" when it names none.
inline std::string PathOfFd(int Fd) {
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(Fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// Fails every write to the file Path from the Target-th (from 0) on with Error, as a disk that
// stopped taking writes (the database file tries a failed write again once); every other call
// goes on.
class TFailWritesFrom : public zev::IOSFaultInjector {
 public:
  TFailWritesFrom(const std::string& Path, int Target, int Error)
      : FPath(std::filesystem::weakly_canonical(Path).string()), FTarget(Target), FError(Error) {}
  zev::TOSFault Before(zev::TOSCall Call, int Fd, int64_t, int64_t) override {
    if (Call != zev::TOSCall::Write || PathOfFd(Fd) != FPath || FSeen++ < FTarget) return {};
    return {.Error = FError};
  }

 private:
  std::string FPath;
  int FTarget;
  int FError;
  int FSeen = 0;
};

}  // namespace testsupport
