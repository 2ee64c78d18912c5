// Repair saves what is readable: a file with one damaged byte or page, of the kinds that hold
// no row or that repair works around, comes out of the tool's repair with every table whose
// rows can be read, each with all its rows, and passes the check; a table that cannot be read
// is named in the repair's log with the reason.
//
// The file: 29 tables T1 .. T29 of three rows each, so that the table list spans two pages,
// encrypted with the application's password.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/TestSupport.h"
#include "tools/ZevToolMaintenance.h"

using namespace zev;

namespace {

using namespace reliability;

constexpr int kTables = 29;
constexpr int kRows = 3;

std::string tableName(int n) { return "T" + std::to_string(n); }
std::string rowTag(int Table, int Row) { return tableName(Table) + "-" + std::to_string(Row); }

// Tables T1 .. T<Count> of kRows rows; encrypted with the application's password, or plain.
void createTables(const std::string& Path, int Count = kTables, bool Encrypted = true) {
  std::ostringstream Out;
  zevtool::CreateCommand(Path, Encrypted ? toolOptions() : zevtool::TToolOptions{}, Out);
  TConnection Connection(Path, "SalvageBase");
  for (int n = 1; n <= Count; ++n) {
    createIdNomTable(Connection.Session(), tableName(n));
    zev::TABSLocalCursor& Cursor = Connection.Cursor(tableName(n));
    for (int Row = 1; Row <= kRows; ++Row) {
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Row);
      setString(Cursor, kNomField, rowTag(n, Row));
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      ASSERT_EQ(Cursor.ErrorCode(), 0);
    }
  }
}

// Where the file's pages are and what they are, read before the damage.
struct TLayout {
  int64_t FirstPage = 0;
  int32_t PageSize = 0;
  std::vector<zev::TABSTableListItem> Entries;
  std::vector<int32_t> PagesOfType[zev::ptTableIndex + 1];

  int64_t Position(int32_t PageNo) const { return FirstPage + int64_t{PageNo} * PageSize; }
  const zev::TABSTableListItem& Entry(const std::string& Name) const {
    for (const auto& Item : Entries)
      if (Item.TableName == Name) return Item;
    throw std::runtime_error("no entry " + Name);
  }
};

TLayout layoutOf(const std::string& Path) {
  TLayout Layout;
  TConnection Connection(Path, "SalvageLayout", false);
  zev::TABSDiskPageManager& Pages = *Connection.Session().DatabaseData().DiskPageManager();
  Layout.FirstPage = Pages.OffsetToFirstPage();
  Layout.PageSize = Pages.PageSize();
  Layout.Entries = Connection.Session().DatabaseData().GetTableListEntries();
  for (int32_t PageNo = 0; PageNo < Pages.DBHeader().TotalPageCount; ++PageNo) {
    uint8_t Bytes[zev::TABSDiskPageHeader::Size];
    Pages.ReadPageRegion(Bytes, PageNo, 0, sizeof Bytes);
    zev::TABSDiskPageHeader Header;
    Header.Load(Bytes);
    if (Header.State != zev::kInvalidPageState && Header.PageType <= zev::ptTableIndex)
      Layout.PagesOfType[Header.PageType].push_back(PageNo);
  }
  return Layout;
}

// The table list's pages after its first one (the list's first page is the one no other list
// page links to; the others are all there is to damage).
std::vector<int32_t> laterListPages(const std::string& Bytes, const TLayout& Layout) {
  std::set<int32_t> Linked;
  for (const int32_t PageNo : Layout.PagesOfType[zev::ptTableList]) {
    const auto* Header = reinterpret_cast<const uint8_t*>(Bytes.data() + Layout.Position(PageNo));
    Linked.insert(zev::GetInt32LE(Header + zev::TABSDiskPageHeader::NextPageNoOffset));
  }
  std::vector<int32_t> Later;
  for (const int32_t PageNo : Layout.PagesOfType[zev::ptTableList])
    if (Linked.count(PageNo)) Later.push_back(PageNo);
  return Later;
}

constexpr size_t kDataOffset = zev::TABSDiskPageHeader::Size;

