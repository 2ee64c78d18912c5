/*
 * Keeps an ordered index of (short key, row reference) entries in pages from the page manager.
 * Leaves hold the entries, and nodes hold (key, child page) pairs whose entry 0 key search never
 * reads. The pages of each level are chained by left and right links. seek builds a TABSKeyPath
 * from the root down to a leaf; insertion splits and deletion merges upward along that path,
 * repairing separator keys. Cursor moves follow the path and the links. A remembered last leaf
 * lets single-user appends skip the descent. Depth limits and per-walk page sets turn looping
 * links in a damaged file into integrity errors.
 */
#include "engine/pages/ABSBTree.h"

#include <cstring>

#include "engine/base/ZEVRaise.h"
#include "engine/pages/ABSBTreeErrors.h"

namespace zev {

namespace {

using TBytes = std::vector<uint8_t>;

TBytes bytesOf(const uint8_t* Data, int32_t Size) { return TBytes(Data, Data + Size); }

// Each damaged-structure check ends here, with the page and entry number in the error.
[[noreturn]] void integrityError(int32_t PageNo, int32_t EntryNo) {
  errors::Raise(errors::kIndexIntegrityError, {PageNo, EntryNo});
}

// A key path holds no deeper tree (and no tree over int32 page numbers with at least two
// entries per node is that deep): a descent that goes further follows a loop of child links
// in a damaged file.
constexpr int32_t kMaxTreeDepth = TABSKeyPath::kMaxLevels - 1;

// Counts one more level of a descent that has reached PageNo.
void descend(int32_t& Depth, int32_t PageNo) {
  // Depth is 0 at the root and grows by one per step to a child. A descent therefore reads at most
  // kMaxLevels pages before this raises.
  if (++Depth > kMaxTreeDepth) integrityError(PageNo, 0);
}

// A walk along the neighbour links of one level: coming back to a page it has passed means
// the links of a damaged file loop.
class TLevelWalk {
 public:
  void Enter(int32_t PageNo) {
    // insert reports false when PageNo was already entered on this walk.
    if (!FPassed.insert(PageNo).second) integrityError(PageNo, 0);
  }

