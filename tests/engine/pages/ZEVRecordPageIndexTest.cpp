/*
 * Tests the B-tree record page index, which keeps one record count per page number, on a database
 * of 512-byte pages. The fixture opens the database, builds the index with capacity M and creates
 * it. Each test then changes counts through AddRecord, DeleteRecord and SetPage and reads them
 * back through FindPageAtOrAfter, the first/last/next/prior walks, record-number translation,
 * Validate and FindPageForNewRecord. entries() gathers the whole index into a map, so a test
 * compares the full expected state in one check.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/pages/ZEVRecordPageIndex.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"

namespace {

using enginetest::FormattedTextOf;
using enginetest::TextOf;
using zev::TABSBTreeRecordPageIndex;

constexpr int32_t kSession = zev::kSystemSessionID;
// The most records one page may hold. AddRecord on a page already at M raises 20106, as the first
// test shows.
constexpr int32_t M = 20;

// A record page index on a database of small pages (so the tree soon has several leaves); the
// page numbers entered are plain numbers, no record pages behind them.
class RecordPageIndexTest : public ::testing::Test {
 protected:
  RecordPageIndexTest() {
    FManager = FDatabase.Open(false);
    FIndex = std::make_unique<TABSBTreeRecordPageIndex>(*FManager, M);
    FIndex->CreateIndex(kSession);
  }

  // Asks for the first page at or after From, then starts again one past the page found, until
  // FindPageAtOrAfter returns false. Because it starts at 0, it sees only non-negative page
  // numbers.
  std::map<int32_t, uint16_t> entries() {
    std::map<int32_t, uint16_t> found;
    int32_t pageNo = -1;
    uint16_t count = 0;
    for (int32_t from = 0; FIndex->FindPageAtOrAfter(kSession, from, pageNo, count);
         from = pageNo + 1)
      found[pageNo] = count;
    return found;
  }
  // Page 1000 + i for i < Count, every one full.
  void fillFull(int32_t Count) {
    // Gives pages 1000 to 1000 + Count - 1 a count of M each, so none of them has room.
    for (int32_t i = 0; i < Count; ++i) FIndex->SetPage(kSession, 1000 + i, M);
  }

  // Small pages keep few entries per leaf, so a few hundred pages already span several leaves.
  enginetest::TTestDatabase FDatabase{512};
  std::unique_ptr<zev::TABSDiskPageManager> FManager;
  std::unique_ptr<TABSBTreeRecordPageIndex> FIndex;
};

TEST_F(RecordPageIndexTest, AddRecordInsertsThenCountsUpToM) {
  EXPECT_EQ(FIndex->MaxRecordsOnPage(), M);
  FIndex->AddRecord(kSession, 7, 1);
  EXPECT_EQ(entries(), (std::map<int32_t, uint16_t>{{7, 1}}));
  // After these M - 1 further adds, page 7 is full. Page 3 then comes in as a new entry ordered
  // before it.
  for (int i = 1; i < M; ++i) FIndex->AddRecord(kSession, 7, 1);
  FIndex->AddRecord(kSession, 3, 1);
  EXPECT_EQ(entries(), (std::map<int32_t, uint16_t>{{3, 1}, {7, M}}));
  int code = 0;
  // Adding to the full page raises 20106 and leaves its count at M, as checked below.
  EXPECT_EQ(errorOf([&] { FIndex->AddRecord(kSession, 7, 1); }, &code),
            TextOf("Cannot add data item to page. Page is full", 20106));
  EXPECT_EQ(entries()[7], M);
}

// Counts added and taken away at random over pages spread across many leaves, new pages
// coming between old ones and emptied ones going, checked against a map: each count lands on
// its own page's entry even when the entry moved since the last count written.
TEST_F(RecordPageIndexTest, CountsFollowAModelUnderRandomAddsAndDeletes) {
  std::map<int32_t, uint16_t> model;
  // A fixed seed makes every run take the same 6000 steps.
  std::mt19937 random(41);
  for (int step = 0; step < 6000; ++step) {
    // Once the model holds pages, about half the steps reuse an existing page, so counts grow on
    // entries already in the tree. The other steps pick a multiple of 3 from 0 to 1197.
    const bool lastAgain = !model.empty() && random() % 2 == 0;
    int32_t pageNo = static_cast<int32_t>(random() % 400) * 3;
    if (lastAgain)
      pageNo = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
    const auto it = model.find(pageNo);
    // Two steps in three add a record; an add to a page the model already has at M is skipped,
    // since the index would raise. The third deletes, but only from a page the model holds.
    if (random() % 3 != 0) {
      if (it != model.end() && it->second >= M) continue;
      FIndex->AddRecord(kSession, pageNo, 1);
      ++model[pageNo];
    } else if (it != model.end()) {
      // A count of -1 takes one record away. At zero the index drops the entry, and the model
      // erases it to match.
      FIndex->DeleteRecord(kSession, pageNo, -1);
      if (--it->second == 0) model.erase(it);
    }
    // Comparing every 500 steps narrows down where index and model first part, and the step number
    // goes into the message.
    if (step % 500 == 0) {
      ASSERT_EQ(entries(), model) << step;
    }
  }
  EXPECT_EQ(entries(), model);
  // Checks the tree's own structure after all the splits and merges.
  FIndex->Tree().CheckIntegrity(kSession);
}

TEST_F(RecordPageIndexTest, DeleteRecordStoresNewCountAndDropsEmptyEntries) {
  FIndex->SetPage(kSession, 4, 5);
  FIndex->SetPage(kSession, 9, 1);
  // With -1 each count drops by one: page 4 goes from 5 to 4, and page 9 goes from 1 to 0, so its
  // entry goes. A count of 0 or more is stored as the new count, and 0 removes the entry.
  FIndex->DeleteRecord(kSession, 4, -1);
  FIndex->DeleteRecord(kSession, 9, -1);
  EXPECT_EQ(entries(), (std::map<int32_t, uint16_t>{{4, 4}}));
  FIndex->DeleteRecord(kSession, 4, 2);
  EXPECT_EQ(entries(), (std::map<int32_t, uint16_t>{{4, 2}}));
  FIndex->DeleteRecord(kSession, 4, 0);
  EXPECT_TRUE(entries().empty());

  // A page absent from the index raises 20111. A page stored with count 0, as page 5 is here,
  // raises 20112 instead.
  EXPECT_EQ(errorOf([&] { FIndex->DeleteRecord(kSession, 4, -1); }),
            TextOf("Invalid page number", 20111));
  FIndex->SetPage(kSession, 5, 0);
  EXPECT_EQ(errorOf([&] { FIndex->DeleteRecord(kSession, 5, -1); }),
            TextOf("Index error: page is empty", 20112));
}

TEST_F(RecordPageIndexTest, WalksPagesInNumberOrder) {
  int32_t pageNo = -1;
  // On an empty index both ends report false.
  EXPECT_FALSE(FIndex->GetFirstRecordPage(kSession, pageNo));
  EXPECT_FALSE(FIndex->GetLastRecordPage(kSession, pageNo));
  for (int32_t page : {9, 5, 7}) FIndex->AddRecord(kSession, page, 1);

  ASSERT_TRUE(FIndex->GetFirstRecordPage(kSession, pageNo));
  EXPECT_EQ(pageNo, 5);
  ASSERT_TRUE(FIndex->GetLastRecordPage(kSession, pageNo));
  EXPECT_EQ(pageNo, 9);
  struct TStep {
    int32_t From;
    bool HasNext;
    int32_t Next;
    bool HasPrior;
    int32_t Prior;
  };
  // Next and prior give strict neighbours in page-number order. A From that is not in the index
  // (6, 1, 12) still finds the nearest page on each side, or false past the ends.
  const TStep steps[] = {{5, true, 7, false, 0}, {7, true, 9, true, 5},
                         {9, false, 0, true, 7}, {6, true, 7, true, 5},  // a page not in the index
                         {1, true, 5, false, 0}, {12, false, 0, true, 9}};
  for (const TStep& s : steps) {
    int32_t next = -1, prior = -1;
    EXPECT_EQ(FIndex->GetNextRecordPage(kSession, s.From, next), s.HasNext) << s.From;
    if (s.HasNext) {
      EXPECT_EQ(next, s.Next) << s.From;
    }
    EXPECT_EQ(FIndex->GetPriorRecordPage(kSession, s.From, prior), s.HasPrior) << s.From;
    if (s.HasPrior) {
      EXPECT_EQ(prior, s.Prior) << s.From;
    }
  }
}

TEST_F(RecordPageIndexTest, RecordNumbersCountPagesInOrder) {
  FIndex->SetPage(kSession, 11, 1);
  FIndex->SetPage(kSession, 3, 5);
  FIndex->SetPage(kSession, 8, 20);
  struct TCase {
    int64_t RecNo;
    int32_t PageNo;
    int32_t RecNoOnPage;
  };
  // In page order the pages are 3 (5 records), 8 (20) and 11 (1). Record numbers run from 1 across
  // pages in that order, and the number on a page runs from 0. RecNo 6 is the first record of page
  // 8 because 5 come before it, 25 = 5 + 20 is page 8's last, and 26 is the only one on page 11.
  const TCase cases[] = {{1, 3, 0}, {5, 3, 4}, {6, 8, 0}, {25, 8, 19}, {26, 11, 0}};
  for (const TCase& c : cases) {
    int32_t pageNo = -1, onPage = -1;
    FIndex->GetRecordByRecNo(kSession, c.RecNo, pageNo, onPage);
    EXPECT_EQ(pageNo, c.PageNo) << c.RecNo;
    EXPECT_EQ(onPage, c.RecNoOnPage) << c.RecNo;
    EXPECT_EQ(FIndex->GetRecNoByRecord(kSession, c.PageNo, c.RecNoOnPage), c.RecNo);
  }
  // The total is 26, so 27 is past the end and 0 is below the first number; each raises 20113, as
  // does 1000.
  for (int64_t beyond : {int64_t{27}, int64_t{0}, int64_t{1000}}) {
    int32_t pageNo = -1, onPage = -1;
    EXPECT_EQ(errorOf([&] { FIndex->GetRecordByRecNo(kSession, beyond, pageNo, onPage); }),
              TextOf("Cannot set RecNo greater than RecordCount", 20113))
        << beyond;
  }
  // Translating a record on a page not in the index raises 20114.
  EXPECT_EQ(errorOf([&] { FIndex->GetRecNoByRecord(kSession, 4, 0); }),
            TextOf("Invalid page number", 20114));
}

TEST_F(RecordPageIndexTest, ValidateComparesSumWithStoredCount) {
  FIndex->SetPage(kSession, 3, 5);
  FIndex->SetPage(kSession, 8, 20);
  // The stored counts sum to 5 + 20 = 25. Validate passes on 25, and on any other total raises
  // 20292, naming both counts.
  EXPECT_EQ(errorOf([&] { FIndex->Validate(kSession, 25); }), "");
  int code = 0;
  EXPECT_EQ(errorOf([&] { FIndex->Validate(kSession, 30); }, &code),
            FormattedTextOf("Invalid table RecordPageIndex or MostUpdated. "
                            "RecordPageIndex.RecordCount=25, MostUpdated.RecordCount=30",
                            20292));
  EXPECT_EQ(code, 20292);
}

TEST_F(RecordPageIndexTest, FindPageForNewRecordLooksOnlyAtTheTwoEndLeaves) {
  int32_t pageNo = -1;
  // With no entries there is no page to offer.
  EXPECT_FALSE(FIndex->FindPageForNewRecord(kSession, pageNo));
  constexpr int32_t kPages = 400;
  fillFull(kPages);
  zev::TABSKeyPath first, last;
  ASSERT_TRUE(FIndex->Tree().GetFirstPosition(kSession, first));
  ASSERT_TRUE(FIndex->Tree().GetLastPosition(kSession, last));
  // EntryCount of the first and last leaves. The assertion leaves entries outside both end leaves,
  // so at least one middle leaf exists.
  const int32_t firstLeaf = first.Leaf().EntryCount, lastLeaf = last.Leaf().EntryCount;
  ASSERT_LT(firstLeaf + lastLeaf + 2, kPages) << "the tree needs a middle leaf";
  // Every page is full, so no page is found.
  EXPECT_FALSE(FIndex->FindPageForNewRecord(kSession, pageNo));

  // A free slot in the middle stays unused.
  const int32_t middle = 1000 + firstLeaf + 1;
  FIndex->DeleteRecord(kSession, middle, -1);
  EXPECT_FALSE(FIndex->FindPageForNewRecord(kSession, pageNo));

  struct TCase {
    int32_t PageNo;
    uint16_t Count;
    int32_t Expected;
  };
  // Applied in order (counts rewritten in place, so the leaves keep their entries): the first
  // leaf is found, then the last leaf is preferred over it.
  const TCase cases[] = {
      {1000 + firstLeaf - 1, 5, 1000 + firstLeaf - 1},  // last entry of the first leaf
      {1000, 3, 1000},                                  // lowest entry of the first leaf
      {1000 + kPages - lastLeaf, M - 1, 1000 + kPages - lastLeaf},  // first of the last leaf
      {1000 + kPages - 1, 1, 1000 + kPages - 1},                    // the last entry wins
  };
  for (const TCase& c : cases) {
    // A non-negative count rewrites the entry in place, so the page gains free room and no entry
    // moves to another leaf.
    FIndex->DeleteRecord(kSession, c.PageNo, c.Count);
    ASSERT_TRUE(FIndex->FindPageForNewRecord(kSession, pageNo)) << c.PageNo;
    EXPECT_EQ(pageNo, c.Expected);
  }
}

}  // namespace
