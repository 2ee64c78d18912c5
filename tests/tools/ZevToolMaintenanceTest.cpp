// Compaction and repair commands of the database tool, called directly, and the repair of files
// left by a writer process killed at random moments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "engine/pagecache/ZEVMapGeometry.h"
#include "engine/pagecache/ZEVPage.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolRun.h"
#include "tools/ZevToolMaintenance.h"

using namespace zev;

namespace {

// A new file's database header starts the file.
constexpr size_t kWriteChangesStateOffset = zev::TABSDBHeader::WriteChangesStateOffset;
constexpr int kNomField = 1;

zevtool::TToolOptions options() {
  zevtool::TToolOptions Options;
  Options.Password = "";
  Options.PasswordGiven = true;
  return Options;
}

// A file with the table Rows (Id autoincrement, Nom) and its primary key.
void createRowsDatabase(const std::string& Path) {
  TABSDatabase Database(nullptr);
  Database.SetDatabaseName("CrashRows");
  Database.SetDatabaseFileName(Path);
  Database.SetSilentMode(true);
  Database.CreateDatabase();
  Database.Open();
  TABSTable Table(nullptr);
  Table.SetDatabaseName("CrashRows");
  Table.SetTableName("Rows");
  Table.FieldDefs().Add("Id", zev::ftAutoInc);
  Table.FieldDefs().Add("Nom", zev::ftString, 20);
  Table.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
  Table.CreateTable();
  Database.Close();
}

uint8_t writeChangesState(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  File.seekg(kWriteChangesStateOffset);
  return static_cast<uint8_t>(File.get());
}

// Posts rows R0, R1, ... one by one.
void appendRows(zev::TABSLocalCursor& Cursor, int Count) {
  for (int i = 0; i < Count; ++i) {
    Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
    zev::TABSVariant Value;
    Value.SetAsAnsiString("R" + std::to_string(i));
    Cursor.FieldAccess().SetFieldValue(Value, kNomField, Cursor.CurrentRecordBuffer());
    Cursor.InternalPost(true);
    ASSERT_EQ(Cursor.ErrorCode(), 0);
  }
}

void appendRows(const std::string& Path, int Count) {
  zev::TABSLocalSession Session;
  Session.SetDatabaseFileName(Path);
  Session.SetConnected(true);
  zev::TABSLocalCursor Cursor(Session);
  Cursor.SetTableName("Rows");
  Cursor.OpenTable();
  appendRows(Cursor, Count);
}

std::set<std::string> storedNames(const std::string& Path) {
  zev::TABSLocalSession Session;
  Session.SetDatabaseFileName(Path);
  Session.SetConnected(true);
  zev::TABSLocalCursor Cursor(Session);
  Cursor.SetTableName("Rows");
  Cursor.OpenTable();
  Cursor.InternalFirst();
  std::set<std::string> Names;
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    zev::TABSVariant Value;
    Cursor.FieldAccess().GetFieldValue(Value, kNomField, Cursor.CurrentRecordBuffer());
    Names.insert(Value.AsAnsiString());
  }
  return Names;
}

// Inserts rows R<First>, R<First+1>, ... one by one outside any transaction (each applied to
// the file when its post returns), and signals the number of each after its post returned.
TEST_HELPER(crash_writer) {
  int64_t Next = std::stoll(Args.at(1));
  zev::TABSLocalSession Session;
  Session.SetDatabaseFileName(Args.at(0));
  Session.SetConnected(true);
  zev::TABSLocalCursor Cursor(Session);
  Cursor.SetTableName("Rows");
  Cursor.OpenTable();
  testsupport::Signal("ready");
  for (;; ++Next) {
    Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
    zev::TABSVariant Value;
    Value.SetAsAnsiString("R" + std::to_string(Next));
    Cursor.FieldAccess().SetFieldValue(Value, kNomField, Cursor.CurrentRecordBuffer());
    Cursor.InternalPost(true);
    if (Cursor.ErrorCode() != 0) return 3;
    testsupport::Signal(std::to_string(Next));
  }
}

class ZevToolMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { createRowsDatabase(FPath); }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("rows.abs");
};