 private:
  std::unordered_set<int32_t> FPassed;
};

}  // namespace

// Keeps references, so the page manager and key reference must outlive the tree. A negative root
// means no root yet.
TABSBTree::TABSBTree(TABSPageManager& PageManager, TABSBTreeKeyRef& KeyRef, int32_t RootPageNo)
    : LPageManager(PageManager), LKeyRef(KeyRef), FRootPageNo(RootPageNo) {}

// A negative PageNo raises kIndexWithoutRoot. The EntriesFit check rejects a page whose count does
// not fit before any caller indexes its entries.
TABSBTreePage TABSBTree::GetIndexPage(int32_t SessionID, int32_t PageNo) {
  if (PageNo < 0) errors::Raise(errors::kIndexWithoutRoot);
  TABSPinnedPage page(LPageManager.GetPage(SessionID, PageNo, ptTableIndex));
  TABSBTreePage view(std::move(page), LKeyRef.ShortKeySize(), LKeyRef.ReferenceSize());
  if (!view.EntriesFit()) integrityError(PageNo, view.EntryCount());
  return view;
}

TABSBTreePage TABSBTree::addIndexPage(int32_t SessionID) {
  TABSPinnedPage page(LPageManager.AddPage(SessionID, ptTableIndex));
  TABSBTreePage view(std::move(page), LKeyRef.ShortKeySize(), LKeyRef.ReferenceSize());
  view.Init();
  return view;
}

// The new page's number becomes the root, and shapeChanged is called.
int32_t TABSBTree::CreateRoot(int32_t SessionID) {
  TABSBTreePage root = addIndexPage(SessionID);
  root.InitAsRoot();
  FRootPageNo = root.PageNo();
  shapeChanged();
  return FRootPageNo;
}

// --- Comparing and searching -----------------------------------------------------------------

int TABSBTree::compareLeafEntry(int32_t SessionID, const TTarget& Target, const TABSBTreePage& Page,
                                int32_t EntryNo) {
  // Compares the full keys. When they are equal, the target's tie rule or the references decide.
  const uint8_t* reference = Page.GetPReference(EntryNo);
  const int result = LKeyRef.CompareShortKeys(Target.Key, Page.GetPKey(EntryNo), true, SessionID,
                                              Target.Reference, reference);
  return result != 0 ? result : breakTie(Target, reference);
}

// Equal keys: the target's tie rule, else the row references.
int TABSBTree::breakTie(const TTarget& Target, const uint8_t* Reference) const {
  // BeforeEqual puts the target before every equal entry and AfterEqual after them. Exact compares
  // references, or reports equality when the target has none.
  switch (Target.Tie) {
    case TTie::BeforeEqual:
      return -1;
    case TTie::AfterEqual:
      return 1;
    case TTie::Exact:
      break;
  }
  return Target.Reference ? CompareReferences(Target.Reference, Reference, LKeyRef.ReferenceSize())
                          : 0;
}

// A node key equal to the target may be lower than everything left below it: the child's true
// first entry decides.
int TABSBTree::compareNodeEntry(int32_t SessionID, const TTarget& Target, const TABSBTreePage& Page,
                                int32_t EntryNo) {
  // The node key alone can only bound the child's range. On equality, the child's first leaf entry
  // is compared in full, and an empty subtree counts as lower than the target.
  const int result = LKeyRef.CompareShortKeys(Target.Key, Page.GetPKey(EntryNo), false, SessionID,
                                              nullptr, nullptr);
  if (result != 0) return result;
  TBytes key, reference;
  if (!firstEntryOfSubtree(SessionID, Page.ChildPageNo(EntryNo), key, reference)) return 1;
  const int byEntry = LKeyRef.CompareShortKeys(Target.Key, key.data(), true, SessionID,
                                               Target.Reference, reference.data());
  return byEntry != 0 ? byEntry : breakTie(Target, reference.data());
}

// The first entry not lower than the target (EntryCount when there is none).
int32_t TABSBTree::searchLeaf(int32_t SessionID, const TTarget& Target, const TABSBTreePage& Page) {
  // Lower bound. For keys 10,20,20,30 and target 20, BeforeEqual gives 1 and AfterEqual gives 3.
  int32_t low = 0, high = Page.EntryCount();
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (compareLeafEntry(SessionID, Target, Page, middle) > 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// The last entry from the second one on that is not greater than the target, else the first.
int32_t TABSBTree::searchNode(int32_t SessionID, const TTarget& Target, const TABSBTreePage& Page) {
  // Starting at 1 keeps entry 0's key out of every comparison. For keys [_,20,40], target 30 gives
  // 1 and target 10 gives 0.
  int32_t low = 1, high = Page.EntryCount();
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (compareNodeEntry(SessionID, Target, Page, middle) >= 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low - 1;
}

void TABSBTree::seek(int32_t SessionID, const TTarget& Target, TABSKeyPath& Path) {
  Path.Clear();
  int32_t pageNo = FRootPageNo;
  for (int32_t depth = 0;; descend(depth, pageNo)) {
    TABSBTreePage page = GetIndexPage(SessionID, pageNo);
    if (page.IsLeaf()) {
      // The leaf entry number may equal EntryCount: a position after the leaf's last entry.
      Path.Add(pageNo, searchLeaf(SessionID, Target, page), page.EntryCount());
      return;
    }
    // An empty node has no child to follow.
    if (page.EntryCount() == 0) integrityError(pageNo, 0);
    const int32_t entryNo = searchNode(SessionID, Target, page);
    Path.Add(pageNo, entryNo, page.EntryCount());
    pageNo = page.ChildPageNo(entryNo);
  }
}

bool TABSBTree::firstEntryOfSubtree(int32_t SessionID, int32_t PageNo, TBytes& Key,
                                    TBytes& Reference) {
  // Follows child 0 down to a leaf; false as soon as a page on the way is empty.
  for (int32_t depth = 0;; descend(depth, PageNo)) {
    TABSBTreePage page = GetIndexPage(SessionID, PageNo);
    if (page.EntryCount() == 0) return false;
    if (page.IsLeaf()) {
      Key = bytesOf(page.GetPKey(0), page.KeySize());
      Reference = bytesOf(page.GetPReference(0), page.ReferenceSize());
      return true;
    }
    PageNo = page.ChildPageNo(0);
  }
}

// --- Entries -----------------------------------------------------------------------------------

void TABSBTree::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                TABSKeyPath* KeyPath) {
  const TTarget target{Key, Reference, TTie::Exact};
  // The append fast path fills no key path, so KeyPath comes from a fresh FindEntry.
  if (appendToLastLeaf(SessionID, target, Key, Reference)) {
    if (KeyPath) FindEntry(SessionID, Key, Reference, *KeyPath);
    return;
  }
  TABSKeyPath path;
  seek(SessionID, target, path);
  bool overflows;
  {
    // The braces end the leaf's view before split or FindEntry reads pages again.
    TABSBTreePage leaf = GetIndexPage(SessionID, path.Leaf().PageNo);
    const int32_t entryNo = path.Leaf().EntryNo;
    // An equal (key, reference) pair is not inserted again; KeyPath points at the existing entry.
    if (entryNo < leaf.EntryCount() && compareLeafEntry(SessionID, target, leaf, entryNo) == 0) {
      if (KeyPath) *KeyPath = path;
      return;
    }
    leaf.InsertEntry(entryNo, Key, Reference);
    overflows = leaf.Overflows();
  }
  // After a split the remembered leaf gains a right neighbour, and lastLeafHolds rejects it until
  // another insert remembers a leaf.
  if (overflows)
    split(SessionID, path, path.Count - 1);
  else
    rememberLastLeaf(SessionID, path.Leaf().PageNo);
  if (KeyPath) FindEntry(SessionID, Key, Reference, *KeyPath);
}

// --- Appending -----------------------------------------------------------------------------------

void TABSBTree::rememberLastLeaf(int32_t SessionID, int32_t PageNo) {
  // Stores the page manager's dropped-change-set count; lastLeafHolds stops trusting the leaf when
  // that count changes.
  FLastLeafNo = PageNo;
  FLastLeafSession = SessionID;
  FLastLeafDrops = LPageManager.DroppedChangeSets();
}

// The remembered leaf is the tree's last (no right neighbour) and Target lies above its last
// entry: in a tree of this shape nothing but that leaf can hold Target.
bool TABSBTree::lastLeafHolds(int32_t SessionID, const TTarget& Target) {
  // False with no remembered leaf, in multi-user mode, for another session, or after change sets
  // were dropped.
  if (FLastLeafNo < 0 || LPageManager.MultiUser() || FLastLeafSession != SessionID ||
      FLastLeafDrops != LPageManager.DroppedChangeSets())
    return false;
  const TABSBTreePage leaf = GetIndexPage(SessionID, FLastLeafNo);
  const int32_t count = leaf.EntryCount();
  // Requires an entry strictly below the target, so an empty leaf is never used.
  return leaf.IsLeaf() && leaf.RightPageNo() < 0 && count > 0 &&
         compareLeafEntry(SessionID, Target, leaf, count - 1) > 0;
}

bool TABSBTree::appendToLastLeaf(int32_t SessionID, const TTarget& Target, const uint8_t* Key,
                                 const uint8_t* Reference) {
  if (!lastLeafHolds(SessionID, Target)) return false;
  bool overflows;
  {
    TABSBTreePage leaf = GetIndexPage(SessionID, FLastLeafNo);
    leaf.InsertEntry(leaf.EntryCount(), Key, Reference);
    overflows = leaf.Overflows();
  }
  if (overflows) {
    // The split needs the way down to the leaf, which now holds the entry.
    TABSKeyPath path;
    // The target now equals the appended entry, so the Exact seek leads to it and gives split the
    // parent entries it needs.
    seek(SessionID, Target, path);
    split(SessionID, path, path.Count - 1);
  }
  return true;
}

bool TABSBTree::IsAboveLastKey(int32_t SessionID, const uint8_t* Key) {
  // The BeforeEqual tie makes an equal key compare lower, so this is true only for a key strictly
  // above the last one.
  return lastLeafHolds(SessionID, {Key, nullptr, TTie::BeforeEqual});
}

// A root split moves the root's entries into two new pages and makes the root a node over them:
// the tree gains a level and the root's page number stays. Otherwise the upper half moves to a new
// right neighbour, and a new parent entry follows the path's. With 9 entries, half is 4: the page
// keeps entries 0..3 and the new page takes 4..8.
void TABSBTree::split(int32_t SessionID, TABSKeyPath& Path, int32_t Level) {
  shapeChanged();
  TABSBTreePage page = GetIndexPage(SessionID, Path.Items[static_cast<size_t>(Level)].PageNo);
  const int32_t count = page.EntryCount(), half = count / 2;
  if (page.IsRoot()) {
    TABSBTreePage first = addIndexPage(SessionID), second = addIndexPage(SessionID);
    first.CopyFrom(page, 0, half);
    second.CopyFrom(page, half, count - half);
    first.SetIsRoot(false);
    second.SetIsRoot(false);
    first.SetRightPageNo(second.PageNo());
    second.SetLeftPageNo(first.PageNo());
    const TBytes secondKey = bytesOf(second.GetPKey(0), second.KeySize());
    // Zeros serve as entry 0's key, which searchNode never reads.
    const TBytes placeholder(static_cast<size_t>(page.KeySize()), 0);
    page.SetIsLeaf(false);
    page.SetEntryCount(0);
    page.InsertNodeEntry(0, placeholder.data(), first.PageNo());
    page.InsertNodeEntry(1, secondKey.data(), second.PageNo());
    return;
  }
  TABSBTreePage added = addIndexPage(SessionID);
  added.CopyFrom(page, half, count - half);
  const int32_t oldRight = page.RightPageNo();
  added.SetLeftPageNo(page.PageNo());
  added.SetRightPageNo(oldRight);
  if (oldRight >= 0) {
    TABSBTreePage right = GetIndexPage(SessionID, oldRight);
    right.SetLeftPageNo(added.PageNo());
    right.SetDirty();
  }
  page.SetRightPageNo(added.PageNo());
  page.SetEntryCount(half);
  page.SetDirty();
  // Copied now as the new page's separator for the parent.
  const TBytes addedKey = bytesOf(added.GetPKey(0), added.KeySize());
  const int32_t addedPageNo = added.PageNo();
  bool parentOverflows;
  {
    const TABSKeyPathItem& parentItem = Path.Items[static_cast<size_t>(Level - 1)];
    TABSBTreePage parent = GetIndexPage(SessionID, parentItem.PageNo);
    // EntryNo + 1 puts the new child right after the split page, which the path's parent entry
    // leads to.
    parent.InsertNodeEntry(parentItem.EntryNo + 1, addedKey.data(), addedPageNo);
    parentOverflows = parent.Overflows();
  }
  // Overflow climbs the path, ending at the root, which splits in place.
  if (parentOverflows) split(SessionID, Path, Level - 1);
}

bool TABSBTree::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference) {
  shapeChanged();
  TABSKeyPath path;
  // Returns false when the exact (key, reference) pair is absent.
  if (!FindEntry(SessionID, Key, Reference, path)) return false;
  {
    TABSBTreePage leaf = GetIndexPage(SessionID, path.Leaf().PageNo);
    leaf.DeleteEntry(path.Leaf().EntryNo);
  }
  mergeIfUnderFilled(SessionID, path, path.Count - 1);
  return true;
}

// The root collapses instead of merging. Another page that is under-filled merges into its left
// neighbour when possible, else into its right. The parent entry that led to it is then removed,
// which may cascade upward through deleteNodeEntry.
void TABSBTree::mergeIfUnderFilled(int32_t SessionID, TABSKeyPath& Path, int32_t Level) {
  const int32_t pageNo = Path.Items[static_cast<size_t>(Level)].PageNo;
  const int32_t entryInParent = Level > 0 ? Path.Items[static_cast<size_t>(Level - 1)].EntryNo : 0;
  TABSBTreePage page = GetIndexPage(SessionID, pageNo);
  if (page.IsRoot()) {
    // Released before collapseRoot reads the root page again.
    page.Release();
    collapseRoot(SessionID);
    return;
  }
  if (!page.UnderFilled()) return;
  const int32_t leftNo = page.LeftPageNo(), rightNo = page.RightPageNo();

  if (leftNo >= 0) {
    TABSBTreePage left = GetIndexPage(SessionID, leftNo);
    if (page.CanMergeWith(left)) {
      TBytes key, reference;
      // Once this node's entries follow the left neighbour's, entry 0 becomes a real separator, so
      // it gets the true first key of its subtree.
      if (!page.IsLeaf() && page.EntryCount() > 0 &&
          firstEntryOfSubtree(SessionID, page.ChildPageNo(0), key, reference))
        page.UpdateKey(0, key.data());
      if (rightNo >= 0) {
        TABSBTreePage right = GetIndexPage(SessionID, rightNo);
        right.SetLeftPageNo(leftNo);
        right.SetDirty();
      }
      left.AppendFrom(page);
      left.SetRightPageNo(rightNo);
      left.Release();
      page.Release();
      LPageManager.RemovePage(SessionID, pageNo);
      deleteNodeEntry(SessionID, Path, Level - 1, true, nullptr);
      return;
    }
  }
  if (rightNo < 0) return;
  TABSBTreePage right = GetIndexPage(SessionID, rightNo);
  if (!page.CanMergeWith(right)) return;
  // The key the right neighbour's range starts from once it holds this page's entries.
  TBytes mergedFirstKey, reference;
  // The right neighbour's range will start at this page's first entry. A parent entry of 1 or more
  // already holds that bound; as child 0, the page's own first entry is used.
  bool moved = page.EntryCount() > 0;
  if (moved && entryInParent >= 1) {
    TABSBTreePage parent =
        GetIndexPage(SessionID, Path.Items[static_cast<size_t>(Level - 1)].PageNo);
    mergedFirstKey = bytesOf(parent.GetPKey(entryInParent), parent.KeySize());
  } else if (moved) {
    moved = firstEntryOfSubtree(SessionID, pageNo, mergedFirstKey, reference);
  }
  TBytes key;
  // The right neighbour's entry 0 will follow the moved entries, so it needs a real key too.
  if (!right.IsLeaf() && right.EntryCount() > 0 &&
      firstEntryOfSubtree(SessionID, right.ChildPageNo(0), key, reference))
    right.UpdateKey(0, key.data());
  if (leftNo >= 0) {
    TABSBTreePage left = GetIndexPage(SessionID, leftNo);
    left.SetRightPageNo(rightNo);
    left.SetDirty();
  }
  // The page's entries go in front of the right neighbour's.
  right.InsertFrom(page);
  right.SetLeftPageNo(leftNo);
  right.Release();
  page.Release();
  LPageManager.RemovePage(SessionID, pageNo);
  deleteNodeEntry(SessionID, Path, Level - 1, false, moved ? &mergedFirstKey : nullptr);
}

// Removes the node entry that led to a merged page, after repairing the keys that bound the
// moved entries' new range.
void TABSBTree::deleteNodeEntry(int32_t SessionID, TABSKeyPath& Path, int32_t Level,
                                bool MergedWithLeft, const TBytes* MergedFirstKey) {
  // A left merge deleting child 0 makes entry 1's key the node's new lower bound, raised into the
  // nearest ancestor whose path entry is 1 or more. A right merge puts MergedFirstKey into the
  // next entry, or into the nearest ancestor entry that follows the path.
  const TABSKeyPathItem item = Path.Items[static_cast<size_t>(Level)];
  {
    TABSBTreePage node = GetIndexPage(SessionID, item.PageNo);
    const int32_t entryNo = item.EntryNo, count = node.EntryCount();
    if (MergedWithLeft) {
      // The node's new first child now starts its range: raise the ancestor key above it.
      if (entryNo == 0 && count >= 2) {
        const TBytes newFirst = bytesOf(node.GetPKey(1), node.KeySize());
        for (int32_t level = Level - 1; level >= 0; --level) {
          const TABSKeyPathItem& up = Path.Items[static_cast<size_t>(level)];
          if (up.EntryNo < 1) continue;
          GetIndexPage(SessionID, up.PageNo).UpdateKey(up.EntryNo, newFirst.data());
          break;
        }
      }
    } else if (MergedFirstKey) {
      // The right neighbour's range now starts at the moved entries.
      if (entryNo < count - 1) {
        node.UpdateKey(entryNo + 1, MergedFirstKey->data());
      } else {
        for (int32_t level = Level - 1; level >= 0; --level) {
          const TABSKeyPathItem& up = Path.Items[static_cast<size_t>(level)];
          TABSBTreePage ancestor = GetIndexPage(SessionID, up.PageNo);
          if (up.EntryNo >= ancestor.EntryCount() - 1) continue;
          ancestor.UpdateKey(up.EntryNo + 1, MergedFirstKey->data());
          break;
        }
      }
    }
    // The entry is deleted after the keys are repaired; the node itself may then merge.
    node.DeleteEntry(entryNo);
  }
  mergeIfUnderFilled(SessionID, Path, Level);
}

// While the root is a node with one child, the child's entries move into the root and the child is
// freed. The tree loses a level but keeps its root page number. A node root with no entries
// becomes an empty leaf root.
void TABSBTree::collapseRoot(int32_t SessionID) {
  for (int32_t depth = 0;; descend(depth, FRootPageNo)) {
    TABSBTreePage root = GetIndexPage(SessionID, FRootPageNo);
    if (root.IsLeaf() || root.EntryCount() > 1) return;
    if (root.EntryCount() == 0) {
      root.InitAsRoot();
      return;
    }
    const int32_t childNo = root.ChildPageNo(0);
    {
      TABSBTreePage child = GetIndexPage(SessionID, childNo);
      root.CopyFrom(child, 0, child.EntryCount());
    }
    root.SetIsRoot(true);
    root.SetLeftPageNo(-1);
    root.SetRightPageNo(-1);
    root.Release();
    LPageManager.RemovePage(SessionID, childNo);
  }
}

// When not found, Position is where the pair would go, possibly past the leaf's last entry, and
// its type is kppBeforeKey.
bool TABSBTree::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                          TABSKeyPath& Position) {
  const TTarget target{Key, Reference, TTie::Exact};
  seek(SessionID, target, Position);
  TABSBTreePage leaf = GetIndexPage(SessionID, Position.Leaf().PageNo);
  const int32_t entryNo = Position.Leaf().EntryNo;
  const bool found =
      entryNo < leaf.EntryCount() && compareLeafEntry(SessionID, target, leaf, entryNo) == 0;
  Position.PositionType = found ? kppOnKey : kppBeforeKey;
  return found;
}

void TABSBTree::ReadEntry(int32_t SessionID, const TABSKeyPath& Position, uint8_t* Key,
                          uint8_t* Reference) {
  if (Position.Count == 0) errors::Raise(errors::kEmptyKeyPath);
  TABSBTreePage leaf = GetIndexPage(SessionID, Position.Leaf().PageNo);
  const int32_t entryNo = Position.Leaf().EntryNo;
  // A position past the leaf's last entry raises the same error as an empty path.
  if (entryNo >= leaf.EntryCount()) errors::Raise(errors::kEmptyKeyPath);
  if (Key) std::memcpy(Key, leaf.GetPKey(entryNo), static_cast<size_t>(leaf.KeySize()));
  if (Reference)
    std::memcpy(Reference, leaf.GetPReference(entryNo), static_cast<size_t>(leaf.ReferenceSize()));
}

// Stays in the one leaf. Returns the entry at which Visit returned false, or -1 after running off
// either end.
int32_t TABSBTree::ScanLeaf(
    int32_t SessionID, const TABSKeyPath& Position, bool Forward,
    const std::function<bool(const uint8_t* Key, const uint8_t* Reference)>& Visit) {
  if (Position.Count == 0) errors::Raise(errors::kEmptyKeyPath);
  TABSBTreePage leaf = GetIndexPage(SessionID, Position.Leaf().PageNo);
  const int32_t count = leaf.EntryCount();
  const int32_t step = Forward ? 1 : -1;
  for (int32_t entryNo = Position.Leaf().EntryNo; entryNo >= 0 && entryNo < count;
       entryNo += step) {
    if (!Visit(leaf.GetPKey(entryNo), leaf.GetPReference(entryNo))) return entryNo;
  }
  return -1;
}

// --- Positions -------------------------------------------------------------------------------

bool TABSBTree::descendToEdge(int32_t SessionID, bool Last, TABSKeyPath& Path) {
  // Takes entry 0, or the last entry, at each level. An empty root leaf gives false with BOF or
  // EOF; an empty node raises.
  Path.Clear();
  int32_t pageNo = FRootPageNo;
  for (int32_t depth = 0;; descend(depth, pageNo)) {
    TABSBTreePage page = GetIndexPage(SessionID, pageNo);
    const int32_t count = page.EntryCount();
    if (count == 0) {
      if (!page.IsLeaf()) integrityError(pageNo, 0);
      Path.Add(pageNo, 0, 0);
      Path.PositionType = Last ? kppEOF : kppBOF;
      return false;
    }
    const int32_t entryNo = Last ? count - 1 : 0;
    Path.Add(pageNo, entryNo, count);
    if (page.IsLeaf()) {
      Path.PositionType = kppOnKey;
      return true;
    }
    pageNo = page.ChildPageNo(entryNo);
  }
}

bool TABSBTree::GetFirstPosition(int32_t SessionID, TABSKeyPath& Position) {
  return descendToEdge(SessionID, false, Position);
}

bool TABSBTree::GetLastPosition(int32_t SessionID, TABSKeyPath& Position) {
  return descendToEdge(SessionID, true, Position);
}

// Climbs to the deepest level not at its last entry, steps there, then moves every deeper level to
// its right neighbour at entry 0. A root at entry 0 of 2 with a leaf at entry 4 of 5 becomes root
// entry 1 and the right neighbour leaf's entry 0.
bool TABSBTree::GotoNext(int32_t SessionID, TABSKeyPath& Position) {
  if (Position.Count == 0) errors::Raise(errors::kNextOnEmptyPath);
  int32_t level = Position.Count - 1;
  while (level >= 0 && Position.Items[static_cast<size_t>(level)].EntryNo >=
                           Position.Items[static_cast<size_t>(level)].EntryCount - 1)
    --level;
  if (level < 0) return false;
  TABSKeyPath moved = Position;
  ++moved.Items[static_cast<size_t>(level)].EntryNo;
  for (int32_t deeper = level + 1; deeper < moved.Count; ++deeper) {
    TABSKeyPathItem& item = moved.Items[static_cast<size_t>(deeper)];
    const int32_t rightNo = GetIndexPage(SessionID, item.PageNo).RightPageNo();
    if (rightNo < 0) errors::Raise(errors::kNoRightNeighbour);
    item = {rightNo, 0, GetIndexPage(SessionID, rightNo).EntryCount()};
  }
  // On an empty leaf the loop condition (0 >= -1) climbs again, skipping it.
  if (moved.Leaf().EntryCount == 0) {  // an empty page is skipped
    if (!GotoNext(SessionID, moved)) return false;
  }
  Position = moved;
  Position.PositionType = kppOnKey;
  return true;
}

bool TABSBTree::GotoPrior(int32_t SessionID, TABSKeyPath& Position) {
  if (Position.Count == 0) errors::Raise(errors::kPriorOnEmptyPath);
  int32_t level = Position.Count - 1;
  while (level >= 0 && Position.Items[static_cast<size_t>(level)].EntryNo <= 0) --level;
  if (level < 0) return false;
  TABSKeyPath moved = Position;
  --moved.Items[static_cast<size_t>(level)].EntryNo;
  for (int32_t deeper = level + 1; deeper < moved.Count; ++deeper) {
    TABSKeyPathItem& item = moved.Items[static_cast<size_t>(deeper)];
    const int32_t leftNo = GetIndexPage(SessionID, item.PageNo).LeftPageNo();
    if (leftNo < 0) errors::Raise(errors::kNoLeftNeighbour);
    const int32_t count = GetIndexPage(SessionID, leftNo).EntryCount();
    item = {leftNo, count - 1, count};
  }
  if (moved.Leaf().EntryCount == 0) {
    // An empty leaf's count - 1 is -1, so entry 0 makes GotoPrior climb from it.
    moved.Leaf().EntryNo = 0;
    if (!GotoPrior(SessionID, moved)) return false;
  }
  Position = moved;
  Position.PositionType = kppOnKey;
  return true;
}

bool TABSBTree::stepToEntryAtOrAfter(int32_t SessionID, TABSKeyPath& Path) {
  const TABSKeyPathItem& leaf = Path.Leaf();
  // After seek the leaf entry may equal EntryCount; GotoNext then moves to the next leaf.
  if (leaf.EntryNo < leaf.EntryCount) return true;
  if (leaf.EntryCount == 0) return false;
  return GotoNext(SessionID, Path);
}

// seek lands on the first entry not lower than the target, so the entry before it is EntryNo - 1
// or the left neighbour's last.
bool TABSBTree::stepToEntryBefore(int32_t SessionID, TABSKeyPath& Path) {
  TABSKeyPathItem& leaf = Path.Leaf();
  if (leaf.EntryCount == 0) return false;
  if (leaf.EntryNo > 0) {
    --leaf.EntryNo;
    return true;
  }
  return GotoPrior(SessionID, Path);
}

// The leaf entry must exist; the callers only reach here after a step or descent succeeded.
int TABSBTree::compareWithPosition(int32_t SessionID, const uint8_t* Key, const TABSKeyPath& Path) {
  TABSBTreePage leaf = GetIndexPage(SessionID, Path.Leaf().PageNo);
  const int32_t entryNo = Path.Leaf().EntryNo;
  return LKeyRef.CompareShortKeys(Key, leaf.GetPKey(entryNo), true, SessionID, nullptr,
                                  leaf.GetPReference(entryNo));
}

// notLower seeks the first entry >= Key and greater the first entry > Key. For keys 10,20,20,30
// and Key 20, scEqual finds entry 1 first and entry 2 last. scLower finds 10 either way. scGreater
// finds 30, first by seek, last by testing the last entry.
bool TABSBTree::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                TABSSearchCondition Condition, TABSKeyPath& Position) {
  const TTarget notLower{Key, nullptr, TTie::BeforeEqual};
  const TTarget greater{Key, nullptr, TTie::AfterEqual};
  auto firstAtOrAfter = [&](const TTarget& Target) {
    seek(SessionID, Target, Position);
    return stepToEntryAtOrAfter(SessionID, Position);
  };
  auto lastBefore = [&](const TTarget& Target) {
    seek(SessionID, Target, Position);
    return stepToEntryBefore(SessionID, Position);
  };
  auto edgeWhere = [&](bool Last, auto Accept) {
    return descendToEdge(SessionID, Last, Position) &&
           Accept(compareWithPosition(SessionID, Key, Position));
  };
  bool found = false;
  switch (Condition) {
    case scNone:
      found = descendToEdge(SessionID, !First, Position);
      break;
    case scEqual:
      found = (First ? firstAtOrAfter(notLower) : lastBefore(greater)) &&
              compareWithPosition(SessionID, Key, Position) == 0;
      break;
    case scLower:
      found = First ? edgeWhere(false, [](int c) { return c > 0; }) : lastBefore(notLower);
      break;
    case scLowerEqual:
      found = First ? edgeWhere(false, [](int c) { return c >= 0; }) : lastBefore(greater);
      break;
    case scGreater:
      found = First ? firstAtOrAfter(greater) : edgeWhere(true, [](int c) { return c < 0; });
      break;
    case scGreaterEqual:
      found = First ? firstAtOrAfter(notLower) : edgeWhere(true, [](int c) { return c <= 0; });
      break;
  }
  // A miss leaves Position where the search ended, typed kppUnknown.
  Position.PositionType = found ? kppOnKey : kppUnknown;
  return found;
}

