// The copy of a damaged database file that every repair keeps beside it before it opens the
// file: its name, its bytes, and the repair that does not run without it.
#include "engine/components/ZEVDamagedFileCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/cursors/ZEVDiskTableData.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "tests/engine/cursors/CursorTestSupport.h"

using namespace zev;

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFile;

// --- The name ------------------------------------------------------------------------------------

// Sets TZ for the life of the object.
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* Zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~TScopedTimeZone() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

TEST(DamagedCopyName, IsTheFileNameWithTheLocalDateAndTimeAndTheAttempt) {
  const struct {
    const char* Zone;
    std::time_t Time;
    int Attempt;
    const char* Expected;
  } cases[] = {
      {"UTC0", 1709251198, 1, "/d/base.zev.damaged-20240229-235958"},
      {"UTC0", 1246683967, 1, "/d/base.zev.damaged-20090704-050607"},
      {"UTC0", 1246683967, 2, "/d/base.zev.damaged-20090704-050607-2"},
      {"UTC0", 1246683967, 12, "/d/base.zev.damaged-20090704-050607-12"},
      // Local time: one hour east of UTC, the first second of March.
      {"XXX-1", 1709251198, 1, "/d/base.zev.damaged-20240301-005958"},
  };
  for (const auto& c : cases) {
    TScopedTimeZone zone(c.Zone);
    EXPECT_EQ(zev::DamagedCopyName("/d/base.zev", c.Time, c.Attempt), c.Expected);
  }
}

// --- What every repair keeps ---------------------------------------------------------------------

constexpr size_t kWriteChangesStateOffset = zev::TABSDBHeader::WriteChangesStateOffset;
constexpr size_t kTotalPageCountOffset = zev::TABSDBHeader::TotalPageCountOffset;

void putByte(const std::string& Path, size_t Offset, uint8_t Value) {
  std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(Offset));
  file.put(static_cast<char>(Value));
}

// A file whose last commit was cut off while it wrote its pages.
void interruptCommit(const std::string& Path) { putByte(Path, kWriteChangesStateOffset, 1); }

// The table's files count more rows than its record pages hold: repair mode rebuilds the record
// page index in the file it repairs.
void countRowsThatAreNotThere(const std::string& Path) {
  {
    auto session = cursortest::openSession(Path, false);
    zev::TABSLocalCursor cursor(*session);
    cursor.SetTableName("Companies");
    cursor.OpenTable();
    auto& table = zev::TABSDiskTableData::FindOrCreate(session->DatabaseData(), "Companies");
    table.RecordManager().SetRecordCount(table.RecordCount() + 5);
    table.SaveMostUpdated(session->SessionID());
    table.PageManager().ApplyChanges(session->SessionID());
  }
  interruptCommit(Path);
}

// A header that counts more pages than the file holds, as a cut between the file's truncation
// and the header's write leaves it; the commit state says nothing is wrong.
void cutBeforeItsHeader(const std::string& Path) {
  std::string bytes = ReadFile(Path);
  auto* header = reinterpret_cast<uint8_t*>(bytes.data());
  zev::PutInt32LE(header + kTotalPageCountOffset,
                  zev::GetInt32LE(header + kTotalPageCountOffset) + 8);
  testsupport::WriteFile(Path, bytes);
}

// The file lost its last pages, the header still counts them.
void cutShort(const std::string& Path) {
  std::string bytes = ReadFile(Path);
  bytes.resize(bytes.size() - 2 * 4096);
  testsupport::WriteFile(Path, bytes);
}

struct TDamage {
  const char* Name;
  void (*Make)(const std::string& Path);
};

const TDamage kDamages[] = {
    {"InterruptedCommit", interruptCommit},
    {"RowsCountedThatAreNotThere", countRowsThatAreNotThere},
    {"CutBeforeItsHeader", cutBeforeItsHeader},
    {"CutShort", cutShort},
};

void PrintTo(const TDamage& Damage, std::ostream* Out) { *Out << Damage.Name; }

enum class TRepair { InPlace, IntoANewFile, OnOpening };

const char* repairName(TRepair Repair) {
  switch (Repair) {
    case TRepair::InPlace:
      return "InPlace";
    case TRepair::IntoANewFile:
      return "IntoANewFile";
    case TRepair::OnOpening:
      return "OnOpening";
  }
  return "?";
}

void PrintTo(TRepair Repair, std::ostream* Out) { *Out << repairName(Repair); }