TEST_F(ZevToolMaintenanceTest, CrashedWriterLosesNoCommittedRow) {
  constexpr int kKills = 50;
  std::mt19937 Random(20261211);
  std::uniform_int_distribution<int> RowsBeforeKill(1, 12);
  std::uniform_int_distribution<int> DelayUs(0, 1500);
  std::set<std::string> Committed;
  int64_t Next = 1;
  int InterruptedCommits = 0;
  int LeakedAtKill = 0;
  for (int Kill = 0; Kill < kKills; ++Kill) {
    {
      testsupport::THelperProcess Writer("crash_writer", {FPath, std::to_string(Next)});
      ASSERT_EQ(Writer.ReadLine(), "ready") << "kill " << Kill;
      const int Rows = RowsBeforeKill(Random);
      for (int i = 0; i < Rows; ++i) {
        const std::string Line = Writer.ReadLine();
        ASSERT_FALSE(Line.empty()) << "kill " << Kill;
        Committed.insert("R" + Line);
        Next = std::stoll(Line) + 1;
      }
      // Somewhere inside the next inserts.
      std::this_thread::sleep_for(std::chrono::microseconds(DelayUs(Random)));
      Writer.Kill();
      Writer.Wait();
      // What was signalled before the kill was committed too.
      for (std::string Line = Writer.ReadLine(2000); !Line.empty(); Line = Writer.ReadLine(2000)) {
        Committed.insert("R" + Line);
        Next = std::stoll(Line) + 1;
      }
    }
    // A kill inside a commit leaves its journal hot (the header's mark follows the journal).
    std::ostringstream AtKill;
    zevtool::CheckCommand(FPath, options(), AtKill);
    const bool Interrupted = AtKill.str().find("has a hot journal") != std::string::npos;
    EXPECT_TRUE(Interrupted || writeChangesState(FPath) != 1) << "kill " << Kill;
    InterruptedCommits += Interrupted;
    if (!Interrupted) {
      // A kill between a page allocation (the map is written at once) and the commit leaves a
      // page marked in use that nothing holds, in a file whose header says it is at rest; when
      // the allocation grew the file, that page also lies above LastUsedPageNo. A kill inside
      // a map operation leaves the header's LastUsedPageNo or an EAM entry behind the PFS bits
      // written. The first connection to the file gives the page back and recomputes both.
      std::ostringstream Before;
      if (zevtool::CheckCommand(FPath, options(), Before) != 0) {
        // Those must be the only findings.
        std::istringstream Findings(Before.str());
        for (std::string Line; std::getline(Findings, Line);)
          EXPECT_TRUE(Line.find("is marked in use but holds no page") != std::string::npos ||
                      Line.find("is marked in use above LastUsedPageNo") != std::string::npos ||
                      (Line.rfind("LastUsedPageNo ", 0) == 0 &&
                       Line.find(" is marked free") != std::string::npos) ||
                      Line.find("is marked not full in EAM page") != std::string::npos)
              << "kill " << Kill << ": " << Line;
        ++LeakedAtKill;
      }
    }
    {
      TABSDatabase Database(nullptr);
      Database.SetDatabaseName("Crashed");
      Database.SetDatabaseFileName(FPath);
      int Asked = 0;
      Database.OnNeedRepair = [&](TABSDatabase&, bool& Answer) {
        ++Asked;
        Answer = true;
      };
      Database.Open();
      // A commit cut by the kill is rolled back from its journal: no repair is asked.
      EXPECT_EQ(Asked, 0) << "kill " << Kill;
      EXPECT_EQ(Database.Handle()->DatabaseData().DiskPageManager()->JournalRollbacks() > 0,
                Interrupted)
          << "kill " << Kill;
      EXPECT_FALSE(Database.Handle()->RepairNeeded());
      Database.Close();
      int AskedAgain = 0;
      Database.OnNeedRepair = [&](TABSDatabase&, bool&) { ++AskedAgain; };
      Database.Open();
      EXPECT_EQ(AskedAgain, 0) << "kill " << Kill;
      Database.Close();
    }
    std::ostringstream Check;
    const int CheckResult = zevtool::CheckCommand(FPath, options(), Check);
    EXPECT_EQ(CheckResult, 0) << "kill " << Kill << (Interrupted ? " (interrupted commit)" : "")
                              << "\n"
                              << Check.str();
    const std::set<std::string> Stored = storedNames(FPath);
    int Lost = 0;
    for (const std::string& Name : Committed) Lost += Stored.count(Name) == 0;
    ASSERT_EQ(Lost, 0) << "kill " << Kill;
  }
  std::cout << "[ figures  ] " << kKills << " kills, " << InterruptedCommits
            << " inside a commit (rolled back from the journal), " << LeakedAtKill
            << " at rest with pages or map bookkeeping the first connection sets right, "
            << Committed.size() << " committed rows, 0 lost\n";
  EXPECT_GT(Committed.size(), static_cast<size_t>(kKills));
}

