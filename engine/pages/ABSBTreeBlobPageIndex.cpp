/*
 * Tracks the bytes the items of each small BLOB page use, on top of the page-number index.
 * FindPageForNewBlob scans both ends of the index with fits as the test. AddBlob and DeleteBlob
 * raise or lower a page's count, and a count that drops to 0 removes the page's entry. A root page
 * number below 0 marks a dropped index, and each public method checks for it first.
 */
#include "engine/pages/ABSBTreeBlobPageIndex.h"

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

TABSBTreeBlobPageIndex::TABSBTreeBlobPageIndex(TABSPageManager& PageManager, int32_t RootPageNo)
    : TABSBTreePageIndex(PageManager, RootPageNo), FPageDataSize(PageManager.PageDataSize()) {}

bool TABSBTreeBlobPageIndex::fits(int32_t UsedSize, int32_t BlobSize) const {
  // The sum is taken in 64 bits so that large sizes cannot wrap. With FPageDataSize 4000 and
  // UsedSize 3900, a BlobSize of 97 fits (3997 < 3998) but 98 does not.
  return static_cast<int64_t>(UsedSize) + BlobSize < FPageDataSize - 2;
}

bool TABSBTreeBlobPageIndex::FindPageForNewBlob(int32_t SessionID, int32_t BlobSize,
                                                int32_t& PageNo) {
  if (RootPageNo() < 0) return false;
  return FindPageFromBothEnds(
      SessionID, [&](uint16_t UsedSize) { return fits(UsedSize, BlobSize); }, PageNo);
}

void TABSBTreeBlobPageIndex::AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  if (RootPageNo() < 0) errors::Raise(errors::kAddToDroppedBlobPageIndex);
  uint16_t used = 0;
  if (!FindPage(SessionID, PageNo, used)) {
    SetPage(SessionID, PageNo, static_cast<uint16_t>(BlobSize));
    return;
  }
  if (!fits(used, BlobSize)) errors::Raise(errors::kBlobPageIndexPageFull);
  SetPage(SessionID, PageNo, static_cast<uint16_t>(used + BlobSize));
}

void TABSBTreeBlobPageIndex::DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo) {
  if (RootPageNo() < 0) errors::Raise(errors::kDeleteFromDroppedBlobPageIndex);
  uint16_t used = 0;
  if (!FindPage(SessionID, PageNo, used)) errors::Raise(errors::kBlobPageNotInIndex);
  if (used == 0) errors::Raise(errors::kBlobPageIndexPageEmpty);
  // A BlobSize at or above the used size clears the page. For example, used 50 with BlobSize 80
  // gives rest 0, and the entry is deleted instead of being stored with a count of 0.
  const int32_t rest = used > BlobSize ? used - BlobSize : 0;
  if (rest == 0)
    DeletePage(SessionID, PageNo);
  else
    SetPage(SessionID, PageNo, static_cast<uint16_t>(rest));
}

int32_t TABSBTreeBlobPageIndex::GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo) {
  if (RootPageNo() < 0) return -1;
  uint16_t used = 0;
  return FindPage(SessionID, PageNo, used) ? used : -1;
}

}  // namespace zev
