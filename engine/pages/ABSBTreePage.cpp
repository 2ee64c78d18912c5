/*
 * Implements the edits of one index page by working on its bytes directly: header fields are
 * little-endian at fixed offsets, and the entries form a packed array that is shifted with
 * memmove. Every change marks the page dirty. Insert, copy, append and insert-from first grow the
 * page buffer through reserveEntries, so a page can hold more entries than its data area for a
 * moment. Overflows, UnderFilled and CanMergeWith then tell the tree when to split or merge.
 * EntrySize depends on the IsLeaf byte, so the header must be right before any entry is addressed.
 */
#include "engine/pages/ABSBTreePage.h"

#include <cstring>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pages/ABSBTreeErrors.h"

namespace zev {

namespace {
// HasSuffixes at 11 and PagePrefixSize at 16 have no constant here and stay 0 from Init's memset.
constexpr int kLeftOffset = 2, kRightOffset = 6, kHasKeysOffset = 10, kKeyPrefixOffset = 12;
}

TABSBTreePage::TABSBTreePage(TABSPinnedPage Page, int32_t KeySize, int32_t LeafReferenceSize)
    : FPage(std::move(Page)), FKeySize(KeySize), FLeafReferenceSize(LeafReferenceSize) {}

void TABSBTreePage::Init() {
  // Only the header is cleared; an EntryCount of 0 makes any old entry bytes unreachable.
  std::memset(data(), 0, kHeaderSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetDirty();
}

void TABSBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  data()[kHasKeysOffset] = 1;
  // Entries are addressed by FKeySize, not by this stored field.
  PutUInt16LE(data() + kKeyPrefixOffset, static_cast<uint16_t>(FKeySize));
}

int32_t TABSBTreePage::LeftPageNo() const { return GetInt32LE(data() + kLeftOffset); }
void TABSBTreePage::SetLeftPageNo(int32_t PageNo) { PutInt32LE(data() + kLeftOffset, PageNo); }
int32_t TABSBTreePage::RightPageNo() const { return GetInt32LE(data() + kRightOffset); }
void TABSBTreePage::SetRightPageNo(int32_t PageNo) { PutInt32LE(data() + kRightOffset, PageNo); }
void TABSBTreePage::SetEntryCount(int32_t Count) {
  // The count is kept in 16 bits.
  PutUInt16LE(data() + kCountOffset, static_cast<uint16_t>(Count));
}


void TABSBTreePage::UpdateKey(int32_t EntryNo, const uint8_t* Key) {
  std::memcpy(GetPKey(EntryNo), Key, static_cast<size_t>(FKeySize));
  SetDirty();
}

void TABSBTreePage::UpdateReference(int32_t EntryNo, const uint8_t* Reference) {
  std::memcpy(GetPReference(EntryNo), Reference, static_cast<size_t>(ReferenceSize()));
  SetDirty();
}

// Grows the page buffer (never written beyond the page size) to hold Count entries.
void TABSBTreePage::reserveEntries(int32_t Count) {
  // For example, with 10-byte keys and 6-byte leaf references (16 per entry), 100 entries need
  // PageHeaderSize + 18 + 1600 bytes.
  const size_t needed = FPage->PageHeaderSize() + kHeaderSize +
                        static_cast<size_t>(Count) * static_cast<size_t>(EntrySize());
  if (needed > FPage->PageBufferSize()) FPage->EnlargePageBuffer(needed);
}

void TABSBTreePage::InsertEntry(int32_t EntryNo, const uint8_t* Key, const uint8_t* Reference) {
  const int32_t count = EntryCount();
  reserveEntries(count + 1);
  const size_t size = static_cast<size_t>(EntrySize());
  uint8_t* at = GetPKey(EntryNo);
  // Moves entries EntryNo to count-1 up one slot (the ranges overlap); with EntryNo equal to count
  // nothing moves and the entry is appended.
  std::memmove(at + size, at, static_cast<size_t>(count - EntryNo) * size);
  std::memcpy(at, Key, static_cast<size_t>(FKeySize));
  // The reference length follows IsLeaf: the tree's leaf reference size, or 4 on a node.
  std::memcpy(at + FKeySize, Reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(count + 1);
  SetDirty();
}

void TABSBTreePage::InsertNodeEntry(int32_t EntryNo, const uint8_t* Key, int32_t ChildPageNo) {
  uint8_t reference[4];
  // Written in the 4-byte little-endian form that ChildPageNo reads back.
  PutInt32LE(reference, ChildPageNo);
  InsertEntry(EntryNo, Key, reference);
}

void TABSBTreePage::DeleteEntry(int32_t EntryNo) {
  const int32_t count = EntryCount();
  if (count == 0) errors::Raise(errors::kIndexPageIsEmpty);
  const size_t size = static_cast<size_t>(EntrySize());
  uint8_t* at = GetPKey(EntryNo);
  // Closes the gap by moving the later entries down one slot; removing the last entry moves zero
  // bytes.
  std::memmove(at, at + size, static_cast<size_t>(count - EntryNo - 1) * size);
  SetEntryCount(count - 1);
  SetDirty();
}

void TABSBTreePage::CopyFrom(const TABSBTreePage& Source, int32_t StartNo, int32_t Count) {
  // The header is copied first so that IsLeaf, and so EntrySize, match Source before the buffer is
  // sized. When Source is this page, the header stays and entries from StartNo slide to the front.
  if (&Source != this) std::memcpy(data(), Source.data(), kHeaderSize);  // sets the entry size
  reserveEntries(Count);
  // memmove because Source may be this page.
  std::memmove(entries(), Source.GetPKey(StartNo),
               static_cast<size_t>(Count) * static_cast<size_t>(EntrySize()));
  SetEntryCount(Count);
  SetDirty();
}

void TABSBTreePage::AppendFrom(const TABSBTreePage& Source) {
  const int32_t count = EntryCount(), added = Source.EntryCount();
  reserveEntries(count + added);
  // Both pages are sized with this page's EntrySize, so they must be on the same level.
  std::memcpy(GetPKey(count), Source.GetPKey(0),
              static_cast<size_t>(added) * static_cast<size_t>(EntrySize()));
  SetEntryCount(count + added);
  SetDirty();
}

void TABSBTreePage::InsertFrom(const TABSBTreePage& Source) {
  const int32_t count = EntryCount(), added = Source.EntryCount();
  reserveEntries(count + added);
  const size_t size = static_cast<size_t>(EntrySize());
  // This page's entries move up by added slots, then Source's fill the gap at the front.
  std::memmove(GetPKey(added), GetPKey(0), static_cast<size_t>(count) * size);
  std::memcpy(GetPKey(0), Source.GetPKey(0), static_cast<size_t>(added) * size);
  SetEntryCount(count + added);
  SetDirty();
}

bool TABSBTreePage::Overflows() const {
  // For example, with 4096 data bytes and 16-byte entries, 254 entries use 4082 bytes and fit,
  // while 255 use 4098 and overflow.
  return kHeaderSize + EntryCount() * EntrySize() > dataSize();
}

bool TABSBTreePage::UnderFilled() const {
  // Less than half the room after the header: (4096-18)/2 = 2039, so 127 entries of 16 (2032
  // bytes) are underfilled and 128 (2048) are not.
  return EntryCount() * EntrySize() < (dataSize() - kHeaderSize) / 2;
}

// An empty page always goes: a page left empty in the middle of a level would stop every walk
// along the level.
bool TABSBTreePage::CanMergeWith(const TABSBTreePage& Neighbour) const {
  if (EntryCount() == 0) return true;
  // Strictly less: 253 + 1 entries of 16 bytes plus the header make 4082 < 4096, so the pages
  // merge.
  return (EntryCount() + Neighbour.EntryCount()) * EntrySize() + kHeaderSize < dataSize();
}

// Rounded down: (4096-18)/16 = 254.
int32_t TABSBTreePage::MaxEntries() const { return (dataSize() - kHeaderSize) / EntrySize(); }

bool TABSBTreePage::EntriesFit() const {
  // Measured against the real buffer, which reserveEntries may have grown past the data size, so a
  // briefly overfull page still counts as fitting.
  const size_t room = FPage->PageBufferSize() - static_cast<size_t>(FPage->PageHeaderSize());
  return kHeaderSize + static_cast<size_t>(EntryCount()) * static_cast<size_t>(EntrySize()) <=
         room;
}

}  // namespace zev