// --- Record numbers ----------------------------------------------------------------------------

int32_t TABSBTree::GetRecNo(int32_t SessionID, const TABSKeyPath& Position) {
  if (Position.Count == 0) errors::Raise(errors::kEmptyKeyPath);
  // One-based: for entry 2 with left leaves of 5 and 3 entries, 3 + 5 + 3 gives 11.
  int32_t recNo = Position.Leaf().EntryNo + 1;
  int32_t leftNo = GetIndexPage(SessionID, Position.Leaf().PageNo).LeftPageNo();
  while (leftNo >= 0) {
    TABSBTreePage left = GetIndexPage(SessionID, leftNo);
    recNo += left.EntryCount();
    leftNo = left.LeftPageNo();
  }
  return recNo;
}

void TABSBTree::GetReferenceByRecNo(int32_t SessionID, int32_t RecNo, uint8_t* Reference) {
  TABSKeyPath path;
  if (!descendToEdge(SessionID, false, path)) errors::Raise(errors::kRecNoOnEmptyIndex);
  if (RecNo < 1) errors::Raise(errors::kRecNoBeyondEnd);
  // Walks right from the first leaf. Leaves of 4, 4 and 4 with RecNo 10 reach the third leaf with
  // before 8, giving entry 1.
  int32_t pageNo = path.Leaf().PageNo, before = 0;
  TLevelWalk walk;
  for (;;) {
    walk.Enter(pageNo);
    TABSBTreePage leaf = GetIndexPage(SessionID, pageNo);
    if (before + leaf.EntryCount() >= RecNo) {
      std::memcpy(Reference, leaf.GetPReference(RecNo - before - 1),
                  static_cast<size_t>(leaf.ReferenceSize()));
      return;
    }
    before += leaf.EntryCount();
    pageNo = leaf.RightPageNo();
    if (pageNo < 0) errors::Raise(errors::kRecNoBeyondEnd);
  }
}

