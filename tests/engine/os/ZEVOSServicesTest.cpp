/*
 * Tests the engine's OS service wrappers against the running system: the temporary folder and temp
 * file names, braced GUID text, the seeded random generator, the tick counter, free memory and the
 * critical section. Cases that depend on TMPDIR change it through TScopedEnv, which puts the
 * environment back when its scope ends. hasForm and isGuidText check a string's exact length and
 * character classes rather than any one value. The random tests set the seed first, because the
 * generator's state is shared across the process and every draw moves it.
 */
#include "engine/os/ZEVOSServices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/ZEVOSFile.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

// Sets or removes an environment variable for the life of the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const char* Value) : FName(Name) {
    // The earlier value is saved before any change so the destructor restores exactly what was
    // there, and a variable that was unset ends up unset again.
    if (const char* old = std::getenv(Name)) FOld = old;
    // A null Value removes the variable, which is not the same as setting it to the empty string.
    if (Value)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  }
  ~TScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name string must outlive the object.
  const char* FName;
  std::optional<std::string> FOld;
};

// Whether Text is Head, Count characters that pass Test, then Tail.
bool hasForm(const std::string& Text, const std::string& Head, size_t Count, int (*Test)(int),
             const std::string& Tail) {
  // Checking the total length first keeps both compares and the loop inside Text; for example,
  // Head "/d/ZEV", Count 6 and Tail ".tmp" need exactly 16 characters.
  if (Text.size() != Head.size() + Count + Tail.size()) return false;
  if (Text.compare(0, Head.size(), Head) != 0) return false;
  if (Text.compare(Head.size() + Count, Tail.size(), Tail) != 0) return false;
  // Characters are cast to unsigned char because the ctype functions are undefined for negative
  // values other than EOF.
  for (size_t i = Head.size(); i < Head.size() + Count; ++i)
    if (!Test(static_cast<unsigned char>(Text[i]))) return false;
  return true;
}

// Lowercase a to f are rejected, so the GUID check also requires upper case.
int isUpperHexDigit(int C) { return std::isdigit(C) || (C >= 'A' && C <= 'F'); }

bool isGuidText(const std::string& Text) {
  // {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}
  if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') return false;
  // Positions 1 to 36 lie between the braces, and 9, 14, 19 and 24 are the dashes of the
  // 8-4-4-4-12 grouping.
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? Text[i] != '-' : !isUpperHexDigit(Text[i])) return false;
  }
  // Index 15 is the version digit, and index 20 opens the fourth group, whose variant bits
  // restrict it to 8, 9, A or B.
  return Text[15] == '4' && std::string("89AB").find(Text[20]) != std::string::npos;
}

TEST(OSServices, TempDirectoryComesFromTMPDIR) {
  {
    TScopedEnv env("TMPDIR", "/var/spool/work");
    // A missing trailing slash is added, and the next case shows that an existing one is not
    // doubled.
    EXPECT_EQ(zev::GetTempDirectory(), "/var/spool/work/");
  }
  {
    TScopedEnv env("TMPDIR", "/var/spool/work/");
    EXPECT_EQ(zev::GetTempDirectory(), "/var/spool/work/");
  }
  // An unset TMPDIR and an empty TMPDIR both fall back to /tmp/.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    TScopedEnv env("TMPDIR", unset);
    EXPECT_EQ(zev::GetTempDirectory(), "/tmp/");
  }
}

TEST(OSServices, TempFilesAreNewEmptyAndUnique) {
  testsupport::TTempDir dir;
  TScopedEnv env("TMPDIR", dir.Path().c_str());
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    // Odd i take the TMPDIR default and even i pass the folder, so both overloads draw names in
    // the same folder.
    const AnsiString name = i % 2 ? zev::CreateTempFile() : zev::CreateTempFile(dir.Path());
    ASSERT_TRUE(hasForm(name, dir.Path() + "/ZEV", 6, std::isalnum, ".tmp")) << name;
    EXPECT_TRUE(zev::FileExists(name));
    EXPECT_EQ(testsupport::ReadFile(name), "");
    names.insert(name);
  }
  // 200 distinct names show that no call reused a name, across both overloads.
  EXPECT_EQ(names.size(), 200u);
}

TEST(OSServices, TempFileInAMissingFolderFails) {
  testsupport::TTempDir dir;
  // Failure comes back as an empty string, and the cause is left in LastOSError.
  EXPECT_EQ(zev::CreateTempFile(dir.File("missing")), "");
  EXPECT_EQ(zev::LastOSError().Code, ENOENT);
}

class OSServicesFolderNameTest : public ::testing::TestWithParam<testsupport::TSystemFileName> {
 protected:
  testsupport::TTempDir FDir;
};

// The temporary folder is named in the system's bytes: TMPDIR and a folder given are used as
// they are, and the files are made in exactly that folder.
TEST_P(OSServicesFolderNameTest, TempFilesGoIntoTheFolderOfThoseBytes) {
  const std::string folder = FDir.File(GetParam().Bytes);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  AnsiString fromEnvironment;
  {
    TScopedEnv env("TMPDIR", folder.c_str());
    EXPECT_EQ(zev::GetTempDirectory(), folder + "/");
    fromEnvironment = zev::CreateTempFile();
  }
  const AnsiString given = zev::CreateTempFile(folder);
  std::vector<std::string> expected;
  for (const AnsiString& name : {fromEnvironment, given}) {
    ASSERT_TRUE(hasForm(name, folder + "/ZEV", 6, std::isalnum, ".tmp")) << name;
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    // The folder and its slash are stripped so the bare entry names can be matched against the
    // listing.
    expected.push_back(name.substr(folder.size() + 1));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testsupport::FolderEntries(folder), expected);
  // The parent holds only that one entry, so nothing was created beside the folder under an
  // altered name.
  EXPECT_EQ(testsupport::FolderEntries(FDir.Path()), std::vector<std::string>{GetParam().Bytes});
}

