/*
 * Tests the table list file, a transacted internal file holding one 272-byte entry per table: id,
 * name and the first pages of its metadata, most-updated and locks files. The fixture creates the
 * list once. Each test opens it, edits the entries in memory and saves through saveAndList, which
 * applies the change and rereads the names through a second manager. Name lookups ignore case, and
 * the last test cuts the chain to check that salvage reads only what remains.
 */
#include "engine/catalogue/ZEVTableListFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalogue/ZEVInternalFile.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"

using namespace zev;

namespace {

using enginetest::FormattedTextOf;
using zev::TABSTableListFile;

class TableListFileTest : public ::testing::Test {
 protected:
  TableListFileTest() {
    TABSTableListFile list(*FManager);
    FFirstPage = list.CreateFile();
    FManager->ApplyChanges(zev::kSystemSessionID);
  }
  std::vector<AnsiString> saveAndList(TABSTableListFile& List) {
    List.Save();
    FManager->ApplyChanges(zev::kSystemSessionID);
    auto other = FDatabase.Open(false);
    TABSTableListFile reread(*other);
    reread.OpenFile(FFirstPage);
    std::vector<AnsiString> names;
    reread.GetTablesList(names);
    return names;
  }

  enginetest::TTestDatabase FDatabase;
  std::unique_ptr<zev::TABSDiskPageManager> FManager = FDatabase.Open(false);
  int32_t FFirstPage = -1;
};

TEST_F(TableListFileTest, NamesAreFoundWhateverTheirCase) {
  TABSTableListFile list(*FManager);
  list.OpenFile(FFirstPage);
  list.Load();
  list.AddTable(1, "MATI\xC8RE", 10, 11, 12);
  list.AddTable(2, "Entreprise", 20, 21, 22);
  // The lower-case spelling matches, including its non-ASCII letter, and the same spelling is
  // refused as a new table.
  EXPECT_TRUE(list.TableExists("mati\xE8re"));
  EXPECT_EQ(errorOf([&] { list.AddTable(3, "mati\xE8re", 1, 1, 1); }),
            FormattedTextOf("Cannot create table. Table 'mati\xE8re' already exists", 30395));
  int32_t id, metadata, mostUpdated, locks;
  list.OpenTable("ENTREPRISE", id, metadata, mostUpdated, locks);
  EXPECT_EQ(std::vector<int32_t>({id, metadata, mostUpdated, locks}),
            std::vector<int32_t>({2, 20, 21, 22}));
  // Saved names keep the spelling they were added with.
  EXPECT_EQ(saveAndList(list), std::vector<AnsiString>({"MATI\xC8RE", "Entreprise"}));
}

TEST_F(TableListFileTest, RenameRemoveAndLongNames) {
  TABSTableListFile list(*FManager);
  list.OpenFile(FFirstPage);
  list.AddTable(1, "A", 1, 1, 1);
  list.AddTable(2, "B", 2, 2, 2);
  list.AddTable(3, std::string(300, 'c'), 3, 3, 3);
  list.RenameTable("b", "A");  // accepted: the first match wins afterwards
  int32_t id, metadata, mostUpdated, locks;
  list.OpenTable("A", id, metadata, mostUpdated, locks);
  EXPECT_EQ(id, 1);
  // Removes the first match, table 1, leaving table 2 under the name A.
  list.RemoveTable("a");
  // The 300-character name is saved as its first 255 characters.
  EXPECT_EQ(saveAndList(list), std::vector<AnsiString>({"A", std::string(255, 'c')}));
  struct TCase {
    std::function<void()> Call;
    int Code;
  } cases[] = {
      {[&] { list.OpenTable("Z", id, metadata, mostUpdated, locks); }, 30396},
      {[&] { list.RenameTable("Z", "Y"); }, 30397},
      {[&] { list.RemoveTable("Z"); }, 30405},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(errorOf(c.Call), FormattedTextOf("Table 'Z' not exists.", c.Code));
  // A second OpenFile on an already open handle is refused.
  EXPECT_EQ(errorOf([&] { list.OpenFile(FFirstPage); }),
            enginetest::TextOf("Table list file already opened.", 30393));
}

TEST_F(TableListFileTest, RemovingAMiddleEntryClosesTheGap) {
  TABSTableListFile list(*FManager);
  list.OpenFile(FFirstPage);
  list.AddTable(1, "Un", 11, 12, 13);
  list.AddTable(2, "Deux", 21, 22, 23);
  list.AddTable(3, "Trois", 31, 32, 33);
  list.RemoveTable("DEUX");
  ASSERT_EQ(list.Items().size(), 2u);
  // Later entries move down one place with all their fields.
  EXPECT_EQ(list.Items()[1].TableName, "Trois");
  EXPECT_EQ(list.Items()[1].LocksFilePageNo, 33);
  EXPECT_EQ(saveAndList(list), std::vector<AnsiString>({"Un", "Trois"}));
  // The saved catalogue holds exactly two 272-byte entries.
  zev::TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableList);
  file.OpenFile(FFirstPage);
  EXPECT_EQ(file.GetSize(zev::kSystemSessionID), 2 * 272);
}

}  // namespace

// A commit cut after the first page (with the new size) was written but before the page that
// links the list's last page: the size counts entries the chain no longer reaches.
TEST_F(TableListFileTest, SalvageReadsTheEntriesACutChainStillHolds) {
  constexpr int kTables = 60;
  std::vector<AnsiString> names;
  {
    TABSTableListFile list(*FManager);
    list.OpenFile(FFirstPage);
    // Sixty entries span several pages, so the chain is long enough to cut before its last page.
    for (int i = 1; i <= kTables; ++i) list.AddTable(i, "T" + std::to_string(i), i, i, i);
    names = saveAndList(list);
  }
  ASSERT_EQ(names.size(), static_cast<size_t>(kTables));
  // The chain's pages, then the link to the last one cut.
  std::vector<int32_t> chain{FFirstPage};
  for (;;) {
    zev::TABSPinnedPage page(FManager->GetPage(zev::kSystemSessionID, chain.back(), 255));
    if (page->GetNextPageNo() < 0) break;
    chain.push_back(page->GetNextPageNo());
  }
  ASSERT_GE(chain.size(), 3u);
  {
    zev::TABSPinnedPage beforeLast(
        FManager->GetPage(zev::kSystemSessionID, chain[chain.size() - 2], 255));
    // The second-to-last page now ends the chain; marking it dirty makes ApplyChanges write it.
    beforeLast->SetNextPageNo(-1);
    beforeLast->SetIsDirty(true);
  }
  FManager->ApplyChanges(zev::kSystemSessionID);

  auto other = FDatabase.Open(false);
  TABSTableListFile reread(*other);
  reread.OpenFile(FFirstPage);
  std::vector<AnsiString> read;
  // Without salvage the shortened chain is an error carrying code 30388.
  EXPECT_NE(errorOf([&] { reread.GetTablesList(read); }).find("Native error: 30388"),
            std::string::npos);
  reread.SetSalvage(true);
  reread.GetTablesList(read);
  // Whole entries of every page but the last: a prefix of the list, nothing invented.
  const size_t reachable = (static_cast<size_t>(other->PageDataSize()) * (chain.size() - 1) -
                            zev::TABSInternalFileHeader::Size) /
                           zev::TABSTableListItem::Size;
  ASSERT_EQ(read.size(), reachable);
  // The salvaged names must be a prefix of the saved list, in order.
  EXPECT_TRUE(std::equal(read.begin(), read.end(), names.begin()));
}