int32_t TABSBTree::EntryCount(int32_t SessionID) {
  TABSKeyPath path;
  // Zero when the descent to the first leaf finds an empty page.
  if (!descendToEdge(SessionID, false, path)) return 0;
  int32_t count = 0;
  TLevelWalk walk;
  for (int32_t pageNo = path.Leaf().PageNo; pageNo >= 0;) {
    walk.Enter(pageNo);
    TABSBTreePage leaf = GetIndexPage(SessionID, pageNo);
    count += leaf.EntryCount();
    pageNo = leaf.RightPageNo();
  }
  return count;
}

// --- Emptying, dropping, checking ------------------------------------------------------------

void TABSBTree::freeSubtree(int32_t SessionID, int32_t PageNo, bool KeepThisPage) {
  std::vector<int32_t> children;
  {
    // Children are gathered in the braces so the page's view ends before the recursion. A kept
    // page becomes an empty root leaf.
    TABSBTreePage page = GetIndexPage(SessionID, PageNo);
    if (!page.IsLeaf())
      for (int32_t i = 0; i < page.EntryCount(); ++i) children.push_back(page.ChildPageNo(i));
    if (KeepThisPage) page.InitAsRoot();
  }
  for (int32_t child : children) freeSubtree(SessionID, child, false);
  if (!KeepThisPage) LPageManager.RemovePage(SessionID, PageNo);
}