// The damages. Each changes Bytes and names the tables that are lost with their rows, with the
// text the repair's log gives for each.
struct TDamage {
  const char* Name;
  std::function<void(std::string& Bytes, const TLayout& Layout)> Apply;
  std::set<std::string> Lost;
  const char* CheckFinding;  // what the check says of the damaged file
};

void setPageType(std::string& Bytes, const TLayout& Layout, int32_t PageNo, uint16_t Type) {
  zev::PutUInt16LE(reinterpret_cast<uint8_t*>(Bytes.data() + Layout.Position(PageNo) +
                                              zev::TABSDiskPageHeader::PageTypeOffset),
                   Type);
}

// Bytes of the page's (encrypted) data area changed: its checksum fails.
void scrambleData(std::string& Bytes, const TLayout& Layout, int32_t PageNo) {
  for (size_t i = 100; i < 140; ++i) Bytes[Layout.Position(PageNo) + kDataOffset + i] ^= 0x5A;
}

std::set<std::string> tablesFrom(int First, int Last) {
  std::set<std::string> Names;
  for (int n = First; n <= Last; ++n) Names.insert(tableName(n));
  return Names;
}

const TDamage kDamages[] = {
    {"MapPageType",
     [](std::string& Bytes, const TLayout& Layout) {
       setPageType(Bytes, Layout, 0, zev::ptTableBlob);
     },
     {},
     "page 0 should be a PFS Page"},
    {"SessionSlotCount",
     [](std::string& Bytes, const TLayout& Layout) {
       const int32_t PageNo = Layout.PagesOfType[zev::ptActiveSessionList].at(0);
       // The internal file's stored size, one byte into its data area.
       zev::PutInt32LE(
           reinterpret_cast<uint8_t*>(Bytes.data() + Layout.Position(PageNo) + kDataOffset + 1), 0);
     },
     {},
     "the session-slot file counts 0 slots"},
    {"LockPage",
     [](std::string& Bytes, const TLayout& Layout) {
       setPageType(Bytes, Layout, Layout.Entry("T5").LocksFilePageNo, zev::ptTableBlob);
     },
     {},
     "T5"},
    {"MetadataPage",
     [](std::string& Bytes, const TLayout& Layout) {
       scrambleData(Bytes, Layout, Layout.Entry("T7").MetaDataFilePageNo);
     },
     {"T7"},
     "T7"},
    // The list's second page holds the entries from T15 on (T15's entry begins on the first
    // page and ends on the second): those entries are gone, the tables before are not.
    {"SecondListPage",
     [](std::string& Bytes, const TLayout& Layout) {
       for (const int32_t PageNo : laterListPages(Bytes, Layout))
         scrambleData(Bytes, Layout, PageNo);
     },
     tablesFrom(15, kTables), "cannot"},
};

void PrintTo(const TDamage& Damage, std::ostream* Out) { *Out << Damage.Name; }

class RepairSalvageTest : public ::testing::TestWithParam<TDamage> {
 protected:
  testsupport::TTempDir FDir;
  const std::string FPath = FDir.File("salvage.abs");
};

