/*
 * Exercises the disk record manager of one seven-field company table over a fresh 4096-byte test
 * database. The fixture opens the database, lays out the fields, then builds and initialises the
 * manager with its record page index. Tests add, delete and update rows, then read back slot ids,
 * page index contents, navigation results and the page usage map, calling ApplyChanges or
 * CancelChanges where pages must really be freed or allocated. They pin page filling and reuse,
 * physical navigation order, record numbers, the table state counter, the saved most-updated and
 * metadata bytes, and index rebuild and validation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/managers/ZEVDiskRecordManager.h"
#include "engine/os/ZEVStream.h"
#include "engine/pagecache/ZEVFreeSpaceManager.h"
#include "engine/pages/ZEVRecordPage.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"

namespace zev {
namespace {

using enginetest::TextOf;
using TBytes = std::vector<uint8_t>;

// Every call runs under the system session; no test opens a second one.
constexpr int32_t kSession = kSystemSessionID;
constexpr int32_t kTableID = 77;
// Rows per record page: the 196-byte disk row fits 20 times into the 4056-byte data area (20 × 196
// = 3920, while 21 × 196 = 4116 is too much).
constexpr int32_t M = 20;

// Name, type and declared size of one field; Size matters for string types, whose slot takes Size
// + 1 bytes.
struct TFieldDecl {
  const char* Name;
  TABSAdvancedFieldType Type;
  int32_t Size;
};

// A 4-byte autoincrement key and six strings; with the one null-bitmap byte this gives 1 + 4 + 31
// + 41 + 41 + 6 + 41 + 31 = 196 disk bytes.
const TFieldDecl kCompanyFields[] = {{"Id", aftAutoInc, 0},   {"Nom", aftString, 30},
                                     {"Rue1", aftString, 40}, {"Rue2", aftString, 40},
                                     {"CP", aftString, 5},    {"Ville", aftString, 40},
                                     {"Type", aftString, 30}};

// Appends each field with object id 100, 101, ... (Count() - 1 is the index of the field just
// added). Offsets are computed only once all fields exist, and then the autoincrement last values
// are seeded from the definitions.
void addCompanyFields(TABSBaseFieldManager& Manager) {
  TABSFieldDefs& defs = Manager.FieldDefs();
  for (const TFieldDecl& field : kCompanyFields) {
    TABSFieldDef* def = defs.AddCreated();
    def->FName = field.Name;
    def->FObjectID = 100 + defs.Count() - 1;
    def->SetFieldDefDataType(field.Type, field.Size);
  }
  defs.RecalcFieldOffsets();
  Manager.InitLastAutoIncValues();
}

// The company table's record manager on a 4096-byte database (data area 4056, M = 20).
class DiskRecordManagerTest : public ::testing::Test {
 protected:
  // The database must be open before a manager is built on its page manager, and the fields must
  // be laid out before newManager reads the buffer sizes it passes to Init.
  DiskRecordManagerTest() {
    FPages = FDatabase.Open(false);
    addCompanyFields(FFields);
    FRecords = newManager(kTableID);
  }

  // Builds a manager for TableID that shares the fixture's page manager and fields. Init takes the
  // memory size, disk size and field count, and the record page index must exist before AddRecord
  // can succeed, as AddFailureAnswersFalse shows.
  std::unique_ptr<TABSDiskRecordManager> newManager(int32_t TableID) {
    auto manager = std::make_unique<TABSDiskRecordManager>(*FPages, FFields, TableID);
    const TABSFieldDefs& defs = FFields.FieldDefs();
    manager->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize(), defs.Count());
    manager->CreateRecordPageIndex(kSession);
    return manager;
  }

  // A memory-form row: Id and Nom set, the other fields NULL.
  TBytes company(int32_t Id) const {
    const TABSFieldDefs& defs = FFields.FieldDefs();
    // Zeroed buffer, so the null flags of fields 0 and 1 stay clear and every slot not written
    // below holds zeros.
    TBytes row(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    // Bit n of byte 0 flags field n as NULL: 0x7C sets bits 2 through 6 and leaves bits 0 and 1
    // clear.
    row[0] = 0x7C;  // fields 2..6 NULL
    PutInt32LE(row.data() + defs.Items(0)->FMemoryOffset, Id);
    const std::string nom = "Societe " + std::to_string(Id);
    // The name is shorter than its 31-byte slot, so the zeroed rest of the slot terminates it.
    std::memcpy(row.data() + defs.Items(1)->FMemoryOffset, nom.data(), nom.size());
    return row;
  }
  int32_t idOf(const TBytes& Row) const {
    return GetInt32LE(Row.data() + FFields.FieldDefs().Items(0)->FMemoryOffset);
  }
  // Adds company(Id) to Manager, or to the fixture's table when none is given. A failed add is
  // reported without stopping the test, and the id is returned either way.
  TABSPageItemID add(int32_t Id, TABSDiskRecordManager* Manager = nullptr) {
    TABSPageItemID id;
    EXPECT_TRUE((Manager ? *Manager : *FRecords).AddRecord(kSession, company(Id).data(), id));
    return id;
  }
  // Adds rows From .. From + Count - 1 in order, so ids[k] is the slot of company(From + k).
  std::vector<TABSPageItemID> addMany(int32_t From, int32_t Count) {
    std::vector<TABSPageItemID> ids;
    for (int32_t i = 0; i < Count; ++i) ids.push_back(add(From + i));
    return ids;
  }
  // Lists the record page index as page number to row count. It asks for the first page at or
  // after 0, then for the first page after each one found, until none is left.
  std::map<int32_t, uint16_t> pageIndex() {
    std::map<int32_t, uint16_t> entries;
    int32_t pageNo = -1;
    uint16_t count = 0;
    for (int32_t from = 0;
         FRecords->RecordPageIndex().FindPageAtOrAfter(kSession, from, pageNo, count);
         from = pageNo + 1)
      entries[pageNo] = count;
    return entries;
  }
  // Runs one navigation step from From. A null Row passes no buffer, so the step only moves; First
  // and Last place the cursor before the first or after the last row.
  TABSNavigationInfo step(TABSGetRecordMode Mode, const TABSPageItemID& From, TBytes* Row,
                          bool First = false, bool Last = false) {
    TABSNavigationInfo info;
    info.GetRecordMode = Mode;
    info.RecordID = From;
    info.RecordBuffer = Row ? Row->data() : nullptr;
    info.FirstPosition = First;
    info.LastPosition = Last;
    FRecords->GetRecordBuffer(kSession, info);
    return info;
  }
  // Ids of the rows in physical order, walked forwards from before the first row.
  std::vector<int32_t> walkForward() {
    std::vector<int32_t> ids;
    TBytes row(company(0).size());
    // An empty RecordID with FirstPosition starts before the first row, so the first grmNext lands
    // on that row.
    TABSNavigationInfo info = step(grmNext, {}, &row, true);
    while (info.GetRecordResult == grrOK) {
      ids.push_back(idOf(row));
      // Each step continues from the id the previous step answered.
      info = step(grmNext, info.RecordID, &row);
    }
    // A complete walk must end on EOF, not on an error.
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    return ids;
  }
  std::vector<int32_t> walkBackward() {
    std::vector<int32_t> ids;
    TBytes row(company(0).size());
    // Starts after the last row; prepending each id keeps the result in forward order, so it
    // compares directly with walkForward.
    TABSNavigationInfo info = step(grmPrior, {}, &row, false, true);
    while (info.GetRecordResult == grrOK) {
      ids.insert(ids.begin(), idOf(row));
      info = step(grmPrior, info.RecordID, &row);
    }
    EXPECT_EQ(info.GetRecordResult, grrBOF);
    return ids;
  }
  bool pageInUse(int32_t PageNo) {
    // Reads whether PageNo is allocated from the database free space manager's usage map; the
    // tests call ApplyChanges before asking.
    auto* map = dynamic_cast<TABSDatabaseFreeSpaceManager*>(FPages->DatabaseFreeSpaceManager());
    return map->GetPageUsageFromPFS(PageNo);
  }

  // Declared first, so it is built before the page manager that Open returns and destroyed after
  // it.
  enginetest::TTestDatabase FDatabase{4096};
  std::unique_ptr<TABSDiskPageManager> FPages;
  TABSBaseFieldManager FFields;
  std::unique_ptr<TABSDiskRecordManager> FRecords;
};

TEST_F(DiskRecordManagerTest, CompanyRowGivesTwentyRowsPerPage) {
  // The data area and the disk row size fix M: 4056 / 196 = 20, with 136 bytes left over; the page
  // index uses the same limit.
  EXPECT_EQ(FPages->PageDataSize(), 4056);
  EXPECT_EQ(FFields.FieldDefs().GetDiskRecordBufferSize(), 196);
  EXPECT_EQ(FRecords->MaxRecordsOnPage(), M);
  EXPECT_EQ(FRecords->RecordPageIndex().MaxRecordsOnPage(), M);
}

TEST_F(DiskRecordManagerTest, RowLargerThanDataAreaIsRefusedByInit) {
  TABSDiskRecordManager manager(*FPages, FFields, kTableID);
  // Both sizes are refused: 4055 although it is under the 4056-byte data area, and 5000 well above
  // it.
  for (int32_t diskSize : {4055, 5000}) {
    EXPECT_EQ(errorOf([&] { manager.Init(diskSize + 10, diskSize, 7); }),
              TextOf("Cannot create table. Record is too large to fit in current database page. "
                     "Please increase page size of database file or decrease record size",
                     20174))
        << diskSize;
  }
  // 4054 bytes is accepted and fits one row per page; an empty error text means no exception was
  // raised.
  EXPECT_EQ(errorOf([&] { manager.Init(4064, 4054, 7); }), "");
  EXPECT_EQ(manager.MaxRecordsOnPage(), 1);
}

TEST_F(DiskRecordManagerTest, OnePageMoreThanMRowsTakesTwoPages) {
  // With M + 1 rows, the first M fill slots 0..M-1 of one page and the last opens a second page at
  // slot 0.
  const std::vector<TABSPageItemID> ids = addMany(1, M + 1);
  EXPECT_EQ(FRecords->RecordCount(), M + 1);
  // Each successful add raises the table state by one, so after M + 1 adds the state equals the
  // count.
  EXPECT_EQ(FRecords->TableState(), M + 1);
  const int32_t first = ids[0].PageNo, second = ids[M].PageNo;
  for (int32_t i = 0; i < M; ++i) {
    EXPECT_EQ(ids[static_cast<size_t>(i)].PageNo, first);
    EXPECT_EQ(ids[static_cast<size_t>(i)].PageItemNo, i);
  }
  EXPECT_NE(second, first);
  EXPECT_EQ(ids[M].PageItemNo, 0);
  EXPECT_EQ(pageIndex(), (std::map<int32_t, uint16_t>{{first, M}, {second, 1}}));

  // Both pages are stamped as table record pages owned by this table's object id, which navigation
  // checks (see NavigationSkipsPagesOfOtherTables).
  for (int32_t pageNo : {first, second}) {
    TABSPinnedPage page(FPages->GetPage(kSession, pageNo));
    EXPECT_EQ(page->GetPageType(), ptTableRecord);
    EXPECT_EQ(page->GetObjectID(), kTableID);
  }
  FPages->ApplyChanges(kSession);
  // The walk crosses from the full page into the second one and sees every row.
  EXPECT_EQ(walkForward().size(), static_cast<size_t>(M + 1));
}

TEST_F(DiskRecordManagerTest, DeletingOnlyRowOfPageFreesPageAndEntry) {
  const std::vector<TABSPageItemID> ids = addMany(1, M + 1);
  FPages->ApplyChanges(kSession);
  const int32_t lonely = ids[M].PageNo;
  ASSERT_TRUE(pageInUse(lonely));

  // Removing the only row of the second page drops its index entry at once; the page shows as free
  // once the changes are applied.
  ASSERT_TRUE(FRecords->DeleteRecord(kSession, ids[M]));
  EXPECT_EQ(pageIndex(), (std::map<int32_t, uint16_t>{{ids[0].PageNo, M}}));
  EXPECT_EQ(FRecords->RecordCount(), M);
  FPages->ApplyChanges(kSession);
  EXPECT_FALSE(pageInUse(lonely));

  // The remaining page is full: the next row goes to a new page, the freed number again.
  EXPECT_EQ(add(100).PageNo, lonely);
  EXPECT_EQ(pageIndex(), (std::map<int32_t, uint16_t>{{ids[0].PageNo, M}, {lonely, 1}}));
  FPages->ApplyChanges(kSession);
  EXPECT_TRUE(pageInUse(lonely));
}

// Inserts go on filling the page of the last insert without asking the page index, and give
// it up when its last row is deleted: a row added there would go when the page is freed.
TEST_F(DiskRecordManagerTest, InsertsFillTheLastPageUntilItsRowsAreGone) {
  // 2M + 3 rows: two full pages and a third page holding 3 rows.
  const std::vector<TABSPageItemID> ids = addMany(1, 2 * M + 3);
  const int32_t first = ids[0].PageNo, second = ids[M].PageNo, third = ids[2 * M].PageNo;
  EXPECT_EQ(pageIndex(), (std::map<int32_t, uint16_t>{{first, M}, {second, M}, {third, 3}}));

  // Empties the third page, the one the inserts were filling.
  for (int32_t i = 2 * M; i < 2 * M + 3; ++i) ASSERT_TRUE(FRecords->DeleteRecord(kSession, ids[i]));
  const TABSPageItemID moved = add(100);
  // The emptied page is not refilled: the next insert goes to another page, and the third page is
  // released when the changes are applied.
  EXPECT_NE(moved.PageNo, third);
  FPages->ApplyChanges(kSession);
  EXPECT_FALSE(pageInUse(third));
  EXPECT_TRUE(pageInUse(moved.PageNo));
  TBytes row(company(0).size());
  ASSERT_EQ(step(grmCurrent, moved, &row).GetRecordResult, grrOK);
  EXPECT_EQ(idOf(row), 100);
  // 2M + 3 added, 3 deleted and 1 added gives 2M + 1.
  EXPECT_EQ(FRecords->RecordCount(), 2 * M + 1);

  // A dropped change set takes the page of its inserts with it.
  const TABSPageItemID dropped = add(101);
  // Cancels the uncommitted insert of 101 together with the page it was put on.
  FPages->CancelChanges(kSession);
  const TABSPageItemID after = add(102);
  FPages->ApplyChanges(kSession);
  EXPECT_TRUE(pageInUse(after.PageNo));
  ASSERT_EQ(step(grmCurrent, after, &row).GetRecordResult, grrOK);
  EXPECT_EQ(idOf(row), 102);
  // The index counts sum to the 2M + 1 earlier rows plus row 102, so 2M + 2 shows that 101 left no
  // count behind.
  int32_t indexed = 0;
  for (const auto& [pageNo, count] : pageIndex()) indexed += count;
  EXPECT_EQ(indexed, 2 * M + 2) << "row 101 went with its change set, page " << dropped.PageNo;
}

// Once a search found no page with room, inserts add pages without searching again; a delete
// makes room, and the next insert that needs a page finds it.
TEST_F(DiskRecordManagerTest, ARowDeletedFromAFullPageMakesRoomForTheNextPageSearch) {
  // Two full pages: the last insert found no room, so later inserts add pages without searching.
  const std::vector<TABSPageItemID> ids = addMany(1, 2 * M);
  const int32_t first = ids[0].PageNo, second = ids[M].PageNo;
  ASSERT_NE(first, second);
  // Deleting row 2 frees slot 1 of the first page, and the next insert that needs a page finds it
  // there.
  ASSERT_TRUE(FRecords->DeleteRecord(kSession, ids[1]));
  EXPECT_EQ(add(500).PageNo, first);
  // The first page is full again, so 501 needs a third page that is neither of the other two.
  const int32_t third = add(501).PageNo;
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(pageIndex(), (std::map<int32_t, uint16_t>{{first, M}, {second, M}, {third, 1}}));
}

TEST_F(DiskRecordManagerTest, DeletedSlotIsReusedAndOnlyOnce) {
  const std::vector<TABSPageItemID> ids = addMany(1, 10);
  // A second delete of the same id fails and changes neither the count nor the state.
  ASSERT_TRUE(FRecords->DeleteRecord(kSession, ids[3]));
  EXPECT_FALSE(FRecords->DeleteRecord(kSession, ids[3]));
  EXPECT_EQ(FRecords->RecordCount(), 9);
  // 10 adds plus one successful delete give 11; the failed delete did not raise the state.
  EXPECT_EQ(FRecords->TableState(), 11);
  const TABSPageItemID reused = add(50);
  // The freed slot 3 is handed out again, but only once: the following insert takes the next
  // unused slot, 10.
  EXPECT_EQ(TABSDiskRecordManager::CompareRecordID(reused, ids[3]), 0);
  EXPECT_EQ(add(51).PageItemNo, 10);
  // 9 remaining rows plus the two new ones.
  EXPECT_EQ(pageIndex().at(ids[0].PageNo), 11);
}

TEST_F(DiskRecordManagerTest, UpdateRewritesInPlace) {
  const std::vector<TABSPageItemID> ids = addMany(1, 3);
  // An update keeps the slot and raises the state: 3 adds + 1 update = 4.
  ASSERT_TRUE(FRecords->UpdateRecord(kSession, company(99).data(), ids[1]));
  EXPECT_EQ(FRecords->TableState(), 4);
  EXPECT_EQ(FRecords->RecordCount(), 3);
  TBytes row(company(0).size());
  EXPECT_EQ(step(grmCurrent, ids[1], &row).GetRecordResult, grrOK);
  EXPECT_EQ(row, company(99));

  // Updating a deleted row fails; the state of 5 counts only the delete.
  FRecords->DeleteRecord(kSession, ids[2]);
  EXPECT_FALSE(FRecords->UpdateRecord(kSession, company(98).data(), ids[2]));
  EXPECT_EQ(FRecords->TableState(), 5);
  // 3 rows minus the deleted one.
  EXPECT_EQ(pageIndex().at(ids[0].PageNo), 2);
}

TEST_F(DiskRecordManagerTest, AddFailureAnswersFalse) {
  // Init without CreateRecordPageIndex leaves the manager with no page index, so the add must
  // fail.
  TABSDiskRecordManager manager(*FPages, FFields, kTableID);
  manager.Init(FFields.FieldDefs().GetMemoryRecordBufferSize(),
               FFields.FieldDefs().GetDiskRecordBufferSize(), 7);
  TABSPageItemID id;
  EXPECT_FALSE(manager.AddRecord(kSession, company(1).data(), id));  // no page index
  EXPECT_EQ(manager.RecordCount(), 0);
  EXPECT_EQ(manager.TableState(), 0);
  // Drops whatever the failed add staged on the shared page manager.
  FPages->CancelChanges(kSession);
}

TEST_F(DiskRecordManagerTest, PhysicalOrderFollowsPageNumbers) {
  addMany(1, M);  // page A
  // Two pages of something else, then a second record page B above them.
  TABSPinnedPage other1(FPages->AddPage(kSession, ptTableBlob));
  TABSPinnedPage other2(FPages->AddPage(kSession, ptTableBlob));
  const int32_t gap = other1->PageNo();
  // Unpinning both pages lets the page manager apply them and later remove one.
  other1.Release();
  other2.Release();
  FPages->ApplyChanges(kSession);
  const std::vector<TABSPageItemID> b = addMany(M + 1, M);
  // Freeing the first blob page leaves a page number below page B for the next record page.
  FPages->RemovePage(kSession, gap);
  FPages->ApplyChanges(kSession);
  // Page B is full, so these rows need a new page, and the freed page number is reused.
  const std::vector<TABSPageItemID> c = addMany(2 * M + 1, 3);  // page C in the gap
  ASSERT_EQ(c[0].PageNo, gap);
  ASSERT_GT(b[0].PageNo, gap);

  // Physical order follows page numbers, not insert order: page A first, then C in the gap, then
  // B.
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= M; ++i) expected.push_back(i);
  for (int32_t i = 2 * M + 1; i <= 2 * M + 3; ++i) expected.push_back(i);
  for (int32_t i = M + 1; i <= 2 * M; ++i) expected.push_back(i);
  EXPECT_EQ(walkForward(), expected);
  // The backward walk, prepended, gives the same order.
  EXPECT_EQ(walkBackward(), expected);
}

TEST_F(DiskRecordManagerTest, EmptyTableAnswersEOFInEveryMode) {
  struct TCase {
    TABSGetRecordMode Mode;
    bool First, Last;
  };
  // Every mode, with or without a start flag, answers EOF on an empty table; even grmPrior gives
  // EOF, not BOF.
  const TCase cases[] = {{grmCurrent, false, false}, {grmNext, false, false},
                         {grmPrior, false, false},   {grmNext, true, false},
                         {grmPrior, true, false},    {grmNext, false, true},
                         {grmPrior, false, true},    {grmCurrent, true, false}};
  for (const TCase& c : cases)
    EXPECT_EQ(step(c.Mode, {}, nullptr, c.First, c.Last).GetRecordResult, grrEOF)
        << int(c.Mode) << c.First << c.Last;
}

TEST_F(DiskRecordManagerTest, NavigationAnswersAtTheEdges) {
  // M + 5 rows over two pages, with row 8 (ids[7]) deleted so that a free slot is left on the
  // first page.
  const std::vector<TABSPageItemID> ids = addMany(1, M + 5);
  FRecords->DeleteRecord(kSession, ids[7]);
  const TABSPageItemID firstRow = ids.front(), lastRow = ids.back();
  struct TCase {
    const char* Name;
    TABSGetRecordMode Mode;
    TABSPageItemID From;
    bool First, Last;
    TABSGetRecordResult Result;
    int32_t RowId;  // the row answered on grrOK
  };
  // Each positioned case puts the opposite end in From, which shows that FirstPosition and
  // LastPosition take precedence over it. grmCurrent with either flag set is an error, not a row.
  const TCase cases[] = {
      {"next from before first", grmNext, lastRow, true, false, grrOK, 1},
      {"prior from before first", grmPrior, lastRow, true, false, grrBOF, 0},
      {"current before first", grmCurrent, lastRow, true, false, grrError, 0},
      {"next from after last", grmNext, firstRow, false, true, grrEOF, 0},
      {"prior from after last", grmPrior, firstRow, false, true, grrOK, M + 5},
      {"current after last", grmCurrent, firstRow, false, true, grrError, 0},
      {"prior from first row", grmPrior, firstRow, false, false, grrBOF, 0},
      {"next from last row", grmNext, lastRow, false, false, grrEOF, 0},
      {"next across a free slot", grmNext, ids[6], false, false, grrOK, 9},
      {"prior across a free slot", grmPrior, ids[8], false, false, grrOK, 7},
      {"next onto the next page", grmNext, ids[M - 1], false, false, grrOK, M + 1},
      {"prior onto the prior page", grmPrior, ids[M], false, false, grrOK, M},
      {"current row", grmCurrent, ids[3], false, false, grrOK, 4},
      {"current on a deleted row", grmCurrent, ids[7], false, false, grrError, 0},
  };
  for (const TCase& c : cases) {
    TBytes row(company(0).size());
    const TABSNavigationInfo info = step(c.Mode, c.From, &row, c.First, c.Last);
    EXPECT_EQ(info.GetRecordResult, c.Result) << c.Name;
    // On OK the test checks the returned row, its id (ids[RowId - 1] holds row RowId) and that
    // both position flags were cleared.
    if (c.Result != grrOK) continue;
    EXPECT_EQ(row, company(c.RowId)) << c.Name;
    EXPECT_EQ(TABSDiskRecordManager::CompareRecordID(info.RecordID,
                                                     ids[static_cast<size_t>(c.RowId - 1)]),
              0)
        << c.Name;
    EXPECT_FALSE(info.FirstPosition) << c.Name;
    EXPECT_FALSE(info.LastPosition) << c.Name;
  }
  // Without a buffer the step moves only.
  EXPECT_EQ(step(grmNext, ids[0], nullptr).RecordID.PageItemNo, 1);
}

TEST_F(DiskRecordManagerTest, NavigationSkipsPagesOfOtherTables) {
  // A second table sharing the page manager puts its row on a page of its own.
  auto other = newManager(kTableID + 1);
  const TABSPageItemID foreign = add(500, other.get());
  const TABSPageItemID own = add(1);
  ASSERT_NE(foreign.PageNo, own.PageNo);
  // An id on the other table's page is refused by grmCurrent; grmNext answers EOF, and grmPrior
  // starts as if from after this table's last row.
  EXPECT_EQ(step(grmCurrent, foreign, nullptr).GetRecordResult, grrError);
  EXPECT_EQ(step(grmNext, foreign, nullptr).GetRecordResult, grrEOF);
  const TABSNavigationInfo prior = step(grmPrior, foreign, nullptr);  // as from after the last
  EXPECT_EQ(prior.GetRecordResult, grrOK);
  EXPECT_EQ(TABSDiskRecordManager::CompareRecordID(prior.RecordID, own), 0);

  // The check is waived while header errors are suppressed, or when switched off.
  auto* map = dynamic_cast<TABSDatabaseFreeSpaceManager*>(FPages->DatabaseFreeSpaceManager());
  // Suppressing header errors on the free space manager waives the owner check, and ending the
  // suppression restores it.
  map->SetSuppressDBHeaderErrors(true);
  EXPECT_EQ(step(grmCurrent, foreign, nullptr).GetRecordResult, grrOK);
  map->SetSuppressDBHeaderErrors(false);
  EXPECT_EQ(step(grmCurrent, foreign, nullptr).GetRecordResult, grrError);
  // SetCheckRecordPages(false) also waives the check, and the foreign row is then read as it
  // stands.
  FRecords->SetCheckRecordPages(false);
  TBytes row(company(0).size());
  EXPECT_EQ(step(grmCurrent, foreign, &row).GetRecordResult, grrOK);
  EXPECT_EQ(row, company(500));
}

TEST_F(DiskRecordManagerTest, RecordNumbersAgreeForEveryRow) {
  TABSPageItemID id;
  // On an empty table even RecNo 1 is beyond RecordCount.
  EXPECT_EQ(errorOf([&] { FRecords->SetRecNo(kSession, 1, id); }),
            TextOf("Cannot set RecNo greater than RecordCount", 20113));

  const std::vector<TABSPageItemID> ids = addMany(1, 2 * M + 7);
  // The deletes leave holes at the first row, inside each page and at the very last row.
  for (size_t gone : {size_t{0}, size_t{5}, size_t{M + 3}, size_t{2 * M + 6}})
    FRecords->DeleteRecord(kSession, ids[gone]);
  const std::vector<int32_t> order = walkForward();
  ASSERT_EQ(order.size(), static_cast<size_t>(FRecords->RecordCount()));
  // RecNo is 1-based and counts rows in physical order; SetRecNo and GetRecNo must agree in both
  // directions for every number.
  for (int64_t recNo = 1; recNo <= FRecords->RecordCount(); ++recNo) {
    FRecords->SetRecNo(kSession, recNo, id);
    // order holds company ids, and ids is indexed by company id - 1.
    const TABSPageItemID& expected = ids[static_cast<size_t>(order[recNo - 1] - 1)];
    EXPECT_EQ(TABSDiskRecordManager::CompareRecordID(id, expected), 0) << recNo;
    EXPECT_EQ(FRecords->GetRecNo(kSession, id), recNo);
  }
  EXPECT_EQ(errorOf([&] { FRecords->SetRecNo(kSession, FRecords->RecordCount() + 1, id); }),
            TextOf("Cannot set RecNo greater than RecordCount", 20113));
  // After the loop id still holds the last row, and its approximate number is pinned at
  // RecordCount / 2 (43 / 2 = 21 here).
  EXPECT_EQ(FRecords->GetApproximateRecNo(kSession, id), FRecords->RecordCount() / 2);
}

TEST_F(DiskRecordManagerTest, CompareRecordIDOrdersByPageThenSlot) {
  auto make = [](int32_t PageNo, uint16_t Slot) {
    TABSPageItemID id;
    id.PageNo = PageNo;
    id.PageItemNo = Slot;
    return id;
  };
  struct TCase {
    TABSPageItemID A, B;
    int Expected;
  };
  // The page number decides first: (3, 9) comes before (4, 0) although its slot is larger.
  const TCase cases[] = {{make(3, 9), make(4, 0), -1},
                         {make(4, 0), make(3, 9), 1},
                         {make(4, 2), make(4, 2), 0},
                         {make(4, 1), make(4, 2), -1},
                         {make(4, 3), make(4, 2), 1}};
  for (const TCase& c : cases)
    EXPECT_EQ(TABSDiskRecordManager::CompareRecordID(c.A, c.B), c.Expected);
}

TEST_F(DiskRecordManagerTest, EmptyRemovesPagesResetsTheCountAndRaisesTheState) {
  const std::vector<TABSPageItemID> ids = addMany(1, 2 * M + 1);
  FPages->ApplyChanges(kSession);
  // Kept to check that Empty leaves the index root in place.
  const int32_t root = FRecords->RecordPageIndex().RootPageNo();
  const int32_t state = FRecords->TableState();
  // Empty drops every row and record page but keeps the index root page allocated.
  FRecords->Empty(kSession);
  FPages->ApplyChanges(kSession);
  EXPECT_EQ(FRecords->RecordCount(), 0);
  EXPECT_EQ(FRecords->TableState(), state + 1) << "never back to a value a cache may hold";
  EXPECT_TRUE(pageIndex().empty());
  EXPECT_EQ(FRecords->RecordPageIndex().RootPageNo(), root);
  EXPECT_TRUE(pageInUse(root));
  // Every record page of the table was freed, while the root stays in use.
  for (const TABSPageItemID& id : ids) EXPECT_FALSE(pageInUse(id.PageNo)) << id.PageNo;
  EXPECT_EQ(step(grmNext, {}, nullptr, true).GetRecordResult, grrEOF);
  // The emptied table still accepts rows.
  add(1);
  EXPECT_EQ(FRecords->RecordCount(), 1);
}

TEST_F(DiskRecordManagerTest, DeleteFreesRecordPagesAndIndex) {
  const std::vector<TABSPageItemID> ids = addMany(1, M + 1);
  FPages->ApplyChanges(kSession);
  const int32_t root = FRecords->RecordPageIndex().RootPageNo();
  // Delete, unlike Empty, frees the index root page as well.
  FRecords->Delete(kSession);
  FPages->ApplyChanges(kSession);
  EXPECT_FALSE(pageInUse(root));
  EXPECT_FALSE(pageInUse(ids[0].PageNo));
  EXPECT_FALSE(pageInUse(ids[M].PageNo));
}

TEST_F(DiskRecordManagerTest, MostUpdatedPartRoundTrip) {
  // The table state is written first as 4 little-endian bytes, then the record count as 4 bytes;
  // of 0x100000005 only the low word 5 is written.
  FRecords->SetTableState(0x01020304);
  FRecords->SetRecordCount(0x100000005LL);
  // The 0xAA fill around offsets 2..9 shows that nothing outside the 8 bytes is touched; the
  // offset advances from 2 to 10.
  std::vector<uint8_t> buf(12, 0xAA);
  int32_t offset = 2;
  FRecords->SaveMostUpdated(buf.data(), offset);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0xAA, 0xAA, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00,
                                       0xAA, 0xAA}));
  // A manager that was never initialised can still load the block.
  TABSDiskRecordManager loaded(*FPages, FFields, kTableID);
  offset = 2;
  loaded.LoadMostUpdated(buf.data(), offset);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(loaded.TableState(), 0x01020304);
  EXPECT_EQ(loaded.RecordCount(), 5);  // the upper half is not kept

  // After the field manager's part: 4 + 7 * 8 + 8 = 68 bytes for the company table.
  std::vector<uint8_t> block(
      static_cast<size_t>(FFields.MostUpdatedSize() + TABSDiskRecordManager::MostUpdatedSize));
  // The field manager's part is a 4-byte count plus 8 bytes per field, 4 + 7 × 8 = 60, so the
  // state lands at 60 and the count at 64.
  offset = 0;
  FFields.SaveMostUpdated(block.data(), offset);
  FRecords->SaveMostUpdated(block.data(), offset);
  EXPECT_EQ(offset, 68);
  EXPECT_EQ(GetInt32LE(block.data() + 60), 0x01020304);
  EXPECT_EQ(GetInt32LE(block.data() + 64), 5);
}

TEST_F(DiskRecordManagerTest, MetadataIsTheIndexRoot) {
  add(1);
  TABSMemoryStream stream;
  // The metadata is just the index root page number, 4 little-endian bytes.
  FRecords->SaveMetadata(stream);
  ASSERT_EQ(stream.GetSize(), 4);
  stream.SetPosition(0);
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  EXPECT_EQ(GetInt32LE(bytes), FRecords->RecordPageIndex().RootPageNo());

  // A manager reopened from this metadata finds the same index. The record count is not part of
  // the metadata, so it is set by hand before navigating.
  TABSDiskRecordManager reopened(*FPages, FFields, kTableID);
  reopened.Init(FFields.FieldDefs().GetMemoryRecordBufferSize(),
                FFields.FieldDefs().GetDiskRecordBufferSize(), 7);
  stream.SetPosition(0);
  reopened.LoadMetadata(stream);
  reopened.SetRecordCount(1);
  EXPECT_EQ(reopened.RecordPageIndex().RootPageNo(), FRecords->RecordPageIndex().RootPageNo());
  TABSNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.FirstPosition = true;
  reopened.GetRecordBuffer(kSession, info);
  EXPECT_EQ(info.GetRecordResult, grrOK);
}

TEST_F(DiskRecordManagerTest, RebuildRestoresCountsFromRecordPages) {
  // Another table's row shares the file, so the rebuild is shown to take only pages owned by this
  // table.
  auto other = newManager(kTableID + 1);
  add(900, other.get());
  const std::vector<TABSPageItemID> ids = addMany(1, 2 * M + 4);
  // One delete on each full page gives counts M - 1, M - 1 and 4, which sum to 2M + 2.
  FRecords->DeleteRecord(kSession, ids[2]);
  FRecords->DeleteRecord(kSession, ids[M + 1]);
  FPages->ApplyChanges(kSession);
  const std::map<int32_t, uint16_t> before = pageIndex();
  ASSERT_EQ(before.size(), 3u);

  // With an emptied index and a count of 0 the index sum agrees with the counter, so this
  // validation passes; with the true count it fails.
  FRecords->RecordPageIndex().EmptyIndex(kSession);
  FRecords->SetRecordCount(0);
  EXPECT_EQ(errorOf([&] { FRecords->ValidateRecordPageIndex(kSession); }), "");
  FRecords->SetRecordCount(2 * M + 2);
  EXPECT_NE(errorOf([&] { FRecords->ValidateRecordPageIndex(kSession); }), "");

  // The rebuild reads the record pages back into the index and resets the record count from them.
  FRecords->RebuildRecordPageIndex(kSession);
  EXPECT_EQ(pageIndex(), before);
  EXPECT_EQ(FRecords->RecordCount(), 2 * M + 2);
  EXPECT_EQ(errorOf([&] { FRecords->ValidateRecordPageIndex(kSession); }), "");
  EXPECT_EQ(walkForward().size(), static_cast<size_t>(2 * M + 2));
}

TEST_F(DiskRecordManagerTest, RepairValidationComparesTheIndexWithTheRecordPagesInTheFile) {
  auto other = newManager(kTableID + 1);
  add(900, other.get());
  addMany(1, 2 * M + 4);
  FPages->ApplyChanges(kSession);
  // A consistent table passes the page-by-page check.
  EXPECT_EQ(errorOf([&] { FRecords->ValidateRecordPages(kSession); }), "");
  // An index whose sum agrees with the counter but that misses every page.
  FRecords->RecordPageIndex().EmptyIndex(kSession);
  FRecords->SetRecordCount(0);
  EXPECT_EQ(errorOf([&] { FRecords->ValidateRecordPageIndex(kSession); }), "");
  // ValidateRecordPages compares the index with the record pages found in the file, and reports
  // the mismatch with native code 20292.
  EXPECT_NE(errorOf([&] { FRecords->ValidateRecordPages(kSession); }).find("20292"),
            std::string::npos);
  FRecords->RebuildRecordPageIndex(kSession);
  EXPECT_EQ(errorOf([&] { FRecords->ValidateRecordPages(kSession); }), "");
}

TEST_F(DiskRecordManagerTest, RecordBitmapNumbering) {
  // An empty table reports a bitmap size of 1.
  EXPECT_EQ(FRecords->GetRecordBitmapSize(kSession), 1);
  struct TCase {
    int32_t PageNo;
    uint16_t Slot;
    int64_t BitmapNo;
  };
  // Bitmap number = PageNo × M + slot, for example 3 × 20 + 7 = 67, 4 × 20 + 0 = 80 and 100000 ×
  // 20 + 5 = 2000005; GetRecordIDByBitmapNo inverts it.
  const TCase cases[] = {{0, 0, 0}, {3, 7, 67}, {3, 19, 79}, {4, 0, 80}, {100000, 5, 2000005}};
  for (const TCase& c : cases) {
    TABSPageItemID id;
    id.PageNo = c.PageNo;
    id.PageItemNo = c.Slot;
    EXPECT_EQ(FRecords->GetRecordBitmapNo(id), c.BitmapNo);
    const TABSPageItemID back = FRecords->GetRecordIDByBitmapNo(c.BitmapNo);
    EXPECT_EQ(back.PageNo, c.PageNo);
    EXPECT_EQ(back.PageItemNo, c.Slot);
  }
  const std::vector<TABSPageItemID> ids = addMany(1, M + 1);
  // Once rows exist, the size covers every slot up to the last record page: (last page + 1) × M.
  EXPECT_EQ(FRecords->GetRecordBitmapSize(kSession), (int64_t{ids[M].PageNo} + 1) * M);
}

}  // namespace
}  // namespace zev
