// Pages a reader keeps between its calls: given again without a request while nothing could
// have changed them for its session, looked up again after anything that could.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/base/ZEVExcept.h"
#include "engine/pagecache/ZEVPage.h"
#include "engine/pagecache/ZEVPageCounters.h"
#include "tests/engine/pagecache/MemoryPageManager.h"

namespace {

using namespace zev;
using namespace pagetest;

constexpr int32_t kReader = 0, kOther = 1;

// Reads page 5 as the reader under its keeping; answers the first data byte and whether the
// page came from the keeping.
struct TRead {
  uint8_t Data;
  bool Kept;
};
TRead readKept(TMemoryPageManager& Manager, TABSKeptPages& Kept,
               uint16_t PageType = ptTableRecord) {
  const TABSPageManager::TKeepScope scope(Manager, kReader, Kept);
  const uint64_t before = TPageCounters::Snapshot().Kept;
  TABSPinnedPage page(Manager.GetPage(kReader, 5, PageType));
  return {page->PageData()[0], TPageCounters::Snapshot().Kept != before};
}

TEST(KeptPages, AKeptPageServesAgainWithoutARequestOrARead) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  TABSKeptPages kept;
  EXPECT_FALSE(readKept(manager, kept).Kept);
  const TPageCounts before = TPageCounters::Snapshot();
  const TRead again = readKept(manager, kept);
  const TPageCounts used = TPageCounters::Snapshot() - before;
  EXPECT_TRUE(again.Kept);
  EXPECT_EQ(again.Data, 0x10);
  EXPECT_EQ(used.Requests, 0u);
  EXPECT_EQ(manager.Reads, (std::vector<int32_t>{5}));
  // Pinned like any page it gives: a commit with it pinned is refused, and once given back
  // nothing holds it.
  manager.CheckSessionPagesReleased(kReader);
  // Outside the keeping the page is asked for as usual.
  const uint64_t keptBefore = TPageCounters::Snapshot().Kept;
  EXPECT_EQ(dataSeenBy(manager, kReader, 5), 0x10);
  EXPECT_EQ(TPageCounters::Snapshot().Kept, keptBefore);
}

TEST(KeptPages, OnlyIndexAndRecordPagesAreKept) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableMostUpdated, 0x10);
  TABSKeptPages kept;
  readKept(manager, kept, ptTableMostUpdated);
  EXPECT_FALSE(readKept(manager, kept, ptTableMostUpdated).Kept);
}

// Whatever happens between two reads, the second sees what the reader's session must see.
TEST(KeptPages, AnythingThatCouldChangeThePageForTheReaderEndsTheKeeping) {
  struct TCase {
    const char* Name;
    std::function<void(TMemoryPageManager&)> Between;
    uint8_t Expected;
  } cases[] = {
      {"another session changes the page",
       [](TMemoryPageManager& M) { changePage(M, kOther, 5, 0xB0); }, 0x10},
      {"another session changes and commits it",
       [](TMemoryPageManager& M) {
         changePage(M, kOther, 5, 0xB0);
         M.ApplyChanges(kOther);
       },
       0xB0},
      {"the reader changes it and cancels",
       [](TMemoryPageManager& M) {
         changePage(M, kReader, 5, 0xA0);
         M.CancelChanges(kReader);
       },
       0x10},
      {"the reader changes it", [](TMemoryPageManager& M) { changePage(M, kReader, 5, 0xA0); },
       0xA0},
      {"the page is evicted",
       [](TMemoryPageManager& M) {
         for (int32_t pageNo = 6; pageNo < 9; ++pageNo) {
           M.PutInFile(pageNo, ptTableRecord, 0x60);
           dataSeenBy(M, kOther, pageNo);
         }
         M.File[5][kHeader] = 0x11;  // only a new read can see this
       },
       0x11},
      {"the cache is emptied",
       [](TMemoryPageManager& M) {
         M.FreeAllPages();
         M.File[5][kHeader] = 0x12;
       },
       0x12},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TMemoryPageManager manager(2);
    manager.PutInFile(5, ptTableRecord, 0x10);
    TABSKeptPages kept;
    readKept(manager, kept);
    test.Between(manager);
    const TRead read = readKept(manager, kept);
    EXPECT_EQ(read.Data, test.Expected);
    EXPECT_FALSE(read.Kept);
  }
}

// A reader that kept a page of one manager, then reads through another (a database closed
// and opened again, the first one perhaps gone by then), gets the other manager's page.
TEST(KeptPages, APageKeptUnderAnotherManagerNeverServes) {
  TABSKeptPages kept;
  TMemoryPageManager first;
  first.PutInFile(5, ptTableRecord, 0x10);
  readKept(first, kept);
  TMemoryPageManager second;
  second.PutInFile(5, ptTableRecord, 0x20);
  const TRead read = readKept(second, kept);
  EXPECT_FALSE(read.Kept);
  EXPECT_EQ(read.Data, 0x20);
}

TEST(KeptPages, APagePinnedByAnotherSessionIsRefusedAsBefore) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  TABSKeptPages kept;
  readKept(manager, kept);
  TABSPinnedPage other(manager.GetPage(kOther, 5));
  EXPECT_THROW(readKept(manager, kept), EABSException);
  other.Release();
  EXPECT_EQ(readKept(manager, kept).Data, 0x10);
}

TEST(KeptPages, InMultiUserModeAPageNotKnownCurrentIsCheckedAgainstTheFile) {
  TMemoryPageManager manager;
  manager.SetMultiUser(true);
  manager.PutInFile(5, ptTableRecord, 0x10, 100);
  TABSKeptPages kept;
  manager.UpToDate = true;
  readKept(manager, kept);
  EXPECT_TRUE(readKept(manager, kept).Kept);
  // Another process wrote the page: its table state moved on, the page is no longer current.
  manager.UpToDate = false;
  manager.PutInFile(5, ptTableRecord, 0x30, 101);
  const TRead read = readKept(manager, kept);
  EXPECT_FALSE(read.Kept);
  EXPECT_EQ(read.Data, 0x30);
  EXPECT_EQ(manager.StateReads, 1);
}

TEST(KeptPages, ScopesNestAndEachSessionUsesOnlyItsOwn) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  manager.UpToDate = true;  // a look at the cached page reads nothing again
  TABSKeptPages outer, inner;
  readKept(manager, outer);
  {
    const TABSPageManager::TKeepScope scope(manager, kOther, inner);
    // The reader's keeping is not in force for another session's scope.
    EXPECT_EQ(dataSeenBy(manager, kReader, 5), 0x10);
  }
  EXPECT_TRUE(readKept(manager, outer).Kept);
}

}  // namespace
