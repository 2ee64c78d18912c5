/*
 * Builds and compares root-to-leaf positions. Add raises before writing, so Count never exceeds
 * kMaxLevels.
 */
#include "engine/pages/ABSBTreeKeyPath.h"

#include "engine/base/ZEVRaise.h"
#include "engine/pages/ABSBTreeErrors.h"

namespace zev {

void TABSKeyPath::Add(int32_t PageNo, int32_t EntryNo, int32_t EntryCount) {
  if (Count >= kMaxLevels) errors::Raise(errors::kEmptyKeyPath);
  Items[static_cast<size_t>(Count++)] = {PageNo, EntryNo, EntryCount};
}

int TABSKeyPath::Compare(const TABSKeyPath& Other) const {
  if (Count != Other.Count) errors::Raise(errors::kKeyPathsOfDifferentDepth);
  for (int32_t level = 0; level < Count; ++level) {
    const TABSKeyPathItem& mine = Items[static_cast<size_t>(level)];
    const TABSKeyPathItem& theirs = Other.Items[static_cast<size_t>(level)];
    // Levels are compared root first, so the highest level whose entry numbers differ decides the
    // order. For example, entries 3 and 5 at the root give -1, whatever lies below.
    if (mine.EntryNo != theirs.EntryNo) return mine.EntryNo < theirs.EntryNo ? -1 : 1;
    if (mine.PageNo != theirs.PageNo) errors::Raise(errors::kKeyPathsOverDifferentPages);
  }
  return 0;
}

}  // namespace zev