// --- Map bookkeeping left behind its PFS bits ---------------------------------------------------

// The free-space map of a file as bytes, to change by hand the way a writer killed inside a map
// operation leaves it: the PFS bits written, the header's LastUsedPageNo or an EAM entry not.
class TRawMap {
 public:
  explicit TRawMap(std::string Bytes)
      : FBytes(std::move(Bytes)), FHeader(loadHeader(FBytes)), FGeometry(dataSize(), extent()) {}

  const std::string& Bytes() const { return FBytes; }
  int32_t TotalPageCount() const { return FHeader.TotalPageCount; }
  int32_t LastUsedPageNo() const { return FHeader.LastUsedPageNo; }
  bool IsMapPage(int32_t PageNo) const { return FGeometry.IsMapPage(PageNo); }
  int64_t ExtentCount() const { return (TotalPageCount() + extent() - 1) / extent(); }

  bool Used(int32_t PageNo) const {
    const int32_t P = FGeometry.PagesPerPFSPage();
    const int32_t Bit = PageNo % P;
    return (byteAt(FGeometry.PFSPagePosition(PageNo / P), Bit / 8) >> (Bit % 8)) & 1;
  }
  // Every page of the extent lies in the file and is in use.
  bool Full(int64_t Extent) const {
    for (int64_t n = Extent * extent(); n < (Extent + 1) * extent(); ++n)
      if (n >= TotalPageCount() || !Used(static_cast<int32_t>(n))) return false;
    return true;
  }
  int EAMEntry(int64_t Extent) const {
    const int64_t i = Extent % FGeometry.ExtentsPerEAMPage();
    return (byteAt(eamPage(Extent), i / 4) >> (2 * (i % 4))) & 3;
  }

  void SetEAMEntry(int64_t Extent, int Entry) {
    const int64_t i = Extent % FGeometry.ExtentsPerEAMPage();
    char& Byte = FBytes[dataOffset(eamPage(Extent), i / 4)];
    const int Shift = static_cast<int>(2 * (i % 4));
    Byte = static_cast<char>((static_cast<uint8_t>(Byte) & ~(3 << Shift)) | Entry << Shift);
  }
  void SetLastUsedPageNo(int32_t PageNo) {
    zev::PutInt32LE(
        reinterpret_cast<uint8_t*>(FBytes.data()) + zev::TABSDBHeader::LastUsedPageNoOffset,
        PageNo);
  }

 private:
  // A new file's database header starts the file; page 0 follows the header area.
  static constexpr int64_t kFirstPageOffset = 380;

  static zev::TABSDBHeader loadHeader(const std::string& Bytes) {
    zev::TABSDBHeader Header;
    Header.Load(reinterpret_cast<const uint8_t*>(Bytes.data()));
    return Header;
  }
  int32_t dataSize() const {
    return FHeader.PageSize - static_cast<int32_t>(zev::TABSDiskPageHeader::Size);
  }
  int32_t extent() const { return FHeader.PageCountInExtent; }
  int64_t eamPage(int64_t Extent) const {
    return FGeometry.EAMPagePosition(Extent / FGeometry.ExtentsPerEAMPage());
  }
  size_t dataOffset(int64_t PageNo, int64_t Byte) const {
    return static_cast<size_t>(kFirstPageOffset + PageNo * FHeader.PageSize +
                               static_cast<int64_t>(zev::TABSDiskPageHeader::Size) + Byte);
  }
  uint8_t byteAt(int64_t PageNo, int64_t Byte) const {
    return static_cast<uint8_t>(FBytes.at(dataOffset(PageNo, Byte)));
  }

  std::string FBytes;
  zev::TABSDBHeader FHeader;
  zev::TABSMapGeometry FGeometry;
};

// The highest page of the file neither in use nor a map page; -1 when none.
int32_t highestFreePage(const TRawMap& Map) {
  for (int32_t n = Map.TotalPageCount() - 1; n >= 0; --n)
    if (!Map.IsMapPage(n) && !Map.Used(n)) return n;
  return -1;
}