// Answers the repair question with yes and keeps what it is told.
class TYesDialogs : public TABSDatabaseDialogs {
 public:
  bool AskPassword(AnsiString&) override { return false; }
  bool AskYesNo(const AnsiString&) override { return true; }
  void ShowInformation(const AnsiString& Text) override { Informations.push_back(Text); }
  void ShowWarning(const AnsiString&) override {}
  std::vector<AnsiString> Informations;
};

class RepairCopyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDatabaseDialogs(nullptr);
    zev::SetDamagedCopyClock(nullptr);
  }

  // A file with the company table and a few rows.
  static std::string createDatabase(const std::string& Path) {
    cursortest::createCompanyDatabase(Path);
    auto session = cursortest::openSession(Path, false);
    auto cursor = cursortest::openCompanies(*session);
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(cursortest::insertCompany(*cursor, "Nom" + std::to_string(i)), 0);
    return Path;
  }

  std::unique_ptr<TABSDatabase> database(const std::string& Path) {
    auto db = std::make_unique<TABSDatabase>(nullptr);
    db->SetDatabaseName("Repaired");
    db->SetDatabaseFileName(Path);
    db->PageManagerSettings = enginetest::InstantSettings();
    return db;
  }

  // One repair of the database's file as Repair says; on opening, FDialogs answers yes.
  void repair(TABSDatabase& Database, TRepair Repair) {
    switch (Repair) {
      case TRepair::InPlace:
        Database.RepairDatabase();
        return;
      case TRepair::IntoANewFile: {
        AnsiString log;
        Database.RepairDatabase(FNewFile, log);
        return;
      }
      case TRepair::OnOpening:
        SetDatabaseDialogs(&FDialogs);
        Database.Open();
        Database.Close();
        return;
    }
  }

  testsupport::TTempDir FDir;
  std::string FNewFile = FDir.File("new.zev");
  TYesDialogs FDialogs;
};

// Whether Name is the first copy's name of Path for a time from From to To.
bool isCopyNameOfTime(const std::string& Name, const std::string& Path, std::time_t From,
                      std::time_t To) {
  for (std::time_t t = From; t <= To; ++t)
    if (Name == zev::DamagedCopyName(Path, t, 1)) return true;
  return false;
}

class RepairKeepsTheDamagedFileTest
    : public RepairCopyTest,
      public ::testing::WithParamInterface<std::tuple<TDamage, TRepair>> {};

// The copy lies beside the file under the name of the time of the repair, holds the damaged
// bytes exactly as the repair found them, and the user opening the file is told where it is.
TEST_P(RepairKeepsTheDamagedFileTest, BesideTheFileAsItWasBeforeTheRepair) {
  const auto& [damage, kind] = GetParam();
  const std::string path = createDatabase(FDir.File("base.zev"));
  damage.Make(path);
  const std::string damaged = ReadFile(path);

  auto db = database(path);
  const std::time_t from = std::time(nullptr);
  repair(*db, kind);
  const std::time_t to = std::time(nullptr);

  const std::string copy = db->LastRepairBackup();
  EXPECT_TRUE(isCopyNameOfTime(copy, path, from, to)) << copy;
  EXPECT_TRUE(ReadFile(copy) == damaged) << "the copy is not the file as the repair found it";
  std::vector<std::string> expected{"base.zev", copy.substr(FDir.Path().size() + 1)};
  if (kind == TRepair::IntoANewFile) expected.push_back("new.zev");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(FDir.Path()), expected);
  if (kind == TRepair::OnOpening) {
    EXPECT_EQ(
        FDialogs.Informations,
        std::vector<AnsiString>{"A copy of the damaged database file was kept as '" + copy + "'."});
  }
}

INSTANTIATE_TEST_SUITE_P(Repairs, RepairKeepsTheDamagedFileTest,
                         ::testing::Combine(::testing::ValuesIn(kDamages),
                                            ::testing::Values(TRepair::InPlace,
                                                              TRepair::IntoANewFile,
                                                              TRepair::OnOpening)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) +
                                  repairName(std::get<1>(Info.param));
                         });

