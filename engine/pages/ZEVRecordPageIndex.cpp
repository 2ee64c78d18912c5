/*
 * Implements the record page index on the base B-tree. In each leaf entry, a 4-byte little-endian
 * page number is the key and a 2-byte little-endian row count is the reference. AddRecord and
 * DeleteRecord change counts in place in the leaf found by findCountEntry, which reuses the
 * FLastCount position while it is still valid. AddRecord inserts an entry through SetPage, and
 * DeleteRecord removes one through DeleteLeafEntry. The row-number queries and the totals walk the
 * entries in key order through forEachEntry, so their cost grows with the number of record pages.
 */
#include "engine/pages/ZEVRecordPageIndex.h"

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pages/ABSBTreeErrors.h"
#include "engine/pages/ZEVRecordErrors.h"

namespace zev {

TABSBTreeRecordPageIndex::TABSBTreeRecordPageIndex(TABSPageManager& PageManager,
                                                   int32_t MaxRecordsOnPage)
    : TABSBTreePageIndex(PageManager), FMaxRecordsOnPage(MaxRecordsOnPage) {}

void TABSBTreeRecordPageIndex::readEntry(int32_t SessionID, const TABSKeyPath& Position,
                                         int32_t& PageNo, uint16_t& Count) {
  uint8_t key[4], reference[2];
  Tree().ReadEntry(SessionID, Position, key, reference);
  PageNo = GetInt32LE(key);
  Count = GetUInt16LE(reference);
}

template <class F>
void TABSBTreeRecordPageIndex::forEachEntry(int32_t SessionID, F&& Visit) {
  TABSKeyPath position;
  // On an empty tree Visit is never called.
  if (!Tree().GetFirstPosition(SessionID, position)) return;
  do {
    int32_t pageNo = 0;
    uint16_t count = 0;
    readEntry(SessionID, position, pageNo, count);
    // Visit answers false to stop the walk early, as the row-number lookups do once they have
    // their page.
    if (!Visit(pageNo, count)) return;
  } while (Tree().GotoNext(SessionID, position));
}

bool TABSBTreeRecordPageIndex::FindPageForNewRecord(int32_t SessionID, int32_t& PageNo) {
  if (RootPageNo() < 0) errors::Raise(errors::kRecordPageIndexWithoutRoot);
  // A page qualifies while its count is below M: with M = 102, a page holding 101 rows qualifies
  // and one holding 102 does not.
  return FindPageFromBothEnds(
      SessionID, [this](uint16_t Count) { return Count < FMaxRecordsOnPage; }, PageNo);
}

bool TABSBTreeRecordPageIndex::findCountEntry(int32_t SessionID, int32_t PageNo,
                                              int32_t& LeafNo, int32_t& EntryNo) {
  TABSPageManager& pages = Tree().PageManager();
  // The cached position is tried only for the same page and session, in single-user mode, with no
  // change sets dropped and no change to the tree's shape since it was stored. In multi-user mode
  // every call searches.
  if (FLastCount.PageNo == PageNo && FLastCount.SessionID == SessionID && !pages.MultiUser() &&
      FLastCount.Drops == pages.DroppedChangeSets() &&
      FLastCount.ShapeChanges == Tree().ShapeChanges()) {
    const TABSBTreePage leaf = Tree().GetIndexPage(SessionID, FLastCount.LeafNo);
    // Even then the leaf is checked again: it must still be a leaf, the entry number must be in
    // range and its key must still be PageNo, because an insert into the same leaf can shift
    // entries.
    if (leaf.IsLeaf() && FLastCount.EntryNo < leaf.EntryCount() &&
        GetInt32LE(leaf.GetPKey(FLastCount.EntryNo)) == PageNo) {
      LeafNo = FLastCount.LeafNo;
      EntryNo = FLastCount.EntryNo;
      return true;
    }
  }
  uint8_t key[4];
  PutInt32LE(key, PageNo);
  TABSKeyPath position;
  // Exact-key search. When the key is absent, false is returned and the cache is left as it was.
  if (!Tree().FindByCondition(SessionID, true, key, scEqual, position)) return false;
  LeafNo = position.Leaf().PageNo;
  EntryNo = position.Leaf().EntryNo;
  // Records the counters as they are now, so a later drop or shape change invalidates this entry.
  FLastCount = {PageNo,   LeafNo, EntryNo, SessionID, pages.DroppedChangeSets(),
                Tree().ShapeChanges()};
  return true;
}

void TABSBTreeRecordPageIndex::AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount) {
  if (RootPageNo() < 0) errors::Raise(errors::kAddToRecordPageIndexWithoutRoot);
  int32_t leafNo = -1, entryNo = -1;
  if (!findCountEntry(SessionID, PageNo, leafNo, entryNo)) {
    // A page not yet indexed gets AddCount as its first count.
    SetPage(SessionID, PageNo, static_cast<uint16_t>(AddCount));
    return;
  }
  // The count is read and written in the leaf the search found.
  TABSBTreePage leaf = Tree().GetIndexPage(SessionID, leafNo);
  if (entryNo >= leaf.EntryCount()) errors::Raise(errors::kEmptyKeyPath);
  const uint16_t count = GetUInt16LE(leaf.GetPReference(entryNo));
  // The check uses the count before adding: with M = 102, a count of 101 and an AddCount of 1
  // store 102.
  if (count >= FMaxRecordsOnPage) errors::Raise(errors::kRecordPageIndexPageFull);
  uint8_t reference[2];
  PutUInt16LE(reference, static_cast<uint16_t>(count + AddCount));
  leaf.UpdateReference(entryNo, reference);
}