TEST_P(RepairSalvageTest, EveryReadableTableComesOutWithAllItsRows) {
  ASSERT_NO_FATAL_FAILURE(createTables(FPath));
  const TLayout Layout = layoutOf(FPath);
  std::string Bytes = testsupport::ReadFile(FPath);
  GetParam().Apply(Bytes, Layout);
  testsupport::WriteFile(FPath, Bytes);

  const TCheckResult Before = checkFile(FPath);
  EXPECT_NE(Before.Text.find(GetParam().CheckFinding), std::string::npos) << Before.Text;
  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(FPath, toolOptions(), Out), 0) << Out.str();
  const std::string Log = Out.str();

  TConnection Connection(FPath, "Salvaged");
  // Two connections at once: the slot file is sound again.
  TConnection Second(FPath, "SalvagedToo");
  std::vector<AnsiString> Listed;
  Connection.Session().DatabaseData().GetTablesList(Listed);
  const std::set<std::string> Tables(Listed.begin(), Listed.end());
  for (int n = 1; n <= kTables; ++n) {
    const std::string Name = tableName(n);
    if (GetParam().Lost.count(Name)) {
      EXPECT_FALSE(Tables.count(Name)) << Name;
      continue;
    }
    ASSERT_TRUE(Tables.count(Name)) << Name << " was lost:\n" << Log;
    zev::TABSLocalCursor& Cursor = Connection.Cursor(Name);
    std::vector<std::string> Rows;
    Cursor.InternalFirst();
    while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK)
      Rows.push_back(getString(Cursor, kNomField));
    EXPECT_EQ(Rows, (std::vector<std::string>{rowTag(n, 1), rowTag(n, 2), rowTag(n, 3)})) << Name;
    EXPECT_NE(Log.find("Table '" + Name + "': 3 rows found, 3 copied"), std::string::npos) << Log;
  }
  // A table of the list that could not be read is named, with the reason.
  if (std::string(GetParam().Name) == "MetadataPage") {
    EXPECT_NE(Log.find("Table 'T7' was not copied: "), std::string::npos) << Log;
    EXPECT_NE(Log.find("1 of the 29 tables in the table list were not copied: 'T7'"),
              std::string::npos)
        << Log;
  }
  const TCheckResult After = checkFile(FPath);
  EXPECT_TRUE(After.Other.empty()) << After.Text;
}

INSTANTIATE_TEST_SUITE_P(Damages, RepairSalvageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A list entry that repeats an earlier name, and one that points at an earlier table's files
// (what a list rewritten in place and cut half-way leaves): the repair leaves both out with a
// line each and copies the first table whole; no table is copied twice or under another name.
TEST(RepairListEntriesTest, EntriesNamedTwiceOrPointingAtAnotherTablesFilesAreLeftOut) {
  testsupport::TTempDir Dir;
  const std::string Path = Dir.File("entries.abs");
  ASSERT_NO_FATAL_FAILURE(createTables(Path, 3, false));
  const TLayout Layout = layoutOf(Path);
  ASSERT_EQ(Layout.PagesOfType[zev::ptTableList].size(), 1u);
  std::string Bytes = testsupport::ReadFile(Path);
  // The entries start after the internal file's 10-byte header, 272 bytes each.
  auto* Entries = reinterpret_cast<uint8_t*>(
      Bytes.data() + Layout.Position(Layout.PagesOfType[zev::ptTableList][0]) + kDataOffset + 10);
  const zev::TABSTableListItem First = Layout.Entry("T1");
  zev::TABSTableListItem Foreign = First;
  Foreign.TableName = "T2";
  Foreign.Store(Entries + zev::TABSTableListItem::Size);
  zev::TABSTableListItem Twice = Layout.Entry("T3");
  Twice.TableName = "T1";
  Twice.Store(Entries + 2 * zev::TABSTableListItem::Size);
  testsupport::WriteFile(Path, Bytes);

  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(Path, toolOptions(), Out), 0) << Out.str();
  EXPECT_NE(Out.str().find("Table 'T2' was not copied: its entry in the table list points at the "
                           "files of table 'T1'"),
            std::string::npos)
      << Out.str();
  EXPECT_NE(Out.str().find("Table 'T1' is named twice in the table list: its second entry was "
                           "left out"),
            std::string::npos)
      << Out.str();
  TConnection Connection(Path, "Entries");
  std::vector<AnsiString> Listed;
  Connection.Session().DatabaseData().GetTablesList(Listed);
  EXPECT_EQ(Listed, std::vector<AnsiString>{"T1"});
  zev::TABSLocalCursor& Cursor = Connection.Cursor("T1");
  std::vector<std::string> Rows;
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK)
    Rows.push_back(getString(Cursor, kNomField));
  EXPECT_EQ(Rows, (std::vector<std::string>{rowTag(1, 1), rowTag(1, 2), rowTag(1, 3)}));
}

}  // namespace