// Each makes one inconsistency and answers false when the file offers no place for it.
bool lastUsedPageNoOnAFreePage(TRawMap& Map) {
  const int32_t Free = highestFreePage(Map);
  if (Free < 0) return false;
  Map.SetLastUsedPageNo(Free);
  return true;
}

bool lastUsedPageNoBelowAPageInUse(TRawMap& Map) {
  int32_t Below = Map.LastUsedPageNo() - 1;
  while (Below >= 0 && (Map.IsMapPage(Below) || !Map.Used(Below))) --Below;
  if (Below < 0) return false;
  Map.SetLastUsedPageNo(Below);
  return true;
}

bool fullExtentMarkedNotFull(TRawMap& Map) {
  for (int64_t Extent = 0; Extent < Map.ExtentCount(); ++Extent) {
    if (!Map.Full(Extent) || Map.EAMEntry(Extent) != 3) continue;
    Map.SetEAMEntry(Extent, 1);
    return true;
  }
  return false;
}

bool extentWithAFreePageMarkedFull(TRawMap& Map) {
  for (int64_t Extent = 0; Extent < Map.ExtentCount(); ++Extent) {
    if (Map.Full(Extent) || Map.EAMEntry(Extent) != 1) continue;
    Map.SetEAMEntry(Extent, 3);
    return true;
  }
  return false;
}

struct TBookkeepingCase {
  const char* Name;
  bool (*Damage)(TRawMap& Map);
  const char* Finding;  // what the check says of the damaged file
};

