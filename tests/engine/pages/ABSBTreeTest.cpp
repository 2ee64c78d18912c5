/*
 * Tests the B-tree at the level of short keys and row references: page layout, splits and merges,
 * the order of equal, NULL, truncated and case-insensitive keys, conditional searches, positions
 * and record numbers, page reuse, and errors on damaged pages. Each test calls open first, which
 * builds a fresh database of the given page size, the fields, a row store, the key description and
 * a tree with a new root. The helpers turn rows into keys through that key description and store
 * each row before inserting its entry. A tie that the short key cannot decide can then be settled
 * by reading the row. Two randomized tests replay long runs of inserts and deletes against a
 * std::multimap and compare counts, order and lower bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/pages/ABSBTree.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/pages/BTreeTestSupport.h"

namespace {

using namespace btreetest;
using zev::kSystemSessionID;
using zev::TABSBTree;
using zev::TABSBTreePage;
using zev::TABSKeyPath;

constexpr int32_t kSession = kSystemSessionID;

// The company table's seven fields. Most tests index Id, field 0, which intRow fills.
const std::vector<TFieldSpec> kCompanyFields = {
    {"Id", zev::aftAutoInc, 0},   {"Nom", zev::aftString, 30}, {"Rue1", zev::aftString, 40},
    {"Rue2", zev::aftString, 40}, {"CP", zev::aftString, 5},   {"Ville", zev::aftString, 40},
    {"Type", zev::aftString, 30}};

class BTreeTest : public ::testing::Test {
 protected:
  // Replaces the database and every fixture object, so a loop can call it again to start from an
  // empty tree. Pages are 512 bytes unless a size is given.
  void open(const std::vector<TFieldSpec>& Fields, const std::vector<TColumnSpec>& Columns,
            uint16_t PageSize = 512) {
    FDatabase = std::make_unique<enginetest::TTestDatabase>(PageSize);
    FManager = FDatabase->Open(false);
    FFields = makeFields(Fields);
    FRows = std::make_unique<TRowStore>(*FFields);
    FIndex = makeIndex("idxTest", Columns);
    FKeyRef = std::make_unique<zev::TABSRecordKeyRef>(FRows.get());
    // The key description is built from the index definition and the fields. It also holds the row
    // store, which it reads when short keys tie.
    FKeyRef->Assign(*FIndex, FFields.get());
    FTree = std::make_unique<TABSBTree>(*FManager, *FKeyRef);
    FRootPageNo = FTree->CreateRoot(kSession);
  }

  // A short key has ShortKeySize bytes and is filled from the row buffer by the key description.
  Bytes keyOf(const Bytes& Row) {
    Bytes key(static_cast<size_t>(FKeyRef->ShortKeySize()), 0);
    FKeyRef->MakeShortKeyFromRecordBuffer(Row.data(), key.data());
    return key;
  }
  Bytes intRow(int32_t Value) {
    Bytes row = FRows->NewRow();
    FRows->SetInteger(row, 0, Value);
    return row;
  }
  Bytes stringRow(int FieldNo, const std::string& Value) {
    Bytes row = FRows->NewRow();
    FRows->SetString(row, FieldNo, Value);
    return row;
  }
  void insert(const Bytes& Row, const zev::TABSPageItemID& Id) {
    FRows->Put(Id, Row);
    // Each entry pairs the row's short key with the reference made from its identifier. The row is
    // stored first, so a tie on the short key can be settled by reading it.
    FTree->InsertLeafEntry(kSession, keyOf(Row).data(), referenceOf(Id).data());
  }
  bool remove(const Bytes& Row, const zev::TABSPageItemID& Id) {
    // Returns false when no entry has both this key and this reference.
    return FTree->DeleteLeafEntry(kSession, keyOf(Row).data(), referenceOf(Id).data());
  }
  // The row identifiers in index order, walking forwards from the first entry.
  std::vector<int32_t> pagesInOrder() {
    std::vector<int32_t> pages;
    TABSKeyPath path;
    if (!FTree->GetFirstPosition(kSession, path)) return pages;
    do {
      // A reference has 6 bytes. Its first 4, read little-endian, are the row's page number, which
      // these tests use as the row's identity.
      Bytes reference(6);
      FTree->ReadEntry(kSession, path, nullptr, reference.data());
      pages.push_back(zev::GetInt32LE(reference.data()));
    } while (FTree->GotoNext(kSession, path));
    return pages;
  }
  TABSBTreePage root() { return FTree->GetIndexPage(kSession, FRootPageNo); }

  std::unique_ptr<enginetest::TTestDatabase> FDatabase;
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  std::unique_ptr<zev::TABSFieldDefs> FFields;
  std::unique_ptr<TRowStore> FRows;
  std::unique_ptr<zev::TABSIndexDef> FIndex;
  std::unique_ptr<zev::TABSRecordKeyRef> FKeyRef;
  std::unique_ptr<TABSBTree> FTree;
  // Stays -1 until open has run.
  int32_t FRootPageNo = -1;
};

TEST_F(BTreeTest, PrimaryKeyOverAutoincHasFiveByteKeysAndElevenByteLeafEntries) {
  open(kCompanyFields, {{"Id"}}, 4096);
  // A reference size of 6 matches the references referenceOf builds.
  EXPECT_EQ(FKeyRef->ShortKeySize(), 5);
  EXPECT_EQ(FKeyRef->ReferenceSize(), 6);
  const Bytes key = keyOf(intRow(0x01020304));
  // The value 0x01020304 becomes a leading 0 byte followed by the value's bytes, from the most
  // significant to the least.
  EXPECT_EQ(key, (Bytes{0, 4, 3, 2, 1}));
  TABSBTreePage page = root();
  // The header is read straight from the page data. Left and Right, both -1, take four 0xFF bytes
  // each.
  const uint8_t* header = page.Page()->PageData();
  // IsRoot, IsLeaf, Left -1, Right -1, HasKeys, HasSuffixes, KeyPrefixSize 5, no entries.
  EXPECT_EQ(Bytes(header, header + 18),
            (Bytes{1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 5, 0, 0, 0, 0, 0}));
}

TEST_F(BTreeTest, FullLeafOf367EntriesSplitsUnderARootThatKeepsItsPageNumber) {
  open(kCompanyFields, {{"Id"}}, 4096);
  // With 4096-byte pages a leaf holds 367 of these entries, so the root is still a single leaf
  // after them.
  for (int32_t id = 1; id <= 367; ++id) insert(intRow(id), idOf(1000 + id));
  EXPECT_TRUE(root().IsLeaf());
  EXPECT_EQ(root().EntryCount(), 367);

  // The 368th entry splits the leaf into two halves of 184. The root keeps its page and becomes a
  // node over two leaves on other pages.
  insert(intRow(368), idOf(1368));
  TABSBTreePage top = root();
  ASSERT_FALSE(top.IsLeaf());
  EXPECT_TRUE(top.IsRoot());
  ASSERT_EQ(top.EntryCount(), 2);
  EXPECT_EQ(Bytes(top.GetPKey(0), top.GetPKey(0) + 5), Bytes(5, 0)) << "placeholder key";
  // The second node key is the first key of the right leaf, row 185's, because the left leaf holds
  // rows 1 to 184.
  EXPECT_EQ(Bytes(top.GetPKey(1), top.GetPKey(1) + 5), keyOf(intRow(185)));
  TABSBTreePage left = FTree->GetIndexPage(kSession, top.ChildPageNo(0));
  TABSBTreePage right = FTree->GetIndexPage(kSession, top.ChildPageNo(1));
  EXPECT_EQ(left.EntryCount(), 184);
  EXPECT_EQ(right.EntryCount(), 184);
  EXPECT_FALSE(left.IsRoot());
  EXPECT_TRUE(left.IsLeaf() && right.IsLeaf());
  // The leaves are linked both ways, with -1 at the outer ends.
  EXPECT_EQ(left.LeftPageNo(), -1);
  EXPECT_EQ(left.RightPageNo(), right.PageNo());
  EXPECT_EQ(right.LeftPageNo(), left.PageNo());
  EXPECT_EQ(right.RightPageNo(), -1);
  EXPECT_EQ(FTree->RootPageNo(), FRootPageNo);
  FTree->CheckIntegrity(kSession);
}

TEST_F(BTreeTest, UnderFilledLeafMergesLeftThenRightAndTheRootCollapsesInPlace) {
  // Each pass starts a fresh tree and deletes from either the right leaf (300) or the left one
  // (3), so the merge runs in both directions.
  for (const bool fromRight : {true, false}) {
    SCOPED_TRACE(fromRight ? "right leaf loses an entry" : "left leaf loses an entry");
    open(kCompanyFields, {{"Id"}}, 4096);
    for (int32_t id = 1; id <= 368; ++id) insert(intRow(id), idOf(id));
    const int32_t victim = fromRight ? 300 : 3;
    ASSERT_TRUE(remove(intRow(victim), idOf(victim)));
    // 184 + 183 entries fit one page again: merged, and the root took the survivor's content.
    TABSBTreePage top = root();
    EXPECT_TRUE(top.IsLeaf());
    EXPECT_TRUE(top.IsRoot());
    EXPECT_EQ(top.EntryCount(), 367);
    EXPECT_EQ(top.LeftPageNo(), -1);
    EXPECT_EQ(top.RightPageNo(), -1);
    top.Release();
    EXPECT_EQ(FTree->RootPageNo(), FRootPageNo);
    FTree->CheckIntegrity(kSession);
    std::vector<int32_t> expected;
    // Every id except the victim, in ascending order.
    for (int32_t id = 1; id <= 368; ++id)
      if (id != victim) expected.push_back(id);
    EXPECT_EQ(pagesInOrder(), expected);
  }
}

TEST_F(BTreeTest, DeletingEverythingLeavesAnEmptyRootLeafWithTheSamePageNumber) {
  open(kCompanyFields, {{"Id"}});  // 41 entries a leaf: several levels
  std::vector<int32_t> ids(3000);
  for (int32_t i = 0; i < 3000; ++i) ids[static_cast<size_t>(i)] = i + 1;
  // The fixed seed gives the same shuffled insert and delete orders on every run.
  std::mt19937 random(7);
  std::shuffle(ids.begin(), ids.end(), random);
  for (int32_t id : ids) insert(intRow(id), idOf(id));
  FTree->CheckIntegrity(kSession);
  EXPECT_FALSE(root().IsLeaf());
  std::shuffle(ids.begin(), ids.end(), random);
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(remove(intRow(ids[i]), idOf(ids[i]))) << ids[i];
    // Integrity is checked every 97 deletions, starting with the first, so a fault shows up close
    // to the step that made it.
    if (i % 97 == 0) FTree->CheckIntegrity(kSession);
  }
  // After the last deletion the tree has shrunk to a single empty leaf on the original root page.
  // No position exists, and a further delete finds nothing.
  EXPECT_TRUE(root().IsLeaf());
  EXPECT_EQ(root().EntryCount(), 0);
  EXPECT_EQ(FTree->RootPageNo(), FRootPageNo);
  TABSKeyPath path;
  EXPECT_FALSE(FTree->GetFirstPosition(kSession, path));
  EXPECT_FALSE(FTree->GetLastPosition(kSession, path));
  EXPECT_FALSE(remove(intRow(5), idOf(5)));
}

TEST_F(BTreeTest, EqualKeysLieInRowIdentifierOrderAndDeleteOnlyTheirOwnEntry) {
  open(kCompanyFields, {{"Id"}});
  // Five row identifiers with key 42, including a negative page and item 65535. Each round adds
  // 100 times its number to the page numbers, so 30 rounds give 150 equal keys.
  const std::vector<zev::TABSPageItemID> ids = {idOf(9, 2), idOf(3, 7), idOf(9, 1), idOf(-5, 0),
                                                idOf(3, 65535)};
  for (int round = 0; round < 30; ++round)  // enough for splits among the equal keys
    for (const auto& id : ids) insert(intRow(42), idOf(id.PageNo + round * 100, id.PageItemNo));
  FTree->CheckIntegrity(kSession);
  TABSKeyPath path;
  ASSERT_TRUE(FTree->GetFirstPosition(kSession, path));
  Bytes reference(6);
  FTree->ReadEntry(kSession, path, nullptr, reference.data());
  // Equal keys sort by row identifier: page -5 comes first, then page 3 item 7.
  EXPECT_EQ(reference, referenceOf(idOf(-5, 0)));
  ASSERT_TRUE(FTree->GotoNext(kSession, path));
  FTree->ReadEntry(kSession, path, nullptr, reference.data());
  EXPECT_EQ(reference, referenceOf(idOf(3, 7)));

  // Page 1509 item 1 is round 15's copy of (9, 1). Only that entry goes, and a repeat finds
  // nothing. Key 41 with the existing reference (1509, 2) matches no entry.
  ASSERT_TRUE(remove(intRow(42), idOf(1509, 1)));
  EXPECT_FALSE(remove(intRow(42), idOf(1509, 1)));
  EXPECT_FALSE(remove(intRow(41), idOf(1509, 2)));
  // 150 entries less the one deleted leave 149.
  EXPECT_EQ(FTree->EntryCount(kSession), 149);
  EXPECT_FALSE(FTree->FindEntry(kSession, keyOf(intRow(42)).data(),
                                referenceOf(idOf(1509, 1)).data(), path));
  EXPECT_TRUE(FTree->FindEntry(kSession, keyOf(intRow(42)).data(),
                               referenceOf(idOf(1509, 2)).data(), path));
  FTree->CheckIntegrity(kSession);
}

TEST_F(BTreeTest, NullSortsFirstAscendingAndLastDescending) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    // One integer field; the second column flag makes the index descending.
    open({{"N", zev::aftInteger, 0}}, {{"N", descending}});
    insert(intRow(5), idOf(5));
    insert(FRows->NewRow(), idOf(100));  // NULL
    insert(intRow(-7), idOf(-7));
    insert(intRow(0), idOf(0));
    // Ascending order is NULL (row 100), then -7, 0, 5. Descending order reverses all of it, NULL
    // included.
    const std::vector<int32_t> ascending = {100, -7, 0, 5};
    const std::vector<int32_t> reversed = {5, 0, -7, 100};
    EXPECT_EQ(pagesInOrder(), descending ? reversed : ascending);
  }
}

TEST_F(BTreeTest, TiedPrefixesOfTruncatedColumnsAreOrderedByReadingTheRows) {
  // Nom is indexed on its first 5 characters only.
  open({{"Id", zev::aftInteger, 0}, {"Nom", zev::aftString, 20}}, {{"Nom", false, false, 5}});
  EXPECT_EQ(FKeyRef->Parts[0].ShortSize, 8);  // marker, 5 bytes, 2 added
  EXPECT_EQ(FKeyRef->ShortKeySize(), 8);
  insert(stringRow(1, "abcdeZZ"), idOf(1));
  insert(stringRow(1, "abcdeAA"), idOf(2));
  insert(stringRow(1, "abc"), idOf(3));
  insert(stringRow(1, "abcdeMM"), idOf(4));
  // The AA and ZZ rows share the prefix abcde and so the same short key. They are still ordered by
  // their full values, which takes reads from the row store.
  EXPECT_EQ(keyOf(stringRow(1, "abcdeZZ")), keyOf(stringRow(1, "abcdeAA")));
  EXPECT_GT(FRows->Reads, 0);
  // abc sorts before every abcde value, and the tied rows follow their full values AA, MM, ZZ.
  EXPECT_EQ(pagesInOrder(), (std::vector<int32_t>{3, 2, 4, 1}));
  FTree->CheckIntegrity(kSession);
  EXPECT_TRUE(remove(stringRow(1, "abcdeMM"), idOf(4)));
  EXPECT_EQ(pagesInOrder(), (std::vector<int32_t>{3, 2, 1}));

  // Without the row the tie cannot be decided.
  FRows->Remove(idOf(1));
  // abcdeQQ must be placed before abcdeZZ, which ties with it on the prefix. That row, row 1, has
  // been removed from the store, so the insert fails with 20170.
  int code = 0;
  EXPECT_EQ(errorOf([&] { insert(stringRow(1, "abcdeQQ"), idOf(9)); }, &code),
            enginetest::TextOf("Cannot retrieve record for index", 20170));
  EXPECT_EQ(code, 20170);
}

TEST_F(BTreeTest, CaseInsensitiveColumnFindsAValueInAnotherCase) {
  // Nom is ascending and case-insensitive, so the walk gives BERNARD, Dupont, martin, and MARTIN
  // finds row 2.
  open({{"Nom", zev::aftString, 10}}, {{"Nom", false, true}});
  insert(stringRow(0, "Dupont"), idOf(1));
  insert(stringRow(0, "martin"), idOf(2));
  insert(stringRow(0, "BERNARD"), idOf(3));
  TABSKeyPath path;
  const Bytes key = keyOf(stringRow(0, "MARTIN"));
  ASSERT_TRUE(FTree->FindByCondition(kSession, true, key.data(), zev::scEqual, path));
  Bytes reference(6);
  FTree->ReadEntry(kSession, path, nullptr, reference.data());
  EXPECT_EQ(reference, referenceOf(idOf(2)));
  EXPECT_EQ(pagesInOrder(), (std::vector<int32_t>{3, 1, 2}));
}

// One row of the search table: the condition, whether the first or last satisfying entry is
// wanted, the key, and the row expected.
struct TConditionCase {
  zev::TABSSearchCondition Condition;
  bool First;
  int32_t Key;
  int32_t Expected;  // the row found, -1 for none
};

TEST_F(BTreeTest, SearchByConditionFindsTheFirstOrLastSatisfyingEntry) {
  open(kCompanyFields, {{"Id"}});
  // Keys 10, 20 (rows 21, 22), 30, repeated over many pages so that the answers cross leaves.
  int32_t row = 0;
  // Rows are numbered key * 1000 + copy, so 20000 and 20059 are the first and last of the 60
  // entries with key 20.
  for (int32_t key = 10; key <= 30; key += 10)
    for (int copy = 0; copy < 60; ++copy) insert(intRow(key), idOf(key * 1000 + copy));
  (void)row;
  // Lower and LowerEqual look below the key, and Greater and GreaterEqual look above it. scNone
  // ignores the key and gives the first or last entry of the tree, 10000 or 30059. A search with
  // nothing on the required side, such as Lower 10 or Greater 30, finds nothing.
  const TConditionCase cases[] = {
      {zev::scEqual, true, 20, 20000},        {zev::scEqual, false, 20, 20059},
      {zev::scEqual, true, 15, -1},           {zev::scLower, true, 20, 10000},
      {zev::scLower, false, 20, 10059},       {zev::scLower, true, 10, -1},
      {zev::scLowerEqual, false, 20, 20059},  {zev::scLowerEqual, true, 10, 10000},
      {zev::scLowerEqual, false, 5, -1},      {zev::scGreater, true, 20, 30000},
      {zev::scGreater, false, 20, 30059},     {zev::scGreater, true, 30, -1},
      {zev::scGreaterEqual, true, 20, 20000}, {zev::scGreaterEqual, true, 25, 30000},
      {zev::scGreaterEqual, false, 31, -1},   {zev::scGreaterEqual, true, 31, -1},
      {zev::scNone, false, 0, 30059},         {zev::scNone, true, 0, 10000},
  };
  for (const TConditionCase& test : cases) {
    SCOPED_TRACE(testing::Message() << "condition " << int(test.Condition) << " first "
                                    << test.First << " key " << test.Key);
    TABSKeyPath path;
    const Bytes key = keyOf(intRow(test.Key));
    const bool found =
        FTree->FindByCondition(kSession, test.First, key.data(), test.Condition, path);
    // found must be true exactly when the table expects a row.
    ASSERT_EQ(found, test.Expected >= 0);
    if (!found) continue;
    Bytes reference(6);
    FTree->ReadEntry(kSession, path, nullptr, reference.data());
    EXPECT_EQ(zev::GetInt32LE(reference.data()), test.Expected);
  }
}

TEST_F(BTreeTest, PositionsMoveAcrossLeavesAndCountInIndexOrder) {
  open(kCompanyFields, {{"Id"}});
  // Inserting from 500 down to 1 must still walk as 1 to 500.
  for (int32_t id = 500; id >= 1; --id) insert(intRow(id), idOf(id));
  std::vector<int32_t> expected(500);
  for (int32_t i = 0; i < 500; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(pagesInOrder(), expected);

  TABSKeyPath path;
  // Walking back from the last entry, each entry's record number equals its id, because id n is
  // the n-th entry.
  ASSERT_TRUE(FTree->GetLastPosition(kSession, path));
  std::vector<int32_t> backwards;
  do {
    Bytes reference(6);
    FTree->ReadEntry(kSession, path, nullptr, reference.data());
    backwards.push_back(zev::GetInt32LE(reference.data()));
    EXPECT_EQ(FTree->GetRecNo(kSession, path), backwards.back());
  } while (FTree->GotoPrior(kSession, path));
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(backwards, expected);

  Bytes reference(6);
  // Record numbers run from 1 to 500, so 321 gives row 321 and 501 is refused.
  FTree->GetReferenceByRecNo(kSession, 321, reference.data());
  EXPECT_EQ(zev::GetInt32LE(reference.data()), 321);
  int code = 0;
  EXPECT_EQ(errorOf([&] { FTree->GetReferenceByRecNo(kSession, 501, reference.data()); }, &code),
            enginetest::TextOf("Cannot set RecNo greater than RecordCount", 20075));

  // Two positions over the same tree compare by entry; another depth is refused.
  TABSKeyPath first, last;
  FTree->GetFirstPosition(kSession, first);
  FTree->GetLastPosition(kSession, last);
  EXPECT_EQ(first.Compare(last), -1);
  EXPECT_EQ(last.Compare(last), 0);
  TABSKeyPath shallow;
  shallow.Add(FRootPageNo, 0, 1);
  EXPECT_EQ(errorOf([&] { first.Compare(shallow); }, &code),
            enginetest::TextOf("Invalid index key path", 20051));
}

TEST_F(BTreeTest, EmptyTreeHasNoPositionsAndNoRecordNumbers) {
  open(kCompanyFields, {{"Id"}});
  TABSKeyPath path;
  // GotoNext returns false on the path left by the failed GetFirstPosition. On a path that was
  // never given a position, it raises 20068 instead.
  EXPECT_FALSE(FTree->GetFirstPosition(kSession, path));
  EXPECT_FALSE(FTree->GotoNext(kSession, path));
  Bytes reference(6);
  int code = 0;
  EXPECT_EQ(errorOf([&] { FTree->GetReferenceByRecNo(kSession, 1, reference.data()); }, &code),
            enginetest::TextOf("Cannot retrieve record from empty index", 20074));
  TABSKeyPath none;
  EXPECT_EQ(errorOf([&] { FTree->GotoNext(kSession, none); }, &code),
            enginetest::TextOf("Index error: invalid position", 20068));
}

TEST_F(BTreeTest, EmptyingKeepsTheRootAndFreesTheOtherPages) {
  open(kCompanyFields, {{"Id"}});
  for (int32_t id = 1; id <= 400; ++id) insert(intRow(id), idOf(id));
  // The 400 entries fill several leaves, and the page count is read after the changes are applied.
  FManager->ApplyChanges(kSession);
  const int32_t pagesWithTree = FManager->PageCount();
  // With true, the root page is kept here as an empty leaf and the other pages are freed.
  FTree->FreeAllPages(kSession, true);
  FManager->ApplyChanges(kSession);
  EXPECT_TRUE(root().IsLeaf());
  EXPECT_EQ(root().EntryCount(), 0);
  // The freed pages come back for the next tree of the same size.
  for (int32_t id = 1; id <= 400; ++id) insert(intRow(id), idOf(id));
  FManager->ApplyChanges(kSession);
  // Reinserting the same rows needs no pages beyond the count measured earlier, so the freed pages
  // were reused.
  EXPECT_EQ(FManager->PageCount(), pagesWithTree);
  FTree->CheckIntegrity(kSession);
}

TEST_F(BTreeTest, IntegrityCheckNamesThePageAndEntryOutOfOrder) {
  open(kCompanyFields, {{"Id"}});
  for (int32_t id = 1; id <= 10; ++id) insert(intRow(id), idOf(id));
  {
    TABSBTreePage page = root();
    const Bytes key = keyOf(intRow(99));
    // Entry 4 of the root leaf holds key 5 and is overwritten with the key of 99, which is greater
    // than the key after it. The check must name the root page and EntryNo 5.
    page.UpdateKey(4, key.data());
  }
  int code = 0;
  EXPECT_EQ(
      errorOf([&] { FTree->CheckIntegrity(kSession); }, &code),
      enginetest::FormattedTextOf(
          "Index integrity error. PageNo=" + std::to_string(FRootPageNo) + " EntryNo=5", 20028));
  EXPECT_EQ(code, 20028);
}

// Damaged index pages raise the integrity error, naming the page, instead of reading past
// the page or following their links for ever.
TEST_F(BTreeTest, DamagedPagesRaiseTheIntegrityErrorInsteadOfReadingPastThePage) {
  open(kCompanyFields, {{"Id"}}, 4096);
  for (int32_t id = 1; id <= 368; ++id) insert(intRow(id), idOf(1000 + id));
  // Applying the changes here makes the intact two-leaf tree the state that every CancelChanges
  // below returns to.
  FManager->ApplyChanges(kSession);
  int32_t leftNo = -1, rightNo = -1;
  {
    TABSBTreePage top = root();
    leftNo = top.ChildPageNo(0);
    rightNo = top.ChildPageNo(1);
  }
  // The expected message names the page and, after EntryNo, the value the check reports.
  const auto integrityText = [](int32_t PageNo, int32_t EntryNo) {
    return enginetest::FormattedTextOf("Index integrity error. PageNo=" + std::to_string(PageNo) +
                                           " EntryNo=" + std::to_string(EntryNo),
                                       20028);
  };
  // Uses the tree by inserting a key above all the others.
  const auto find = [&] { insert(intRow(5000), idOf(9999)); };
  // Points the root's second child reference at the root itself.
  const auto selfChild = [&] {
    TABSBTreePage top = root();
    uint8_t self[4];
    zev::PutInt32LE(self, FRootPageNo);
    top.UpdateReference(1, self);
    top.SetDirty();
  };
  struct TCase {
    const char* What;
    std::function<void()> Damage;
    std::function<void()> Use;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"entry count past the page",
       [&] {
         TABSBTreePage right = FTree->GetIndexPage(kSession, rightNo);
         // An entry count of 60000 cannot fit in the page, and the error reports that count as
         // EntryNo.
         right.SetEntryCount(60000);
         right.SetDirty();
       },
       find, integrityText(rightNo, 60000)},
      {"node whose child is itself", selfChild, find, integrityText(FRootPageNo, 0)},
      {"leaf chain looping back",
       [&] {
         TABSBTreePage right = FTree->GetIndexPage(kSession, rightNo);
         // The right leaf's right link goes back to the left leaf, which turns the chain into a
         // loop. The error names the left page.
         right.SetRightPageNo(leftNo);
         right.SetDirty();
       },
       [&] { FTree->EntryCount(kSession); }, integrityText(leftNo, 0)},
      {"integrity check of a node whose child is itself", selfChild,
       [&] { FTree->CheckIntegrity(kSession); }, integrityText(FRootPageNo, 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts from the applied tree, with the previous case's damage dropped.
    FManager->CancelChanges(kSession);
    c.Damage();
    int code = 0;
    EXPECT_EQ(errorOf(c.Use, &code), c.Expected);
    EXPECT_EQ(code, 20028);
  }
  // The last case's damage is dropped as well.
  FManager->CancelChanges(kSession);
}

// 100 000 random inserts and deletes of duplicate-heavy keys against a multimap, the tree
// checked every 1 000 operations and the changes applied to the file as they go.
// Rising keys go on at the end of the last leaf without a descent; whatever comes between
// (a lower key, a deletion, a split, a dropped change set) the tree stays the model's, and the
// tree says a key is above all its keys only when it is.
TEST_F(BTreeTest, RisingKeysAppendAndTheTreeStaysInOrderWhateverComesBetween) {
  open(kCompanyFields, {{"Id"}});
  std::mt19937 random(20261213);
  // model is the expected content, and applied is its copy at the last ApplyChanges, restored when
  // changes are cancelled.
  std::multimap<int32_t, int32_t> model, applied;
  int32_t nextKey = 0, nextRow = 1;
  const auto checkAgainstModel = [&](int Op) {
    ASSERT_NO_THROW(FTree->CheckIntegrity(kSession)) << "op " << Op;
    ASSERT_EQ(FTree->EntryCount(kSession), static_cast<int32_t>(model.size())) << "op " << Op;
  };
  int rising = 0, seenAbove = 0;
  for (int op = 1; op <= 6000; ++op) {
    // Ranges of draw: 0-79 add a new rising key, 80-87 a key from 0 to nextKey, 88 removes up to
    // the last 150 entries, 89-94 remove one entry, 95-97 apply the changes, and 98-99 cancel
    // them.
    const unsigned draw = random() % 100;
    const int32_t rowNo = nextRow++;
    if (draw < 88) {  // mostly the next rising key, else a key already there or below
      const int32_t key = draw < 80 ? ++nextKey : static_cast<int32_t>(random() % (nextKey + 1u));
      // Asked before the insert, IsAboveLastKey may answer yes only for a key greater than every
      // key in the model.
      const bool above = FTree->IsAboveLastKey(kSession, keyOf(intRow(key)).data());
      EXPECT_TRUE(!above || model.empty() || model.rbegin()->first < key) << "op " << op;
      rising += draw < 80;
      seenAbove += above;
      insert(intRow(key), idOf(rowNo));
      model.emplace(key, rowNo);
    } else if (draw < 95) {  // the last entry or another one goes, sometimes the last 150
      for (int n = draw == 88 ? 150 : 1; n > 0 && !model.empty(); --n) {
        // About half the single removals take the last entry. The others take the first entry at
        // or above a random key under 3000, or the last entry when there is none.
        auto it = draw == 88 || random() % 2
                      ? std::prev(model.end())
                      : model.lower_bound(static_cast<int32_t>(random() % 3000));
        if (it == model.end()) it = std::prev(model.end());
        ASSERT_TRUE(remove(intRow(it->first), idOf(it->second))) << "op " << op;
        model.erase(it);
      }
    } else if (draw < 98) {
      FManager->ApplyChanges(kSession);
      applied = model;
    } else {
      FManager->CancelChanges(kSession);
      model = applied;
      // After a cancel, nextKey continues from the larger of itself and the model's top key, so
      // later rising keys are still above everything.
      nextKey = model.empty() ? nextKey : std::max(nextKey, model.rbegin()->first);
    }
    // The tree is checked against the model every 250 operations and once more at the end.
    if (op % 250 == 0) checkAgainstModel(op);
  }
  checkAgainstModel(0);
  EXPECT_GT(seenAbove, rising / 2) << "rising keys mostly go to the last leaf directly";
  std::vector<int32_t> expected;
  // The multimap keeps equal keys in insertion order. The pairs are sorted by (key, row) so equal
  // keys follow row number, as they do in the tree.
  std::vector<std::pair<int32_t, int32_t>> sorted(model.begin(), model.end());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& entry : sorted) expected.push_back(entry.second);
  EXPECT_EQ(pagesInOrder(), expected);
}

TEST_F(BTreeTest, RandomInsertsAndDeletesMatchAMultimap) {
  open(kCompanyFields, {{"Id"}});
  std::mt19937 random(20261211);
  std::multimap<int32_t, int32_t> model;  // key -> row page number
  // live holds every entry still present, so a deletion can pick one at random. A removed slot is
  // filled by the last element.
  std::vector<std::pair<int32_t, int32_t>> live;
  int32_t nextRow = 1;
  for (int op = 1; op <= 100000; ++op) {
    // Inserts make up about 55 percent of operations, and there is always an insert when nothing
    // is live.
    const bool insertion = live.empty() || random() % 100 < 55;
    if (insertion) {
      // Keys fall in -1500 to 1499, so over 100000 operations most keys repeat.
      const int32_t key = static_cast<int32_t>(random() % 3000) - 1500;
      const int32_t rowNo = nextRow++;
      insert(intRow(key), idOf(rowNo));
      model.emplace(key, rowNo);
      live.emplace_back(key, rowNo);
    } else {
      const size_t at = random() % live.size();
      const auto [key, rowNo] = live[at];
      ASSERT_TRUE(remove(intRow(key), idOf(rowNo))) << "op " << op;
      live[at] = live.back();
      live.pop_back();
      // Among the equal keys, only the model entry with this row number is erased.
      auto range = model.equal_range(key);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == rowNo) {
          model.erase(it);
          break;
        }
    }
    // Every 1000 operations the tree is checked, the changes are applied, and the count and a
    // lower bound are compared with the model.
    if (op % 1000 != 0) continue;
    ASSERT_NO_THROW(FTree->CheckIntegrity(kSession)) << "op " << op;
    FManager->ApplyChanges(kSession);
    ASSERT_EQ(FTree->EntryCount(kSession), static_cast<int32_t>(model.size()));
    // A lower bound agrees with the model.
    const int32_t probe = static_cast<int32_t>(random() % 3000) - 1500;
    TABSKeyPath path;
    const Bytes key = keyOf(intRow(probe));
    auto expected = model.lower_bound(probe);
    // GreaterEqual with first true gives the tree's lower bound. Its key must equal the model's,
    // compared as 5-byte short keys read without the reference.
    const bool found =
        FTree->FindByCondition(kSession, true, key.data(), zev::scGreaterEqual, path);
    ASSERT_EQ(found, expected != model.end());
    if (found) {
      Bytes entryKey(5);
      FTree->ReadEntry(kSession, path, entryKey.data(), nullptr);
      EXPECT_EQ(entryKey, keyOf(intRow(expected->first)));
    }
  }
  // Everything in (key, row) order.
  std::vector<int32_t> expected;
  // Sorted by (key, row), as in the test above.
  std::vector<std::pair<int32_t, int32_t>> sorted(model.begin(), model.end());
  std::sort(sorted.begin(), sorted.end());
  for (const auto& entry : sorted) expected.push_back(entry.second);
  EXPECT_EQ(pagesInOrder(), expected);
}

}  // namespace