INSTANTIATE_TEST_SUITE_P(Names, OSServicesFolderNameTest,
                         ::testing::ValuesIn(testsupport::kSystemFileNames),
                         [](const auto& Info) { return std::string(Info.param.Label); });

TEST(OSServices, GuidsAreBracedUpperCaseVersionFourAndUnique) {
  std::set<AnsiString> seen;
  for (int i = 0; i < 1000; ++i) {
    const AnsiString guid = zev::CreateGuidText();
    ASSERT_TRUE(isGuidText(guid)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(OSServices, RandomFollowsThePascalRuntimeSequence) {
  // From seed 0 the runtime's Random(100) gives 0, 3, 86, 20, 27, 67, 31, 16.
  zev::SetRandSeed(0);
  std::vector<int32_t> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(zev::Random(100));
  EXPECT_EQ(draws, (std::vector<int32_t>{0, 3, 86, 20, 27, 67, 31, 16}));
  // The seed after the draws is checked too, so the generator's state must match and not only its
  // outputs.
  EXPECT_EQ(zev::GetRandSeed(), 694906232);

  zev::SetRandSeed(12345);
  std::vector<int32_t> again;
  for (int i = 0; i < 5; ++i) again.push_back(zev::Random(1000));
  EXPECT_EQ(again, (std::vector<int32_t>{385, 289, 79, 553, 633}));
  EXPECT_EQ(static_cast<uint32_t>(zev::GetRandSeed()), 2721613530u);

  zev::SetRandSeed(1);
  // The real-valued draw is expected to be a 32-bit value divided by 2^32, which keeps it inside
  // [0, 1).
  EXPECT_DOUBLE_EQ(zev::Random(), 134775814 / 4294967296.0);
}

TEST(OSServices, RandomStaysInItsRange) {
  zev::SetRandSeed(-7);
  for (int32_t range : {1, 2, 255, 10000, INT32_MAX}) {
    int32_t highest = 0;
    for (int i = 0; i < 5000; ++i) {
      const int32_t r = zev::Random(range);
      ASSERT_GE(r, 0);
      ASSERT_LT(r, range);
      highest = std::max(highest, r);
    }
    // Only ranges up to 255 must reach range-1, since 5000 draws are expected to cover every value
    // there but not every value below 10000.
    if (range > 1 && range <= 255) {
      EXPECT_EQ(highest, range - 1) << range;
    }
  }
  for (int i = 0; i < 5000; ++i) {
    const double r = zev::Random();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST(OSServices, RandomStepsTheSeedOnceForEveryDrawAcrossThreads) {
  constexpr int kThreads = 4, kDraws = 20000;
  zev::SetRandSeed(99);
  // A single-threaded run of the same total count gives the reference seed; any step lost to a
  // race would leave the threaded seed different.
  for (int i = 0; i < kThreads * kDraws; ++i) zev::Random(10);
  const int32_t expected = zev::GetRandSeed();

  zev::SetRandSeed(99);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kDraws; ++i) zev::Random(10);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(zev::GetRandSeed(), expected);
}

TEST(OSServices, RandomizeChangesTheSeed) {
  zev::SetRandSeed(0);
  zev::Randomize();
  const int32_t first = zev::GetRandSeed();
  zev::Sleep(2);
  zev::Randomize();
  EXPECT_NE(zev::GetRandSeed(), first);
}

TEST(OSServices, TickCountIsMonotonicAndCountsSleptMilliseconds) {
  uint32_t previous = zev::GetTickCount();
  // 100000 back-to-back reads look for any backward step or a jump of a second or more.
  for (int i = 0; i < 100000; ++i) {
    const uint32_t now = zev::GetTickCount();
    ASSERT_LT(now - previous, 1000u) << "went back";  // unsigned: a step back is huge
    previous = now;
  }
  const uint32_t before = zev::GetTickCount();
  zev::Sleep(20);
  EXPECT_GE(zev::GetTickCount() - before, 20u);
}

TEST(OSServices, AvailableMemoryIsSomeOfThePhysicalMemory) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  // totalram is counted in units of mem_unit bytes, so it is widened to 64 bits before
  // multiplying.
  const uint64_t total = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  const uint64_t available = zev::GetAvailablePhysicalMemory();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);
}

TEST(OSServices, CriticalSectionIsReentrantWithinAThread) {
  zev::TCriticalSection section;
  std::lock_guard<zev::TCriticalSection> outer(section);
  {
    std::lock_guard<zev::TCriticalSection> inner(section);
    bool otherThreadGotIt = true;
    // try_lock from another thread must fail while this thread holds the section twice.
    std::thread([&] { otherThreadGotIt = section.try_lock(); }).join();
    EXPECT_FALSE(otherThreadGotIt);
  }
  bool stillHeld = true;
  // Releasing the inner guard drops only one level, so the outer hold still blocks other threads.
  std::thread([&] { stillHeld = !section.try_lock(); }).join();
  EXPECT_TRUE(stillHeld) << "the outer guard still holds it";
}

}  // namespace