void TABSBTreeRecordPageIndex::DeleteRecord(int32_t SessionID, int32_t PageNo,
                                            int32_t NewItemCount) {
  if (RootPageNo() < 0) errors::Raise(errors::kDeleteFromRecordPageIndexWithoutRoot);
  int32_t leafNo = -1, entryNo = -1;
  if (!findCountEntry(SessionID, PageNo, leafNo, entryNo))
    errors::Raise(errors::kRecordPageNotInIndex);
  // The count is read, and a count above zero written, in the leaf the search found.
  uint8_t key[4], reference[2];
  // The key is built outside the block because the delete path after it needs the key.
  PutInt32LE(key, PageNo);
  uint16_t count = 0;
  {
    // The block ends the leaf object's life before DeleteLeafEntry changes the tree.
    TABSBTreePage leaf = Tree().GetIndexPage(SessionID, leafNo);
    if (entryNo >= leaf.EntryCount()) errors::Raise(errors::kEmptyKeyPath);
    count = GetUInt16LE(leaf.GetPReference(entryNo));
    if (NewItemCount < 0) {
      if (count == 0) errors::Raise(errors::kRecordPageIndexPageEmpty);
      // A negative NewItemCount means one fewer row: a count of 5 becomes 4.
      NewItemCount = count - 1;
    }
    // A positive count is written in place. A count of 0 leaves the block and deletes the entry.
    if (NewItemCount > 0) {
      PutUInt16LE(reference, static_cast<uint16_t>(NewItemCount));
      leaf.UpdateReference(entryNo, reference);
      return;
    }
  }
  // The entry is deleted with its key and the count it held when read; an explicit NewItemCount of
  // 0 on a count of 5 deletes with reference 5.
  PutUInt16LE(reference, count);
  Tree().DeleteLeafEntry(SessionID, key, reference);
}

bool TABSBTreeRecordPageIndex::GetFirstRecordPage(int32_t SessionID, int32_t& PageNo) {
  TABSKeyPath position;
  if (!Tree().GetFirstPosition(SessionID, position)) return false;
  uint16_t count = 0;
  readEntry(SessionID, position, PageNo, count);
  return true;
}

bool TABSBTreeRecordPageIndex::GetLastRecordPage(int32_t SessionID, int32_t& PageNo) {
  TABSKeyPath position;
  if (!Tree().GetLastPosition(SessionID, position)) return false;
  uint16_t count = 0;
  readEntry(SessionID, position, PageNo, count);
  return true;
}