// Two repairs within one second, with a file of the first name already there: each repair
// makes a copy of its own under the next free name, and the file that was there stays as it was.
TEST_F(RepairCopyTest, RepairsWithinOneSecondEachKeepTheirOwnCopy) {
  const std::string path = createDatabase(FDir.File("base.zev"));
  const std::time_t second = 1709251198;
  zev::SetDamagedCopyClock([=] { return second; });
  const std::string taken = zev::DamagedCopyName(path, second, 1);
  testsupport::WriteFile(taken, "somebody else's file");

  interruptCommit(path);
  const std::string firstDamage = ReadFile(path);
  auto db = database(path);
  db->RepairDatabase();
  EXPECT_EQ(db->LastRepairBackup(), zev::DamagedCopyName(path, second, 2));
  interruptCommit(path);
  const std::string secondDamage = ReadFile(path);
  db->RepairDatabase();
  EXPECT_EQ(db->LastRepairBackup(), zev::DamagedCopyName(path, second, 3));

  EXPECT_EQ(ReadFile(taken), "somebody else's file");
  EXPECT_TRUE(ReadFile(zev::DamagedCopyName(path, second, 2)) == firstDamage);
  EXPECT_TRUE(ReadFile(zev::DamagedCopyName(path, second, 3)) == secondDamage);
  EXPECT_EQ(FolderEntries(FDir.Path()).size(), 4u);
}

// --- A repair without its copy -----------------------------------------------------------------

enum class TObstacle { ReadOnlyFolder, FullDisk };

const char* obstacleName(TObstacle Obstacle) {
  return Obstacle == TObstacle::FullDisk ? "FullDisk" : "ReadOnlyFolder";
}

void PrintTo(TObstacle Obstacle, std::ostream* Out) { *Out << obstacleName(Obstacle); }

class RepairWithoutCopyTest : public RepairCopyTest,
                              public ::testing::WithParamInterface<std::tuple<TObstacle, TRepair>> {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(FFolder.c_str(), 0700), 0); }

  // The damaged file in its own folder, with Obstacle mounted there. False when the system
  // refuses the mount (its reason in FRefusal).
  bool setUpFolder(TObstacle Obstacle) {
    const std::string made = createDatabase(FDir.File("made.zev"));
    interruptCommit(made);
    FBytes = ReadFile(made);
    std::remove(made.c_str());
    if (Obstacle == TObstacle::FullDisk) {
      // Room for the file, none for its copy.
      const size_t pages = (FBytes.size() + 4095) / 4096;
      FMount = testsupport::TMount::Tmpfs(FFolder, (pages + 1) * 4096, FRefusal);
      if (FMount) testsupport::WriteFile(FPath, FBytes);
      return FMount != nullptr;
    }
    testsupport::WriteFile(FPath, FBytes);
    FMount = testsupport::TMount::ReadOnlyBind(FFolder, FRefusal);
    return FMount != nullptr;
  }

  const std::string FFolder = FDir.File("folder");
  const std::string FPath = FFolder + "/base.zev";
  std::string FBytes;
  std::string FRefusal;
  std::unique_ptr<testsupport::TMount> FMount;
};

// The repair does not run: it raises 30457 with the system's reason, makes no file anywhere,
// and the database file keeps every byte.
TEST_P(RepairWithoutCopyTest, FailsWithTheReasonAndLeavesTheFileAsItWas) {
  const auto& [obstacle, kind] = GetParam();
  if (!setUpFolder(obstacle)) GTEST_SKIP() << "the system refused the test's mount: " << FRefusal;
  const char* reason =
      obstacle == TObstacle::FullDisk ? "No space left on device" : "Read-only file system";
  auto db = database(FPath);
  try {
    repair(*db, kind);
    FAIL() << "the repair ran without its copy";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 30457);
    EXPECT_EQ(
        error.Message(),
        enginetest::FormattedTextOf(
            "Cannot keep a copy of the damaged database file '" + FPath + "': " + reason, 30457));
  }
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->LastRepairBackup(), "");
  EXPECT_TRUE(ReadFile(FPath) == FBytes) << "the database file was changed";
  EXPECT_EQ(FolderEntries(FFolder), std::vector<std::string>{"base.zev"});
  EXPECT_EQ(FolderEntries(FDir.Path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(FDialogs.Informations.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, RepairWithoutCopyTest,
    ::testing::Combine(::testing::Values(TObstacle::ReadOnlyFolder, TObstacle::FullDisk),
                       ::testing::Values(TRepair::InPlace, TRepair::IntoANewFile,
                                         TRepair::OnOpening)),
    [](const auto& Info) {
      return std::string(obstacleName(std::get<0>(Info.param))) +
             repairName(std::get<1>(Info.param));
    });

}  // namespace