namespace {

// A file shorter than its header counts (the growth of the file lost at a power cut while the
// header that counts it was written) needs repair; the first connection, opened without it,
// must not give pages back there: that cut the file to the map's last page in use and lost
// tables. The repair then keeps every row.
TEST(ShortFileTest, TheFirstConnectionLeavesAFileShorterThanItsHeaderToTheRepair) {
  testsupport::TTempDir Dir;
  const std::string Path = Dir.File("short.abs");
  ASSERT_NO_FATAL_FAILURE(createTables(Path, 3, false));
  std::string Bytes = testsupport::ReadFile(Path);
  auto* Header = reinterpret_cast<uint8_t*>(Bytes.data());
  const int32_t Pages = zev::GetInt32LE(Header + zev::TABSDBHeader::TotalPageCountOffset);
  zev::PutInt32LE(Header + zev::TABSDBHeader::TotalPageCountOffset, Pages + 8);
  zev::PutInt32LE(Header + zev::TABSDBHeader::LastUsedPageNoOffset, Pages + 2);
  testsupport::WriteFile(Path, Bytes);
  {
    TABSDatabase Database(nullptr);
    Database.SetDatabaseName("ShortSilent");
    Database.SetDatabaseFileName(Path);
    Database.SetMultiUser(true);
    Database.SetSilentMode(true);
    Database.Open();
    EXPECT_TRUE(Database.Handle()->RepairNeeded());
    Database.Close();
  }
  const std::string After = testsupport::ReadFile(Path);
  EXPECT_EQ(After.size(), Bytes.size());
  EXPECT_EQ(After.substr(0, zev::TABSDBHeader::Size), Bytes.substr(0, zev::TABSDBHeader::Size));
  TConnection Connection(Path, "ShortRepaired");
  EXPECT_EQ(Connection.RepairsAsked(), 1);
  for (int Table = 1; Table <= 3; ++Table) {
    zev::TABSLocalCursor& Cursor = Connection.Cursor(tableName(Table));
    int Rows = 0;
    Cursor.InternalFirst();
    while (Cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) ++Rows;
    EXPECT_GT(Rows, 0) << tableName(Table);
  }
}

// BLOB values, plain and compressed, small and over many pages, read by a repair that does
// without the free-space map (its first page damaged): every row comes out with its value.
TEST(RepairSalvageBlobTest, ADamagedMapCostsNoBlobValue) {
  testsupport::TTempDir Dir;
  const std::string Path = Dir.File("docs.abs");
  createSoakDatabase(Path);
  std::map<int32_t, std::string> Before;
  {
    TConnection Connection(Path, "Docs");
    zev::TABSLocalCursor& Cursor = Connection.Cursor(kTableNames[kDocsTable]);
    for (int32_t Id = 1; Id <= 12; ++Id) {
      TDocTag Doc;
      Doc.Seed = static_cast<uint32_t>(Id * 7919);
      Doc.Size = Id % 3 == 0 ? 60000 : static_cast<size_t>(Id * 300);
      Doc.Field = Id % 2 ? kZipField : kDocField;
      const std::string Tag = docTag("d" + std::to_string(Id), Doc);
      Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
      setId(Cursor, Id);
      fillRow(Cursor, kDocsTable, Tag);
      Cursor.InternalInsert();
      Cursor.InternalPost(true);
      ASSERT_EQ(Cursor.ErrorCode(), 0);
    }
    Before = readTable(Cursor, kDocsTable).Rows;
  }
  const TLayout Layout = layoutOf(Path);
  std::string Bytes = testsupport::ReadFile(Path);
  setPageType(Bytes, Layout, 0, zev::ptTableBlob);
  testsupport::WriteFile(Path, Bytes);

  std::ostringstream Out;
  EXPECT_EQ(zevtool::RepairCommand(Path, toolOptions(), Out), 0) << Out.str();
  EXPECT_NE(Out.str().find("Table 'DOCS': 12 rows found, 12 copied"), std::string::npos)
      << Out.str();
  TConnection Connection(Path, "Repaired");
  const TTableImage Image = readTable(Connection.Cursor(kTableNames[kDocsTable]), kDocsTable);
  EXPECT_EQ(Image.Rows, Before);
  EXPECT_EQ(Image.Duplicates + Image.Mismatches, 0);
  const TCheckResult After = checkFile(Path);
  EXPECT_TRUE(After.Other.empty()) << After.Text;
}

}  // namespace