void PrintTo(const TBookkeepingCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MapBookkeepingTest : public ZevToolMaintenanceTest,
                           public ::testing::WithParamInterface<TBookkeepingCase> {};

// A writer killed inside a map operation leaves the header's LastUsedPageNo or an EAM entry
// behind the PFS bits it wrote, in a file at rest. The first connection sets them right; the
// rows stay.
TEST_P(MapBookkeepingTest, FirstConnectionSetsItRight) {
  ASSERT_NO_FATAL_FAILURE(appendRows(FPath, 200));
  const std::set<std::string> Rows = storedNames(FPath);
  TRawMap Map(testsupport::ReadFile(FPath));
  ASSERT_TRUE(GetParam().Damage(Map)) << "the file has no place for the damage";
  testsupport::WriteFile(FPath, Map.Bytes());
  std::ostringstream Before;
  zevtool::CheckCommand(FPath, options(), Before);
  ASSERT_NE(Before.str().find(GetParam().Finding), std::string::npos) << Before.str();

  EXPECT_EQ(storedNames(FPath), Rows);  // opens the file as its first connection

  std::ostringstream After;
  EXPECT_EQ(zevtool::CheckCommand(FPath, options(), After), 0) << After.str();
  EXPECT_EQ(After.str(), "OK\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapBookkeepingTest,
    ::testing::Values(
        TBookkeepingCase{"LastUsedPageNoOnAFreePage", lastUsedPageNoOnAFreePage, "is marked free"},
        TBookkeepingCase{"LastUsedPageNoBelowAPageInUse", lastUsedPageNoBelowAPageInUse,
                         "is marked in use above LastUsedPageNo"},
        TBookkeepingCase{"FullExtentMarkedNotFull", fullExtentMarkedNotFull, "is marked not full"},
        TBookkeepingCase{"ExtentWithAFreePageMarkedFull", extentWithAFreePageMarkedFull,
                         "is marked full"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ZevToolMaintenanceTest, CompactWritesProgressAndKeepsTheRows) {
  {
    zev::TABSLocalSession Session;
    Session.SetDatabaseFileName(FPath);
    Session.SetConnected(true);
    zev::TABSLocalCursor Cursor(Session);
    Cursor.SetTableName("Rows");
    Cursor.OpenTable();
    appendRows(Cursor, 300);
    // Rows deleted leaves free slots and pages behind.
    Cursor.InternalFirst();
    for (int i = 0; Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK; ++i) {
      if (i % 3 == 0) continue;
      Cursor.InternalDelete();
    }
  }
  const auto SizeBefore = std::filesystem::file_size(FPath);
  const std::set<std::string> Before = storedNames(FPath);
  std::ostringstream Out;
  EXPECT_EQ(zevtool::CompactCommand(FPath, options(), Out), 0) << Out.str();
  EXPECT_NE(Out.str().find("progress 100%"), std::string::npos) << Out.str();
  EXPECT_NE(Out.str().find("compacted " + FPath), std::string::npos) << Out.str();
  EXPECT_EQ(storedNames(FPath), Before);
  EXPECT_LE(std::filesystem::file_size(FPath), SizeBefore);
  std::ostringstream Check;
  EXPECT_EQ(zevtool::CheckCommand(FPath, options(), Check), 0) << Check.str();
}

TEST_F(ZevToolMaintenanceTest, RepairMendsAnInterruptedCommitAndPrintsTheLog) {
  {
    std::fstream File(FPath, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(kWriteChangesStateOffset);
    File.put(1);
  }
  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(FPath, options(), Out), 0) << Out.str();
  EXPECT_NE(Out.str().find("progress 100%"), std::string::npos) << Out.str();
  EXPECT_NE(Out.str().find("repaired " + FPath), std::string::npos) << Out.str();
  EXPECT_EQ(writeChangesState(FPath), 2);
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

std::vector<std::string> outputLines(const std::string& Output) {
  std::vector<std::string> Lines;
  std::istringstream In(Output);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  return Lines;
}

// Before it repairs, the tool keeps the damaged file beside it and says where, before the line
// that says the file was repaired.
TEST_F(ZevToolMaintenanceTest, RepairKeepsTheDamagedFileAndSaysWhereFirst) {
  ASSERT_NO_FATAL_FAILURE(appendRows(FPath, 20));
  {
    std::fstream File(FPath, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(kWriteChangesStateOffset);
    File.put(1);
  }
  const std::string Damaged = testsupport::ReadFile(FPath);
  std::ostringstream Out;
  ASSERT_EQ(zevtool::RepairCommand(FPath, options(), Out), 0) << Out.str();
  const std::vector<std::string> Lines = outputLines(Out.str());
  const std::string Kept = "kept a copy of the damaged file as ";
  const auto KeptLine = std::find_if(Lines.begin(), Lines.end(), [&](const std::string& Line) {
    return Line.rfind(Kept, 0) == 0;
  });
  const auto RepairedLine = std::find(Lines.begin(), Lines.end(), "repaired " + FPath);
  ASSERT_NE(KeptLine, Lines.end()) << Out.str();
  ASSERT_NE(RepairedLine, Lines.end()) << Out.str();
  EXPECT_LT(KeptLine, RepairedLine) << Out.str();
  const std::string Copy = KeptLine->substr(Kept.size());
  EXPECT_EQ(Copy.rfind(FPath + ".damaged-", 0), 0u) << Copy;
  EXPECT_TRUE(testsupport::ReadFile(Copy) == Damaged) << "the copy is not the damaged file";
  EXPECT_EQ(writeChangesState(FPath), 2);
}

// Without its copy the repair does not run: the tool says why and the file keeps every byte.
TEST_F(ZevToolMaintenanceTest, RepairWithoutItsCopyFailsAndLeavesTheFile) {
  const std::string Folder = FDir.File("read-only");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  const std::string Path = Folder + "/rows.abs";
  {
    std::fstream File(FPath, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(kWriteChangesStateOffset);
    File.put(1);
  }
  const std::string Damaged = testsupport::ReadFile(FPath);
  testsupport::WriteFile(Path, Damaged);
  std::string Refusal;
  const auto Mount = testsupport::TMount::ReadOnlyBind(Folder, Refusal);
  if (!Mount) GTEST_SKIP() << "the system refused the test's read-only mount: " << Refusal;
  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(Path, options(), Out), 1);
  EXPECT_EQ(Out.str(), "repair failed: Cannot keep a copy of the damaged database file '" + Path +
                           "': Read-only file system - Native error: 30457\n");
  EXPECT_TRUE(testsupport::ReadFile(Path) == Damaged) << "the file was changed";
  EXPECT_EQ(testsupport::FolderEntries(Folder), std::vector<std::string>{"rows.abs"});
}

// Holds the file open in a multi-user connection; on "insert" appends the row "late".
TEST_HELPER(holding_writer) {
  zev::TABSLocalSession Session;
  Session.SetDatabaseFileName(Args.at(0));
  Session.SetMultiUser(true);
  Session.SetConnected(true);
  zev::TABSLocalCursor Cursor(Session);
  Cursor.SetTableName("Rows");
  Cursor.OpenTable();
  testsupport::Signal("ready");
  if (testsupport::WaitCommand() != "insert") return 2;
  Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
  zev::TABSVariant Value;
  Value.SetAsAnsiString("late");
  Cursor.FieldAccess().SetFieldValue(Value, kNomField, Cursor.CurrentRecordBuffer());
  Cursor.InternalPost(true);
  testsupport::Signal(Cursor.ErrorCode() == 0 ? "inserted" : "refused");
  return 0;
}

using TToolCommand = int (*)(const std::string&, const zevtool::TToolOptions&, std::ostream&);

struct TSharedFileCase {
  const char* Name;
  TToolCommand Command;
  const char* Failure;  // how the command's last line starts
};

void PrintTo(const TSharedFileCase& Case, std::ostream* Out) { *Out << Case.Name; }

class SharedFileMaintenanceTest : public ZevToolMaintenanceTest,
                                  public ::testing::WithParamInterface<TSharedFileCase> {};

// A copy made while another process has the file open is no copy of one state of it, and a
// replacement would drop what that process writes afterwards: the command refuses, says why,
// and the file keeps every byte and takes the other process's later row.
TEST_P(SharedFileMaintenanceTest, AFileAnotherProcessHasOpenIsRefusedAndKeepsItsLaterWrites) {
  ASSERT_NO_FATAL_FAILURE(appendRows(FPath, 5));
  testsupport::THelperProcess Writer("holding_writer", {FPath});
  ASSERT_EQ(Writer.ReadLine(), "ready");
  const std::string Before = testsupport::ReadFile(FPath);
  std::ostringstream Out;
  EXPECT_EQ(GetParam().Command(FPath, options(), Out), 1);
  EXPECT_NE(Out.str().find(GetParam().Failure), std::string::npos) << Out.str();
  EXPECT_NE(Out.str().find("Database file '" + FPath +
                           "' is open in another connection: close it there before compacting "
                           "or repairing it - Native error: 30459"),
            std::string::npos)
      << Out.str();
  EXPECT_TRUE(testsupport::ReadFile(FPath) == Before) << "the file was changed";
  Writer.Send("insert");
  EXPECT_EQ(Writer.ReadLine(), "inserted");
  EXPECT_EQ(Writer.Wait(), 0);
  EXPECT_EQ(storedNames(FPath).count("late"), 1u);
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SharedFileMaintenanceTest,
    ::testing::Values(TSharedFileCase{"repair", zevtool::RepairCommand, "repair failed: "},
                      TSharedFileCase{"compact", zevtool::CompactCommand, "compaction failed: "}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A file its user may not write stays as it is: the repair reads it, but cannot put its copy
// in place, and says so.
TEST_F(ZevToolMaintenanceTest, RepairOfAReadOnlyFileLeavesItAsItWas) {
  ASSERT_NO_FATAL_FAILURE(appendRows(FPath, 5));
  {
    std::fstream File(FPath, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(kWriteChangesStateOffset);
    File.put(1);
  }
  ASSERT_EQ(::chmod(FPath.c_str(), 0444), 0);
  const std::string Damaged = testsupport::ReadFile(FPath);
  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(FPath, options(), Out), 1);
  EXPECT_NE(Out.str().find("repair failed: " + FPath), std::string::npos) << Out.str();
  EXPECT_TRUE(testsupport::ReadFile(FPath) == Damaged) << "the file was changed";
  struct stat Status {};
  ASSERT_EQ(::stat(FPath.c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mode & 0777, 0444u);
  EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));
}

// A crash between cutting the file and writing its header (in this engine or another) leaves
// a header that counts more pages than the file holds, or a last used page at or beyond the
// page count. Such a file opens; the repair copies every row and leaves a file the check
// passes.
TEST_F(ZevToolMaintenanceTest, RepairBringsBackAFileCutBeforeItsHeaderWasWritten) {
  ASSERT_NO_FATAL_FAILURE(appendRows(FPath, 50));
  const std::set<std::string> Rows = storedNames(FPath);
  const std::string Good = testsupport::ReadFile(FPath);
  const int32_t Total =
      zev::GetInt32LE(reinterpret_cast<const uint8_t*>(Good.data()) + 30);  // TotalPageCount
  const struct {
    const char* Name;
    size_t Offset;  // TotalPageCount at 30, LastUsedPageNo at 34
    int32_t Value;
  } Cases[] = {{"page count beyond the file", 30, Total + 8},
               {"last used page at the page count", 34, Total}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::string Bytes = Good;
    zev::PutInt32LE(reinterpret_cast<uint8_t*>(Bytes.data()) + Case.Offset, Case.Value);
    testsupport::WriteFile(FPath, Bytes);
    std::ostringstream Out;
    EXPECT_EQ(zevtool::RepairCommand(FPath, options(), Out), 0) << Out.str();
    EXPECT_NE(Out.str().find("repaired " + FPath), std::string::npos) << Out.str();
    EXPECT_EQ(storedNames(FPath), Rows);
    std::ostringstream Check;
    EXPECT_EQ(zevtool::CheckCommand(FPath, options(), Check), 0) << Check.str();
  }
}

TEST_F(ZevToolMaintenanceTest, CommandsReportFailuresAndMissingFiles) {
  std::ostringstream Out;
  EXPECT_THROW(zevtool::CompactCommand(FDir.File("none.abs"), options(), Out),
               zevtool::TUsageError);
  EXPECT_THROW(zevtool::RepairCommand(FDir.File("none.abs"), options(), Out), zevtool::TUsageError);
  testsupport::WriteFile(FDir.File("junk.abs"), std::string(5000, 'x'));
  EXPECT_EQ(zevtool::RepairCommand(FDir.File("junk.abs"), options(), Out), 1);
  EXPECT_NE(Out.str().find("repair failed"), std::string::npos) << Out.str();
  EXPECT_EQ(zevtool::CompactCommand(FDir.File("junk.abs"), options(), Out), 1);
  EXPECT_NE(Out.str().find("compaction failed"), std::string::npos) << Out.str();
}

// The header area's bytes, offsets written out by hand: the database header's Encrypted byte,
// and the algorithm byte of the crypto header that follows the 76-byte database header.
constexpr size_t kEncryptedByte = 43;
constexpr size_t kCryptoAlgorithmByte = 76 + 2;

struct TCompactEncryptionCase {
  const char* Name;
  std::vector<std::string> PasswordOption;  // given to create and to compact alike
  uint8_t Encrypted;
};

void PrintTo(const TCompactEncryptionCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ZevToolCompactEncryptionTest : public ::testing::TestWithParam<TCompactEncryptionCase> {
 protected:
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("db.zev");
};

// compact without --password holds the data module's password: a file created without one
// must come out of it without one, and an encrypted file keeps its cipher.
TEST_P(ZevToolCompactEncryptionTest, TheFileKeepsItsEncryption) {
  const TCompactEncryptionCase& Case = GetParam();
  std::vector<std::string> Create{"create", FPath};
  std::vector<std::string> Compact{"compact", FPath};
  Create.insert(Create.end(), Case.PasswordOption.begin(), Case.PasswordOption.end());
  Compact.insert(Compact.end(), Case.PasswordOption.begin(), Case.PasswordOption.end());
  const tooltest::TRun Created = tooltest::runTool(Create);
  ASSERT_EQ(Created.ExitCode, 0) << Created.Output;
  const std::string Before = testsupport::ReadFile(FPath);
  ASSERT_EQ(static_cast<uint8_t>(Before[kEncryptedByte]), Case.Encrypted);

  const tooltest::TRun Compacted = tooltest::runTool(Compact);
  EXPECT_EQ(Compacted.ExitCode, 0) << Compacted.Output;
  EXPECT_NE(Compacted.Output.find("compacted " + FPath), std::string::npos) << Compacted.Output;

  const std::string After = testsupport::ReadFile(FPath);
  EXPECT_EQ(static_cast<uint8_t>(After[kEncryptedByte]), Case.Encrypted);
  if (Case.Encrypted) {
    EXPECT_EQ(After[kCryptoAlgorithmByte], Before[kCryptoAlgorithmByte]);
    return;
  }
  zev::TABSLocalSession Session;  // no password
  Session.SetDatabaseFileName(FPath);
  EXPECT_NO_THROW(Session.SetConnected(true));
}

INSTANTIATE_TEST_SUITE_P(Files, ZevToolCompactEncryptionTest,
                         ::testing::Values(TCompactEncryptionCase{"Plain", {}, 0x00},
                                           TCompactEncryptionCase{
                                               "Encrypted", {"--password", "secret"}, 0xFF}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