bool TABSBTreeRecordPageIndex::GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                 int32_t& NextPageNo) {
  uint8_t key[4];
  PutInt32LE(key, CurrentPageNo);
  TABSKeyPath position;
  // scGreater gives the first entry whose key is above CurrentPageNo, so the current page need not
  // be indexed.
  if (!Tree().FindByCondition(SessionID, true, key, scGreater, position)) return false;
  uint16_t count = 0;
  readEntry(SessionID, position, NextPageNo, count);
  return true;
}

bool TABSBTreeRecordPageIndex::GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo,
                                                  int32_t& PriorPageNo) {
  uint8_t key[4];
  PutInt32LE(key, CurrentPageNo);
  TABSKeyPath position;
  if (!Tree().FindByCondition(SessionID, false, key, scLower, position)) return false;
  uint16_t count = 0;
  readEntry(SessionID, position, PriorPageNo, count);
  return true;
}

void TABSBTreeRecordPageIndex::GetRecordByRecNo(int32_t SessionID, int64_t RecNo, int32_t& PageNo,
                                                int32_t& RecNoOnPage) {
  bool found = false;
  // A RecNo below 1 skips the scan and raises 20113.
  if (RecNo >= 1) {
    int64_t before = 0;
    forEachEntry(SessionID, [&](int32_t EntryPageNo, uint16_t Count) {
      // For entries (7: 3 rows) and (9: 5 rows), RecNo 5 passes page 7 with 3 rows before it, then
      // 3 + 5 > 4 selects page 9 with RecNoOnPage 1.
      if (before + Count > RecNo - 1) {
        PageNo = EntryPageNo;
        RecNoOnPage = static_cast<int32_t>(RecNo - 1 - before);
        found = true;
        return false;
      }
      before += Count;
      return true;
    });
  }
  if (!found) errors::Raise(errors::kRecNoBeyondRecordCount);
}

int64_t TABSBTreeRecordPageIndex::GetRecNoByRecord(int32_t SessionID, int32_t PageNo,
                                                   int32_t RecNoOnPage) {
  int64_t before = 0;
  bool found = false;
  forEachEntry(SessionID, [&](int32_t EntryPageNo, uint16_t Count) {
    // Keys ascend, so the walk stops at the first page at or above PageNo, and the page is found
    // only on an exact match.
    if (EntryPageNo >= PageNo) {
      found = EntryPageNo == PageNo;
      return false;
    }
    before += Count;
    return true;
  });
  if (!found) errors::Raise(errors::kRecNoPageNotInIndex);
  // For entries 7: 3 and 9: 5, PageNo 9 and RecNoOnPage 1 give 1 + 3 + 1 = 5, the inverse of
  // GetRecordByRecNo. RecNoOnPage is not checked against the page's count.
  return 1 + before + RecNoOnPage;
}

int64_t TABSBTreeRecordPageIndex::TotalRecordCount(int32_t SessionID) {
  int64_t total = 0;
  forEachEntry(SessionID, [&](int32_t, uint16_t Count) {
    // Each count is at most 65535, and the sum is kept in 64 bits.
    total += Count;
    return true;
  });
  return total;
}

std::vector<std::pair<int32_t, int32_t>> TABSBTreeRecordPageIndex::Entries(int32_t SessionID) {
  std::vector<std::pair<int32_t, int32_t>> entries;
  forEachEntry(SessionID, [&](int32_t PageNo, uint16_t Count) {
    entries.emplace_back(PageNo, Count);
    return true;
  });
  return entries;
}

void TABSBTreeRecordPageIndex::Validate(int32_t SessionID, int64_t StoredRecordCount) {
  // A full walk of the index, compared with the stored record count; both values go into the
  // message.
  const int64_t total = TotalRecordCount(SessionID);
  if (total != StoredRecordCount)
    errors::Raise(errors::kInvalidRecordPageIndexOrMostUpdated, {total, StoredRecordCount});
}

}  // namespace zev
