/*
 * Tests the engine's file-handle layer (TOSFile and the free file functions) on a POSIX system:
 * byte-range locks, share modes, the read-only attribute, positioned I/O past 4 GiB, raw-byte file
 * names, copying into a new file, error codes and the write recorder. Cross-process cases start
 * the os_file helper, which opens the file with the access and share given as arguments and
 * answers lock and unlock commands one line at a time. The test waits for its "ready", talks to it
 * in lockstep, and kills and reaps it to show that its locks and share markers end with its
 * process. Each OSFileTest starts from a fresh temporary folder holding the 20-byte data.bin.
 * Every error check reads LastOSError right after the call it concerns, because that value belongs
 * to the calling thread.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/ZEVOSFile.h"
#include "engine/os/ZEVOSFileProbe.h"
#include "tests/support/TestSupport.h"

namespace {

using zev::LastOSError;
using zev::TOSAccess;
using zev::TOSFile;
using zev::TOSShare;

// Gives the text passed to the helper on its command line; any value other than Read becomes "rw",
// and parseAccess turns the text back into the same value.
const char* accessName(TOSAccess Access) { return Access == TOSAccess::Read ? "r" : "rw"; }

// The helper receives these three texts as its share argument; "?" is reached only for a value
// outside the three enumerators.
const char* shareName(TOSShare Share) {
  switch (Share) {
    case TOSShare::ShareNone:
      return "none";
    case TOSShare::ShareRead:
      return "read";
    case TOSShare::ShareReadWrite:
      return "readwrite";
  }
  return "?";
}

// Any text other than "r" means ReadWrite, so a misspelt argument opens the file read-write rather
// than failing.
TOSAccess parseAccess(const std::string& Text) {
  return Text == "r" ? TOSAccess::Read : TOSAccess::ReadWrite;
}

// Unknown text falls through to ShareReadWrite, the most permissive mode.
TOSShare parseShare(const std::string& Text) {
  if (Text == "none") return TOSShare::ShareNone;
  if (Text == "read") return TOSShare::ShareRead;
  return TOSShare::ShareReadWrite;
}

// Builds the helper's failure reply from this thread's last error; tests compare replies with
// "error " plus a zev code, so both sides must keep this exact format.
std::string errorLine() { return "error " + std::to_string(LastOSError().Code); }

// Holds a handle in another process. Args: path, access, share. Signals
// "ready" once open, then answers the commands "lock OFFSET COUNT" and "unlock OFFSET COUNT"
// with "ok" or "error CODE" until the test goes away or kills it.
TEST_HELPER(os_file) {
  TOSFile file;
  // On failure the helper sends the error line in place of "ready", so the test's expectation
  // shows the code that refused the open.
  if (!file.Open(Args[0], parseAccess(Args[1]), parseShare(Args[2]))) {
    testsupport::Signal(errorLine());
    return 1;
  }
  // Sent only after Open succeeded, because the test treats "ready" as proof that the handle, its
  // share mode and any later locks are in place.
  testsupport::Signal("ready");
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    // An empty command ends the helper with exit code 0.
    if (command.empty()) return 0;
    std::istringstream in(command);
    std::string op;
    // Missing numbers leave offset and count at 0; a lock with a count of 0 is refused as invalid,
    // so a malformed command gets an error reply rather than a lock.
    int64_t offset = 0, count = 0;
    in >> op >> offset >> count;
    // Any op other than "lock" is taken as an unlock.
    const bool done =
        op == "lock" ? file.LockBytes(offset, count) : file.UnlockBytes(offset, count);
    // The error line is built straight after the failed call on this thread, before anything else
    // can change the last error.
    testsupport::Signal(done ? "ok" : errorLine());
  }
}

// One way of opening a file; kModes lists all six pairings, and kShareAllowed is indexed by their
// positions in that list.
struct TMode {
  TOSAccess Access;
  TOSShare Share;
};

std::string modeText(const TMode& Mode) {
  return std::string(accessName(Mode.Access)) + "/" + shareName(Mode.Share);
}

// Starts a helper holding Path open in Mode; fails the test unless it got it.
std::unique_ptr<testsupport::THelperProcess> holdInOtherProcess(const std::string& Path,
                                                                const TMode& Mode) {
  // The argument order (path, access, share) must match the helper's reading of Args[0], Args[1]
  // and Args[2].
  auto helper = std::make_unique<testsupport::THelperProcess>(
      "os_file", std::vector<std::string>{Path, accessName(Mode.Access), shareName(Mode.Share)});
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a value;
  // the mode text says which open failed, and the helper is still returned so the caller can clean
  // it up.
  EXPECT_EQ(helper->ReadLine(), "ready") << modeText(Mode);
  return helper;
}

// Sends one command and blocks for its one-line reply, so the lock state in the other process is
// settled before the test's next step.
std::string askHelper(testsupport::THelperProcess& Helper, const std::string& Command) {
  Helper.Send(Command);
  return Helper.ReadLine();
}

// A process ended by SIGKILL (9) must report 128 + 9 = 137; waiting for it ensures its
// descriptors, and with them its locks, are gone before the test checks that they are freed.
void killAndReap(testsupport::THelperProcess& Helper) {
  Helper.Kill();
  EXPECT_EQ(Helper.Wait(), 128 + SIGKILL);
}

class OSFileTest : public ::testing::Test {
 protected:
  // Rewritten before every test: offsets used below assume these 20 bytes, e.g. reading 4 bytes at
  // offset 10 gives "abcd".
  void SetUp() override { testsupport::WriteFile(FPath, "0123456789abcdefghij"); }

  testsupport::TTempDir FDir;
  // Members initialise in declaration order, so FDir exists before File is called on it; swapping
  // the two members would use FDir before it is constructed.
  const std::string FPath = FDir.File("data.bin");
};

// --- Byte-range locks ---------------------------------------------------------------------

const TOSAccess kAccesses[] = {TOSAccess::Read, TOSAccess::ReadWrite};

// Runs all four read/read-write pairings of holder and other; offset 360 lies far past the 20-byte
// file, and locking there is allowed.
TEST_F(OSFileTest, LockedByteIsRefusedThroughEveryHandleOfTheProcess) {
  // A read-only descriptor cannot take an exclusive lock itself; every pairing must still
  // exclude the other.
  for (TOSAccess holderAccess : kAccesses) {
    for (TOSAccess otherAccess : kAccesses) {
      SCOPED_TRACE(std::string(accessName(holderAccess)) + " then " + accessName(otherAccess));
      TOSFile holder, other;
      ASSERT_TRUE(holder.Open(FPath, holderAccess, TOSShare::ShareReadWrite));
      ASSERT_TRUE(other.Open(FPath, otherAccess, TOSShare::ShareReadWrite));
      ASSERT_TRUE(holder.LockBytes(360, 1));

      // Locking a byte this same handle already holds is refused, so locks are not re-entrant; a
      // second handle in the same process is refused too, so the lock belongs to the handle, not
      // to the process.
      EXPECT_FALSE(holder.LockBytes(360, 1));
      EXPECT_EQ(LastOSError().Code, zev::kLockViolation);
      EXPECT_FALSE(other.LockBytes(360, 1));
      EXPECT_EQ(LastOSError().Code, zev::kLockViolation);
      EXPECT_TRUE(other.LockBytes(361, 1));
      // The probe answers as a lock attempt would, and takes nothing.
      EXPECT_EQ(holder.IsLocked(360, 1), 1);
      EXPECT_EQ(other.IsLocked(360, 1), 1);
      EXPECT_EQ(other.IsLocked(361, 1), 1);
      EXPECT_EQ(holder.IsLocked(355, 10), 1);
      EXPECT_EQ(other.IsLocked(362, 4), 0);
      // The lock on 362 succeeding shows that the probes before it took nothing.
      EXPECT_TRUE(holder.LockBytes(362, 1));
      ASSERT_TRUE(holder.UnlockBytes(362, 1));

      // After the holder releases 360 the other handle takes it, and from then on the former
      // holder is the one refused.
      ASSERT_TRUE(holder.UnlockBytes(360, 1));
      EXPECT_TRUE(other.LockBytes(360, 1));
      EXPECT_FALSE(holder.LockBytes(360, 1));
    }
  }
}

// A lock refusal carries the text of EAGAIN and is not critical, so a caller may simply try again
// later.
TEST_F(OSFileTest, LockRefusalHasTheLockViolationTextAndIsNotCritical) {
  TOSFile holder, other;
  ASSERT_TRUE(holder.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(other.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(holder.LockBytes(0, 1));
  ASSERT_FALSE(other.LockBytes(0, 1));
  EXPECT_EQ(LastOSError().Message, "Resource temporarily unavailable");
  EXPECT_FALSE(zev::IsCriticalOSError(LastOSError().Code));
}

// Each case gets fresh handles; the holder takes [100, 110) and the other handle, read-only, tries
// a range: [95, 101) and [109, 110) overlap by one byte, while [90, 100) and [110, 115) only touch
// and are free.
TEST_F(OSFileTest, OverlappingRangesAreRefusedThroughAnyHandle) {
  struct Case {
    int64_t Offset, Count;
    bool Free;
  };
  // The held range is [100, 110).
  const Case cases[] = {
      {100, 10, false}, {95, 6, false}, {109, 1, false}, {102, 2, false},
      {90, 30, false},  {90, 10, true}, {110, 5, true},  {0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Count));
    TOSFile holder, other;
    ASSERT_TRUE(holder.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
    ASSERT_TRUE(other.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
    ASSERT_TRUE(holder.LockBytes(100, 10));
    EXPECT_EQ(other.LockBytes(c.Offset, c.Count), c.Free);
    // A free range is released first, so the holder's own attempt below meets only its [100, 110)
    // lock; an overlapping range is refused even through the handle that holds the lock.
    if (c.Free) {
      ASSERT_TRUE(other.UnlockBytes(c.Offset, c.Count));
    }
    EXPECT_EQ(holder.LockBytes(c.Offset, c.Count), c.Free);
  }
}

// Unlock matches exact ranges: a part ({10,2}, {11,3}), a larger range ({10,5}), a shifted one
// ({9,5}) and a disjoint one ({20,1}) all fail with kNotLocked.
TEST_F(OSFileTest, UnlockMustNameTheRangeExactlyAsLocked) {
  struct Case {
    int64_t Offset, Count;
  };
  // The locked range is [10, 14); none of these names it.
  const Case wrong[] = {{10, 2}, {11, 3}, {10, 5}, {9, 5}, {20, 1}};
  TOSFile holder, other;
  ASSERT_TRUE(holder.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(other.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(holder.LockBytes(10, 4));
  for (const Case& c : wrong) {
    EXPECT_FALSE(holder.UnlockBytes(c.Offset, c.Count)) << c.Offset << "+" << c.Count;
    EXPECT_EQ(LastOSError().Code, zev::kNotLocked);
  }
  // Another handle cannot release it either, and the failed attempts changed nothing.
  EXPECT_FALSE(other.UnlockBytes(10, 4));
  EXPECT_FALSE(other.LockBytes(11, 1));
  EXPECT_TRUE(holder.UnlockBytes(10, 4));
  // A second unlock of a range already released fails, and only after the real release can the
  // other handle lock byte 11.
  EXPECT_FALSE(holder.UnlockBytes(10, 4));
  EXPECT_TRUE(other.LockBytes(11, 1));
}

// Two one-byte locks that touch are not merged: releasing [10, 11) frees only that byte and leaves
// [11, 12) held.
TEST_F(OSFileTest, AdjacentRangesStaySeparateLocks) {
  TOSFile holder, other;
  ASSERT_TRUE(holder.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(other.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(holder.LockBytes(10, 1));
  ASSERT_TRUE(holder.LockBytes(11, 1));
  ASSERT_TRUE(holder.UnlockBytes(10, 1));
  EXPECT_TRUE(other.LockBytes(10, 1));
  EXPECT_FALSE(other.LockBytes(11, 1));
}

// The holder's destructor at the end of the inner block closes it; both of its ranges, taken
// through a read-only handle, must be free afterwards.
TEST_F(OSFileTest, LocksVanishWhenTheHandleCloses) {
  TOSFile other;
  ASSERT_TRUE(other.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  {
    TOSFile holder;
    ASSERT_TRUE(holder.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
    ASSERT_TRUE(holder.LockBytes(360, 1));
    ASSERT_TRUE(holder.LockBytes(376, 4));
    EXPECT_FALSE(other.LockBytes(376, 1));
  }
  EXPECT_TRUE(other.LockBytes(360, 1));
  EXPECT_TRUE(other.LockBytes(376, 4));
}

// A range is valid only for a positive count, a non-negative offset and an end (offset + count) no
// greater than kMaxLockEnd: {kMaxLockEnd, 1} ends one past the limit, {kMaxLockEnd - 1, 2} as
// well, and {INT64_MAX, 1} would overflow the sum.
TEST_F(OSFileTest, LockArgumentsOutsideTheLockableRangeAreInvalid) {
  struct Case {
    int64_t Offset, Count;
  };
  const Case cases[] = {
      {0, 0},        {5, -1}, {-1, 1}, {TOSFile::kMaxLockEnd, 1}, {TOSFile::kMaxLockEnd - 1, 2},
      {INT64_MAX, 1}};
  TOSFile file;
  ASSERT_TRUE(file.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  for (const Case& c : cases) {
    EXPECT_FALSE(file.LockBytes(c.Offset, c.Count)) << c.Offset << "+" << c.Count;
    EXPECT_EQ(LastOSError().Code, EINVAL);
  }
  // Ends exactly at kMaxLockEnd, the largest accepted end.
  EXPECT_TRUE(file.LockBytes(TOSFile::kMaxLockEnd - 1, 1));
  // 5 << 32 is 21474836480, so lock offsets are not limited to 32 bits or to the file's size.
  EXPECT_TRUE(file.LockBytes(int64_t{5} << 32, 1));  // beyond 4 GiB, far past the end
}

// Repeated with a read-only and a read-write helper; the single byte 360 and the range [355, 365)
// around it are both refused, with the same code as within one process.
TEST_F(OSFileTest, LockHeldByAnotherProcessIsFreedWhenThatProcessIsKilled) {
  for (TOSAccess helperAccess : kAccesses) {
    SCOPED_TRACE(accessName(helperAccess));
    auto helper = holdInOtherProcess(FPath, {helperAccess, TOSShare::ShareReadWrite});
    ASSERT_EQ(askHelper(*helper, "lock 360 1"), "ok");

    TOSFile file;
    ASSERT_TRUE(file.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
    EXPECT_FALSE(file.LockBytes(360, 1));
    EXPECT_EQ(LastOSError().Code, zev::kLockViolation);
    EXPECT_FALSE(file.LockBytes(355, 10));
    ASSERT_TRUE(file.LockBytes(376, 1));
    // The reverse direction: a lock taken by this process is refused in the helper, whose reply
    // carries kLockViolation.
    EXPECT_EQ(askHelper(*helper, "lock 376 1"), "error " + std::to_string(zev::kLockViolation));

    killAndReap(*helper);
    // Once the helper is killed and reaped, its lock on 360 is gone without any unlock.
    EXPECT_TRUE(file.LockBytes(360, 1));
  }
}

TEST_F(OSFileTest, LockReleasedByAnotherProcessCanBeTaken) {
  auto helper = holdInOtherProcess(FPath, {TOSAccess::ReadWrite, TOSShare::ShareReadWrite});
  ASSERT_EQ(askHelper(*helper, "lock 100 8"), "ok");
  TOSFile file;
  ASSERT_TRUE(file.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  EXPECT_FALSE(file.LockBytes(104, 1));
  // Releasing only [100, 104) of the helper's [100, 108) is refused with kNotLocked and leaves the
  // whole range held.
  EXPECT_EQ(askHelper(*helper, "unlock 100 4"), "error " + std::to_string(zev::kNotLocked));
  ASSERT_EQ(askHelper(*helper, "unlock 100 8"), "ok");
  EXPECT_TRUE(file.LockBytes(104, 1));
}

// --- Share modes ----------------------------------------------------------------------------

const TMode kModes[] = {
    {TOSAccess::Read, TOSShare::ShareNone},      {TOSAccess::Read, TOSShare::ShareRead},
    {TOSAccess::Read, TOSShare::ShareReadWrite}, {TOSAccess::ReadWrite, TOSShare::ShareNone},
    {TOSAccess::ReadWrite, TOSShare::ShareRead}, {TOSAccess::ReadWrite, TOSShare::ShareReadWrite},
};

// Whether a second open is allowed: rows are the mode of the handle already open, columns the
// mode of the new open, both in the order of kModes (r/none, r/read, r/readwrite, rw/none,
// rw/read, rw/readwrite). This is the sharing table of Windows file handles.
const bool kShareAllowed[6][6] = {
    {0, 0, 0, 0, 0, 0},  // r/none: nothing else
    {0, 1, 1, 0, 0, 0},  // r/read: readers that let this one read
    {0, 1, 1, 0, 1, 1},  // r/readwrite: anyone who lets this one read
    {0, 0, 0, 0, 0, 0},  // rw/none
    {0, 0, 1, 0, 0, 0},  // rw/read: readers that let this one write
    {0, 0, 1, 0, 0, 1},  // rw/readwrite: anyone who lets this one read and write
};

// Opens every held/next pair of modes in one process; e.g. held r/read (row 1) against next
// rw/readwrite (column 5) is 0, because the new open wants to write while the holder shares only
// reading.
TEST_F(OSFileTest, ShareModesBetweenHandlesOfOneProcess) {
  for (int held = 0; held < 6; ++held) {
    for (int next = 0; next < 6; ++next) {
      SCOPED_TRACE(modeText(kModes[held]) + " then " + modeText(kModes[next]));
      TOSFile first, second;
      ASSERT_TRUE(first.Open(FPath, kModes[held].Access, kModes[held].Share));
      const bool opened = second.Open(FPath, kModes[next].Access, kModes[next].Share);
      EXPECT_EQ(opened, kShareAllowed[held][next]);
      if (!opened) {
        EXPECT_EQ(LastOSError().Code, zev::kSharingViolation);
        // A refusal carries the text of EBUSY, and the refused handle must stay closed instead of
        // keeping a half-open descriptor.
        EXPECT_EQ(LastOSError().Message, "Device or resource busy");
        EXPECT_FALSE(second.IsOpen());
      }
    }
  }
}

// One helper per held mode; each next open in this process closes at the end of its iteration, so
// the six attempts never constrain one another.
TEST_F(OSFileTest, ShareModesBetweenProcesses) {
  for (int held = 0; held < 6; ++held) {
    auto helper = holdInOtherProcess(FPath, kModes[held]);
    for (int next = 0; next < 6; ++next) {
      SCOPED_TRACE(modeText(kModes[held]) + " then " + modeText(kModes[next]));
      TOSFile file;
      const bool opened = file.Open(FPath, kModes[next].Access, kModes[next].Share);
      EXPECT_EQ(opened, kShareAllowed[held][next]);
      if (!opened) {
        EXPECT_EQ(LastOSError().Code, zev::kSharingViolation);
      }
    }
    // The helper's markers go with its process.
    killAndReap(*helper);
    // Even the most exclusive mode, rw/none, opens once the helper is gone, so no marker of its
    // mode outlives its process.
    TOSFile exclusive;
    EXPECT_TRUE(exclusive.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareNone));
  }
}

// While first holds r/none even a fully sharing reader is refused; once first closes, second may
// open exclusively, and first, reopened, is now refused by second.
TEST_F(OSFileTest, ShareModesOfAClosedHandleNoLongerApply) {
  TOSFile first, second;
  ASSERT_TRUE(first.Open(FPath, TOSAccess::Read, TOSShare::ShareNone));
  EXPECT_FALSE(second.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
  ASSERT_TRUE(first.Close());
  EXPECT_TRUE(second.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareNone));
  EXPECT_FALSE(first.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
}

TEST_F(OSFileTest, CreateReplacesContentOnlyWhenTheShareModesAllowIt) {
  // The create asks for read and write and shares both: allowed where such an open is.
  for (int held = 0; held < 6; ++held) {
    for (const bool otherProcess : {false, true}) {
      SCOPED_TRACE(modeText(kModes[held]) + (otherProcess ? " in another process" : ""));
      // Rewritten each round because an allowed Create empties the file; holder, helper and
      // created all end with the iteration.
      testsupport::WriteFile(FPath, "precious");
      TOSFile holder;
      std::unique_ptr<testsupport::THelperProcess> helper;
      if (otherProcess) {
        helper = holdInOtherProcess(FPath, kModes[held]);
      } else {
        ASSERT_TRUE(holder.Open(FPath, kModes[held].Access, kModes[held].Share));
      }

      TOSFile created;
      const bool allowed = kShareAllowed[held][5];
      EXPECT_EQ(created.Create(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite), allowed);
      if (allowed) {
        EXPECT_EQ(created.GetSize(), 0);
      } else {
        EXPECT_EQ(LastOSError().Code, zev::kSharingViolation);
        EXPECT_EQ(testsupport::ReadFile(FPath), "precious");
      }
    }
  }
}

// A handle made by Create keeps its ShareRead: a later read-write open is refused, a read-only one
// allowed, as row rw/read of the table says.
TEST_F(OSFileTest, CreatedHandleHoldsItsShareMode) {
  const std::string path = FDir.File("new.bin");
  TOSFile created, other;
  ASSERT_TRUE(created.Create(path, TOSAccess::ReadWrite, TOSShare::ShareRead));
  EXPECT_TRUE(zev::FileExists(path));
  EXPECT_EQ(created.GetSize(), 0);
  EXPECT_FALSE(other.Open(path, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  EXPECT_TRUE(other.Open(path, TOSAccess::Read, TOSShare::ShareReadWrite));
}

// Deleting is refused under every mode, even ShareReadWrite, for as long as the handle is open;
// the content is rewritten each round because the previous round deleted the file.
TEST_F(OSFileTest, DeleteIsRefusedWhileAHandleIsOpen) {
  for (const TMode& mode : kModes) {
    SCOPED_TRACE(modeText(mode));
    testsupport::WriteFile(FPath, "x");
    {
      TOSFile file;
      ASSERT_TRUE(file.Open(FPath, mode.Access, mode.Share));
      EXPECT_FALSE(zev::DeleteFile(FPath));
      EXPECT_EQ(LastOSError().Code, zev::kSharingViolation);
      EXPECT_TRUE(zev::FileExists(FPath));
    }
    EXPECT_TRUE(zev::DeleteFile(FPath));
    EXPECT_FALSE(zev::FileExists(FPath));
  }
}

// The same refusal holds when the open handle lives in another process, and ends once that process
// is killed and reaped.
TEST_F(OSFileTest, DeleteIsRefusedWhileAnotherProcessHasTheFileOpen) {
  auto helper = holdInOtherProcess(FPath, {TOSAccess::Read, TOSShare::ShareReadWrite});
  EXPECT_FALSE(zev::DeleteFile(FPath));
  EXPECT_EQ(LastOSError().Code, zev::kSharingViolation);
  killAndReap(*helper);
  EXPECT_TRUE(zev::DeleteFile(FPath));
  EXPECT_FALSE(zev::FileExists(FPath));
}

// --- Exclusion under contention ------------------------------------------------------------

// Threads race for the same exclusive right, each through a handle of its own; whoever gets it
// counts itself in and out, and nobody may find someone else in.
struct TRace {
  // Prepare runs once per thread before its rounds, and a thread whose Prepare fails takes no
  // part; Take returns true when it won the right, and Give releases it.
  std::function<bool(TOSFile&)> Prepare;  // once per thread
  std::function<bool(TOSFile&)> Take;
  std::function<void(TOSFile&)> Give;
};

// Six threads each try 1000 times; holders counts who believe they hold the right, so any value
// above 1 after an increment means two held it at once.
void raceForExclusiveRight(const TRace& Race) {
  constexpr int kThreads = 6, kRounds = 1000;
  std::atomic<int> holders{0}, overlaps{0}, wins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      TOSFile file;
      if (!Race.Prepare(file)) return;
      for (int round = 0; round < kRounds; ++round) {
        if (!Race.Take(file)) continue;
        if (++holders > 1) ++overlaps;
        ++wins;
        // Yielding while holding widens the window in which a second winner would be caught.
        for (int i = 0; i < 10; ++i) std::this_thread::yield();  // keeps it long enough to meet
        // The count drops before Give releases the right, so a thread that wins just after the
        // release is never counted as overlapping.
        --holders;
        Race.Give(file);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // At least one win shows the race really took place and did not pass only because every Take
  // failed.
  EXPECT_GT(wins.load(), 0);
}

TEST_F(OSFileTest, ConcurrentExclusiveOpensNeverOverlap) {
  // The right is an exclusive r/none open, taken by opening and given back by closing.
  raceForExclusiveRight({
      [](TOSFile&) { return true; },
      [&](TOSFile& File) { return File.Open(FPath, TOSAccess::Read, TOSShare::ShareNone); },
      [](TOSFile& File) { File.Close(); },
  });
}

TEST_F(OSFileTest, ConcurrentLocksThroughReadHandlesNeverOverlap) {
  // Each thread opens its own read handle once; the right is a lock on byte 360, so read-only
  // handles must exclude each other.
  raceForExclusiveRight({
      [&](TOSFile& File) { return File.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite); },
      [](TOSFile& File) { return File.LockBytes(360, 1); },
      [](TOSFile& File) { File.UnlockBytes(360, 1); },
  });
}

// --- Attributes and access ------------------------------------------------------------------

TEST_F(OSFileTest, ReadOnlyAttributeRefusesWritingEvenToRoot) {
  // With the attribute set, a read-write open, a Create and a delete all fail with EACCES and the
  // 20 bytes stay unchanged, while a read-only open still reads them.
  ASSERT_TRUE(zev::SetFileReadOnly(FPath, true));
  EXPECT_EQ(zev::IsFileReadOnly(FPath), true);

  TOSFile file;
  EXPECT_FALSE(file.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  EXPECT_EQ(LastOSError().Code, EACCES);
  EXPECT_EQ(LastOSError().Message, "Permission denied");
  EXPECT_FALSE(file.Create(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  EXPECT_EQ(LastOSError().Code, EACCES);
  EXPECT_FALSE(zev::DeleteFile(FPath));
  EXPECT_EQ(LastOSError().Code, EACCES);
  EXPECT_EQ(testsupport::ReadFile(FPath), "0123456789abcdefghij");

  ASSERT_TRUE(file.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, 4, 10), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  ASSERT_TRUE(file.Close());

  // Clearing the attribute makes read-write opens possible again.
  ASSERT_TRUE(zev::SetFileReadOnly(FPath, false));
  EXPECT_EQ(zev::IsFileReadOnly(FPath), false);
  EXPECT_TRUE(file.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
}

// Through a read-only handle Write, SetSize and even Flush are refused with EACCES, and the file
// keeps its bytes.
TEST_F(OSFileTest, ReadHandleRefusesChanges) {
  TOSFile file;
  ASSERT_TRUE(file.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
  EXPECT_FALSE(file.Write("x", 1, 0));
  EXPECT_EQ(LastOSError().Code, EACCES);
  EXPECT_FALSE(file.SetSize(1));
  EXPECT_EQ(LastOSError().Code, EACCES);
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(LastOSError().Code, EACCES);
  EXPECT_EQ(testsupport::ReadFile(FPath), "0123456789abcdefghij");
}

// Create with read-only access still empties the file, but writing through that handle is refused.
TEST_F(OSFileTest, CreatedReadHandleEmptiesTheFileButRefusesWrites) {
  TOSFile file;
  ASSERT_TRUE(file.Create(FPath, TOSAccess::Read, TOSShare::ShareRead));
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_FALSE(file.Write("x", 1, 0));
  EXPECT_EQ(LastOSError().Code, EACCES);
}

// --- Reading, writing, size -----------------------------------------------------------------

TEST_F(OSFileTest, PositionedReadAndWriteBeyondFourGigabytes) {
  // far = 5 * 2^30 + 7 = 5368709127; after three bytes there the size is 5368709130, and the bytes
  // before them, apart from the "Z" at 2, read as zeros.
  const int64_t far = (int64_t{5} << 30) + 7;  // 5 GiB + 7: needs all 64 bits
  TOSFile file;
  ASSERT_TRUE(file.Create(FDir.File("sparse.bin"), TOSAccess::ReadWrite, TOSShare::ShareNone));
  ASSERT_TRUE(file.Write("abc", 3, far));
  EXPECT_EQ(file.GetSize(), far + 3);
  ASSERT_TRUE(file.Write("Z", 1, 2));

  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 3, far), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Asking for 16 bytes at far + 1 returns the 2 left before the end; at far + 3, the end itself,
  // the read returns 0.
  EXPECT_EQ(file.Read(buffer, 16, far + 1), 2) << "a short read at the end is no error";
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(file.Read(buffer, 16, far + 3), 0);
  EXPECT_EQ(file.Read(buffer, 3, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0Z", 3));

  // 4 GiB + 1 is 4294967297, below far, so the cut removes "abc" and a read there returns 0;
  // extending back to far + 3 brings zeros, not the old bytes.
  ASSERT_TRUE(file.SetSize((int64_t{4} << 30) + 1));  // cuts
  EXPECT_EQ(file.GetSize(), (int64_t{4} << 30) + 1);
  EXPECT_EQ(file.Read(buffer, 3, far), 0);
  ASSERT_TRUE(file.SetSize(far + 3));  // extends with zeros
  EXPECT_EQ(file.Read(buffer, 3, far), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));

  ASSERT_TRUE(file.Seek(far));
  EXPECT_EQ(file.GetPosition(), far);
  EXPECT_TRUE(file.Flush());
}

// The writer puts "XYZ" at 18 to 20, growing the file from 20 to 21 bytes; the reader then gets
// the 5 bytes from 16, "gh" followed by "XYZ", and the new size.
TEST_F(OSFileTest, WritesAreSeenThroughOtherHandles) {
  TOSFile writer, reader;
  ASSERT_TRUE(writer.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
  ASSERT_TRUE(reader.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
  ASSERT_TRUE(writer.Write("XYZ", 3, 18));
  char buffer[8] = {};
  EXPECT_EQ(reader.Read(buffer, 8, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "ghXYZ");
  EXPECT_EQ(reader.GetSize(), 21);
}

// --- File names ---------------------------------------------------------------------------

class OSFileNameTest : public ::testing::TestWithParam<testsupport::TSystemFileName> {
 protected:
  // Each name gets a folder of its own, so FolderEntries lists only what the calls on that name
  // made.
  testsupport::TTempDir FDir;
};

// Every call hands the name's bytes to the system as they are: the system lists the file under
// exactly that name, and no other name is ever made.
TEST_P(OSFileNameTest, TheSystemSeesExactlyTheBytesGiven) {
  // The name's bytes are joined into a path unchanged; the listing, stat's size of 5, and the
  // three write bits being clear after SetFileReadOnly all show the system acted on that very
  // file.
  const std::string name = GetParam().Bytes;
  const std::string path = FDir.File(name);
  const std::vector<std::string> onlyThis{name};
  TOSFile file;
  ASSERT_TRUE(file.Create(path, TOSAccess::ReadWrite, TOSShare::ShareNone))
      << LastOSError().Message;
  ASSERT_TRUE(file.Write("bytes", 5, 0));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), onlyThis);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);

  EXPECT_TRUE(zev::FileExists(path));
  ASSERT_TRUE(file.Open(path, TOSAccess::Read, TOSShare::ShareRead)) << LastOSError().Message;
  char buffer[5] = {};
  EXPECT_EQ(file.Read(buffer, 5, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  ASSERT_TRUE(file.Close());

  ASSERT_TRUE(zev::SetFileReadOnly(path, true)) << LastOSError().Message;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
  EXPECT_EQ(zev::IsFileReadOnly(path), true);
  ASSERT_TRUE(zev::SetFileReadOnly(path, false));
  EXPECT_EQ(zev::IsFileReadOnly(path), false);
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), onlyThis);

  // After the delete the folder must be empty, so no other name was ever created along the way.
  EXPECT_TRUE(zev::DeleteFile(path)) << LastOSError().Message;
  EXPECT_TRUE(testsupport::FolderEntries(FDir.Path()).empty());
}

// Each instance is named by its Label.
INSTANTIATE_TEST_SUITE_P(Names, OSFileNameTest, ::testing::ValuesIn(testsupport::kSystemFileNames),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// --- Copying into a new file ------------------------------------------------------------------

// Every byte value, and more bytes than the copy moves at once.
std::string patternedBytes(size_t Count) {
  // A zero-filled string of the right length, overwritten byte by byte below.
  std::string bytes(Count, '\0');
  // Since 7 is odd, i * 7 runs through every byte value within each 256 positions, and i / 251
  // shifts the pattern every 251 bytes so it does not repeat with period 256; e.g. i = 251 gives
  // (1757 + 1) & 0xFF = 222.
  for (size_t i = 0; i < Count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(OSFileTest, CopyToNewFileCopiesEveryByteAndThePermissionBits) {
  // (5 << 19) + 4097 = 2625537 bytes.
  const std::string bytes = patternedBytes((std::size_t{5} << 19) + 4097);  // 2.5 MiB and more
  testsupport::WriteFile(FPath, bytes);
  // 0640 is a mode the new file would not get by default, so matching it shows the bits were
  // copied.
  ASSERT_EQ(::chmod(FPath.c_str(), 0640), 0);
  const std::string target = FDir.File("copy.bin");
  ASSERT_TRUE(zev::CopyToNewFile(FPath, target)) << LastOSError().Message;
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing two 2.5 MiB strings.
  EXPECT_TRUE(testsupport::ReadFile(target) == bytes);
  EXPECT_TRUE(testsupport::ReadFile(FPath) == bytes);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An existing name is never written through: not a file, not a link to one, not a link to a
// name that does not exist yet.
TEST_F(OSFileTest, CopyToNewFileRefusesEveryExistingName) {
  // other and missing are what the links point to: the copy must neither write through a link into
  // other nor create missing through a dangling one.
  const std::string other = FDir.File("other.bin");
  testsupport::WriteFile(other, "not to be touched");
  const std::string missing = FDir.File("missing.bin");
  const struct {
    const char* Name;
    std::function<void(const std::string& Target)> Make;
  } cases[] = {
      {"a file", [](const std::string& Target) { testsupport::WriteFile(Target, "taken"); }},
      {"a link to a file",
       [&](const std::string& Target) { ASSERT_EQ(symlink(other.c_str(), Target.c_str()), 0); }},
      {"a dangling link",
       [&](const std::string& Target) { ASSERT_EQ(symlink(missing.c_str(), Target.c_str()), 0); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // ++n gives target1, target2, target3, a fresh name for each case.
    const std::string target = FDir.File("target" + std::to_string(++n));
    c.Make(target);
    // The listing is taken after the target exists, so any file the refused copy left behind would
    // show up as a difference.
    const std::vector<std::string> before = testsupport::FolderEntries(FDir.Path());
    EXPECT_FALSE(zev::CopyToNewFile(FPath, target)) << c.Name;
    EXPECT_EQ(LastOSError().Code, EEXIST) << c.Name;
    EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), before) << c.Name;
  }
  EXPECT_EQ(testsupport::ReadFile(other), "not to be touched");
  // The plain file that was in the way keeps its content.
  EXPECT_EQ(testsupport::ReadFile(FDir.File("target1")), "taken");
  EXPECT_FALSE(zev::FileExists(missing));
}

// The copy needs 200 KiB but the tmpfs holds 64 KiB, so it must fail with ENOSPC and remove the
// partial file; the source stays unchanged.
TEST_F(OSFileTest, CopyToNewFileOnAFullDiskLeavesNoPartOfTheCopy) {
  const std::string bytes = patternedBytes(200 * 1024);
  testsupport::WriteFile(FPath, bytes);
  const std::string small = FDir.File("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  std::string refusal;
  const auto mount = testsupport::TMount::Tmpfs(small, 64 * 1024, refusal);
  // Mounting usually needs privileges, so the test is skipped when the mount is refused rather
  // than failing.
  if (!mount) GTEST_SKIP() << "the system refused to mount a tmpfs: " << refusal;
  EXPECT_FALSE(zev::CopyToNewFile(FPath, small + "/copy.bin"));
  EXPECT_EQ(LastOSError().Code, ENOSPC);
  EXPECT_EQ(LastOSError().Message, "No space left on device");
  EXPECT_TRUE(testsupport::FolderEntries(small).empty());
  EXPECT_TRUE(testsupport::ReadFile(FPath) == bytes);
}

// An rw/none handle denies reading, so the copy is refused with kSharingViolation before any
// target file is made.
TEST_F(OSFileTest, CopyToNewFileIsRefusedWhileAHandleDeniesReading) {
  TOSFile holder;
  ASSERT_TRUE(holder.Open(FPath, TOSAccess::ReadWrite, TOSShare::ShareNone));
  const std::string target = FDir.File("copy.bin");
  EXPECT_FALSE(zev::CopyToNewFile(FPath, target));
  EXPECT_EQ(LastOSError().Code, zev::kSharingViolation);
  EXPECT_FALSE(zev::FileExists(target));
}

// --- Errors ---------------------------------------------------------------------------------

TEST_F(OSFileTest, MissingFileReportsTheSystemCodeAndText) {
  // inMissingFolder names a file in a folder that does not exist, so even Create fails with
  // ENOENT.
  const std::string missing = FDir.File("missing.bin");
  const std::string inMissingFolder = FDir.File("no/such.bin");
  TOSFile file;
  const struct {
    const char* Operation;
    std::function<bool()> Call;
  } cases[] = {
      {"open for reading",
       [&] { return file.Open(missing, TOSAccess::Read, TOSShare::ShareRead); }},
      {"open for writing",
       [&] { return file.Open(missing, TOSAccess::ReadWrite, TOSShare::ShareNone); }},
      {"create in a missing folder",
       [&] { return file.Create(inMissingFolder, TOSAccess::ReadWrite, TOSShare::ShareNone); }},
      {"delete", [&] { return zev::DeleteFile(missing); }},
      {"set read-only", [&] { return zev::SetFileReadOnly(missing, true); }},
      {"ask read-only", [&] { return zev::IsFileReadOnly(missing).has_value(); }},
  };
  for (const auto& c : cases) {
    // Resetting the last error before each case stops an ENOENT left by the previous case from
    // satisfying the checks.
    zev::SetLastOSError(0);
    EXPECT_FALSE(c.Call()) << c.Operation;
    EXPECT_EQ(LastOSError().Code, ENOENT) << c.Operation;
    EXPECT_EQ(LastOSError().Message, "No such file or directory") << c.Operation;
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(zev::FileExists(missing));
  // A folder that exists is still reported as not existing, since FileExists answers only for
  // files.
  EXPECT_FALSE(zev::FileExists(FDir.Path())) << "a folder is not a file";
  EXPECT_TRUE(zev::FileExists(FPath));
}

// A handle that was never opened: Read returns -1 and GetSize -1, lock, write and close all fail,
// and the error is EBADF, which counts as critical.
TEST_F(OSFileTest, ClosedHandleReportsAnInvalidHandle) {
  TOSFile file;
  char buffer[1];
  EXPECT_EQ(file.Read(buffer, 1, 0), -1);
  EXPECT_EQ(LastOSError().Code, EBADF);
  EXPECT_TRUE(zev::IsCriticalOSError(LastOSError().Code));
  EXPECT_FALSE(file.Write("x", 1, 0));
  EXPECT_EQ(file.GetSize(), -1);
  EXPECT_FALSE(file.LockBytes(0, 1));
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(LastOSError().Code, EBADF);
  EXPECT_EQ(LastOSError().Message, "Bad file descriptor");
}

// The last error is per thread: a new thread starts at 0, and the EBUSY it sets never reaches the
// main thread's ENOENT.
TEST(OSError, LastErrorBelongsToTheCallingThread) {
  zev::SetLastOSError(ENOENT);
  std::thread([] {
    EXPECT_EQ(LastOSError().Code, 0);
    zev::SetLastOSError(EBUSY);
  }).join();
  EXPECT_EQ(LastOSError().Code, ENOENT);
}

TEST(OSError, CriticalCodesAreTheBrokenHandleAndNetworkFailures) {
  // Besides a broken handle and network failures, EACCES counts as critical; lock and sharing
  // violations, ENOSPC and the other ordinary codes do not.
  const int critical[] = {EACCES, EBADF, EIO, ENETDOWN, ECONNRESET, ESTALE};
  const int ordinary[] = {0,
                          zev::kLockViolation,
                          zev::kSharingViolation,
                          zev::kNotLocked,
                          ENOENT,
                          EINVAL,
                          ENOSPC,
                          EISDIR,
                          EEXIST};
  for (int code : critical) EXPECT_TRUE(zev::IsCriticalOSError(code)) << code;
  for (int code : ordinary) EXPECT_FALSE(zev::IsCriticalOSError(code)) << code;
}

// --- The write recorder -------------------------------------------------------------------

// What the recorder was told, in order, for one descriptor; and the file as the recorded
// operations rebuild it.
class TRecording : public zev::IOSWriteRecorder {
 public:
  // Grows the image with zeros when the write reaches past its end, then overwrites the written
  // range; Position + Count is summed as int64_t before the casts.
  void Written(int Fd, int64_t Position, const uint8_t* Bytes, int64_t Count) override {
    FEvents.push_back("write " + std::to_string(Position) + " " + std::to_string(Count));
    FFds.push_back(Fd);
    if (FImage.size() < static_cast<size_t>(Position + Count))
      FImage.resize(static_cast<size_t>(Position + Count), '\0');
    FImage.replace(static_cast<size_t>(Position), static_cast<size_t>(Count),
                   reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count));
  }
  // A flush changes no bytes, so only the event and its descriptor are kept.
  void Flushed(int Fd) override {
    FEvents.push_back("flush");
    FFds.push_back(Fd);
  }
  // Cuts the image or pads it with zeros, as a resize does to the file.
  void Resized(int Fd, int64_t Size) override {
    FEvents.push_back("size " + std::to_string(Size));
    FFds.push_back(Fd);
    FImage.resize(static_cast<size_t>(Size), '\0');
  }

  // FFds holds one descriptor per event, in the same order as FEvents.
  std::vector<std::string> FEvents;
  std::vector<int> FFds;
  std::string FImage;
};

// Splits every write into system calls of at most 3 bytes.
class TShortWrites : public zev::IOSFaultInjector {
 public:
  // Transfer = 3 lets each write system call move at most 3 bytes; every other call gets a default
  // TOSFault.
  zev::TOSFault Before(zev::TOSCall Call, int, int64_t, int64_t) override {
    zev::TOSFault fault;
    if (Call == zev::TOSCall::Write) fault.Transfer = 3;
    return fault;
  }
};

// Every system call that changed the file is reported once it succeeded, in order, with the
// bytes that reached the file: replayed from an empty file they give the file's bytes.
TEST_F(OSFileTest, TheRecordingRebuildsTheFileFromNothing) {
  TRecording recording;
  // Create empties the 20-byte data.bin, so "size 0" is the first event and replaying into an
  // empty image still matches.
  zev::SetOSWriteRecorder(&recording);
  {
    TOSFile file;
    ASSERT_TRUE(file.Create(FPath, TOSAccess::ReadWrite, TOSShare::ShareReadWrite));
    ASSERT_TRUE(file.Write("hello world", 11, 0));
    ASSERT_TRUE(file.Write("XY", 2, 20));
    ASSERT_TRUE(file.SetSize(21));
    TShortWrites shortWrites;
    // The injector is active for this one write only, split into 3 + 3 + 1 bytes at 4, 7 and 10,
    // and is removed before shortWrites goes out of scope.
    zev::SetOSFaultInjector(&shortWrites);
    ASSERT_TRUE(file.Write("abcdefg", 7, 4));
    zev::SetOSFaultInjector(nullptr);
    ASSERT_TRUE(file.Flush());
    // Refused calls change nothing and are not reported.
    EXPECT_FALSE(file.SetSize(-1));
    TOSFile reader;
    ASSERT_TRUE(reader.Open(FPath, TOSAccess::Read, TOSShare::ShareReadWrite));
    EXPECT_FALSE(reader.Write("z", 1, 0));
  }
  // The recorder is removed before recording goes out of scope, so no later call reaches a
  // destroyed object.
  zev::SetOSWriteRecorder(nullptr);
  EXPECT_EQ(recording.FEvents,
            (std::vector<std::string>{"size 0", "write 0 11", "write 20 2", "size 21", "write 4 3",
                                      "write 7 3", "write 10 1", "flush"}));
  // All events come from the one written handle; the reader adds no descriptor because its write
  // was refused.
  EXPECT_EQ(std::set<int>(recording.FFds.begin(), recording.FFds.end()).size(), 1u);
  EXPECT_EQ(recording.FImage, testsupport::ReadFile(FPath));
  // "hello world" with "abcdefg" over 4 to 10 gives "hellabcdefg", then zeros at 11 to 19 and the
  // "X" at 20, since the SetSize(21) cut off the "Y".
  EXPECT_EQ(recording.FImage, std::string("hellabcdefg\0\0\0\0\0\0\0\0\0X", 21));
}

}  // namespace
