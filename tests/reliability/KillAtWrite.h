// A writer killed at one write of the database file, chosen by its number: the seam of the
// kill-point tests. Installed as the file layer's fault injector in a helper process, it counts
// the writes to one file and, at the chosen one, tells the test which write it was (a line on
// the helper's pipe) and dies by SIGKILL, before the write or, torn, once the part of it up to
// the next system page is written.
#pragma once

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "engine/os/ZEVOSFileProbe.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "engine/pagecache/ZEVPage.h"
#include "tests/support/TestSupport.h"

namespace reliability {

inline bool isFileOf(int Fd, const std::string& Path) {
  char Link[4096];
  const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
  const ssize_t n = ::readlink(Proc.c_str(), Link, sizeof Link - 1);
  return n > 0 && std::string(Link, static_cast<size_t>(n)) == Path;
}

// Kills this process at the Target-th write (from 0) of the database file since installation:
// before it, or (Torn) once the part of it up to the next system page has been written. Tells
// the test which write it was before dying; a write that lies within one system page cannot be
// torn, which it tells as "untearable".
class TKillAtWrite : public zev::IOSFaultInjector {
 public:
  TKillAtWrite(const std::string& Path, int Target, bool Torn, int64_t FirstPage, int64_t PageSize)
      : FPath(std::filesystem::canonical(Path).string()),
        FTarget(Target),
        FTorn(Torn),
        FFirstPage(FirstPage),
        FPageSize(PageSize) {}

  zev::TOSFault Before(zev::TOSCall Call, int Fd, int64_t Count, int64_t Position) override {
    if (Call != zev::TOSCall::Write || !isFileOf(Fd, FPath)) return {};
    if (FCutAt >= 0 && Position == FCutAt) die("torn " + FWhat);  // the rest of the cut write
    if (FSeen++ != FTarget) return {};
    FWhat = std::to_string(FTarget) + " " + describe(Count, Position);
    if (!FTorn) die("before " + FWhat);
    const int64_t SystemPage = ::sysconf(_SC_PAGESIZE);
    const int64_t Boundary = (Position / SystemPage + 1) * SystemPage;
    if (Boundary >= Position + Count) die("untearable " + FWhat);
    FCutAt = Boundary;
    zev::TOSFault Fault;
    Fault.Transfer = Boundary - Position;
    return Fault;
  }

 private:
  [[noreturn]] static void die(const std::string& Line) {
    testsupport::Signal(Line);
    std::raise(SIGKILL);
    _exit(99);  // not reached
  }

  // "header", "page <n>", "state of page <n>" or "<count> bytes at <position>".
  std::string describe(int64_t Count, int64_t Position) const {
    if (Position == 0 && Count == static_cast<int64_t>(zev::TABSDBHeader::Size)) return "header";
    const int64_t Offset = Position - FFirstPage;
    if (Offset >= 0 && Offset % FPageSize == 0 && Count == FPageSize)
      return "page " + std::to_string(Offset / FPageSize);
    if (Offset >= 0 && Offset % FPageSize == zev::TABSDiskPageHeader::StateOffset && Count == 4)
      return "state of page " + std::to_string(Offset / FPageSize);
    return std::to_string(Count) + " bytes at " + std::to_string(Position);
  }

  const std::string FPath;
  const int FTarget;
  const bool FTorn;
  const int64_t FFirstPage, FPageSize;
  int FSeen = 0;
  int64_t FCutAt = -1;
  std::string FWhat;
};

}  // namespace reliability