void TABSBTree::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  shapeChanged();
  if (FRootPageNo < 0) errors::Raise(errors::kIndexWithoutRoot);
  freeSubtree(SessionID, FRootPageNo, KeepRootPage);
  // With no root, calls that read the root raise kIndexWithoutRoot until CreateRoot.
  if (!KeepRootPage) FRootPageNo = -1;
}

void TABSBTree::checkSubtree(int32_t SessionID, int32_t PageNo, int32_t Depth, int32_t& LeafDepth,
                             std::vector<int32_t>& LevelPages, std::vector<int32_t>& Levels,
                             std::unordered_set<int32_t>& Visited) {
  std::vector<int32_t> children;
  // Pre-order, depth-first. A repeated page or a descent past the depth limit means shared or
  // looping child links.
  if (Depth > kMaxTreeDepth || !Visited.insert(PageNo).second) integrityError(PageNo, 0);
  {
    TABSBTreePage page = GetIndexPage(SessionID, PageNo);
    const uint8_t* header = page.Page()->PageData();
    const bool isRoot = Depth == 0;
    // The root flag must match the depth, raw header bytes 11, 16 and 17 must be zero, and bytes
    // 12..13 read little-endian must equal KeySize.
    if (page.IsRoot() != isRoot || header[11] != 0 || header[16] != 0 || header[17] != 0 ||
        page.EntryCount() > page.MaxEntries() || (header[12] | header[13] << 8) != page.KeySize())
      integrityError(PageNo, 0);
    // Pre-order records each level's pages left to right, which the link check below relies on.
    LevelPages.push_back(PageNo);
    Levels.push_back(Depth);
    if (page.IsLeaf()) {
      // Every leaf must lie at the same depth.
      if (LeafDepth >= 0 && LeafDepth != Depth) integrityError(PageNo, 0);
      LeafDepth = Depth;
      if (!isRoot && page.EntryCount() == 0) integrityError(PageNo, 0);
      return;
    }
    // A node root needs two children; any other node needs at least one.
    if (page.EntryCount() < (isRoot ? 2 : 1)) integrityError(PageNo, 0);
    for (int32_t i = 0; i < page.EntryCount(); ++i) {
      children.push_back(page.ChildPageNo(i));
      if (i == 0) continue;
      // A node key is no higher than its child's entries and no lower than the ones before.
      TBytes first, reference;
      if (!firstEntryOfSubtree(SessionID, page.ChildPageNo(i), first, reference) ||
          LKeyRef.CompareShortKeys(page.GetPKey(i), first.data(), false, SessionID, nullptr,
                                   nullptr) > 0)
        integrityError(PageNo, i);
      // Descends the last children of the previous subtree: its highest leaf key must not exceed
      // key i.
      int32_t pageNo = page.ChildPageNo(i - 1);
      for (int32_t depth = Depth;; descend(depth, pageNo)) {
        TABSBTreePage below = GetIndexPage(SessionID, pageNo);
        if (below.EntryCount() == 0) integrityError(pageNo, 0);
        if (below.IsLeaf()) {
          if (LKeyRef.CompareShortKeys(below.GetPKey(below.EntryCount() - 1), page.GetPKey(i),
                                       false, SessionID, nullptr, nullptr) > 0)
            integrityError(PageNo, i);
          break;
        }
        pageNo = below.ChildPageNo(below.EntryCount() - 1);
      }
    }
  }
  for (int32_t child : children)
    checkSubtree(SessionID, child, Depth + 1, LeafDepth, LevelPages, Levels, Visited);
}

void TABSBTree::CheckIntegrity(int32_t SessionID) {
  if (FRootPageNo < 0) errors::Raise(errors::kIndexWithoutRoot);
  int32_t leafDepth = -1;
  std::vector<int32_t> pages, levels;
  std::unordered_set<int32_t> visited;
  checkSubtree(SessionID, FRootPageNo, 0, leafDepth, pages, levels, visited);
  // Each level, read from the tree in key order, is the chain its links describe.
  for (int32_t depth = 0; depth <= leafDepth; ++depth) {
    int32_t previous = -1;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (levels[i] != depth) continue;
      TABSBTreePage page = GetIndexPage(SessionID, pages[i]);
      if (page.LeftPageNo() != previous) integrityError(pages[i], 0);
      if (previous >= 0 && GetIndexPage(SessionID, previous).RightPageNo() != pages[i])
        integrityError(previous, 0);
      previous = pages[i];
    }
    if (previous >= 0 && GetIndexPage(SessionID, previous).RightPageNo() != -1)
      integrityError(previous, 0);
  }
  // Leaf entries in (key, reference) order along the whole level.
  TBytes lastKey, lastReference;
  // Leaf entries must rise strictly by key, then reference, across the whole leaf level; an equal
  // pair raises.
  for (size_t i = 0; i < pages.size(); ++i) {
    if (levels[i] != leafDepth) continue;
    TABSBTreePage leaf = GetIndexPage(SessionID, pages[i]);
    for (int32_t entryNo = 0; entryNo < leaf.EntryCount(); ++entryNo) {
      const uint8_t* key = leaf.GetPKey(entryNo);
      const uint8_t* reference = leaf.GetPReference(entryNo);
      if (!lastKey.empty()) {
        int order = LKeyRef.CompareShortKeys(lastKey.data(), key, true, SessionID,
                                             lastReference.data(), reference);
        if (order == 0)
          order = CompareReferences(lastReference.data(), reference, leaf.ReferenceSize());
        if (order >= 0) integrityError(pages[i], entryNo);
      }
      lastKey = bytesOf(key, leaf.KeySize());
      lastReference = bytesOf(reference, leaf.ReferenceSize());
    }
  }
}

}  // namespace zev
