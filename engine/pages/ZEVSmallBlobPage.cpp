/*
 * Implements the small BLOB page. The data area starts with a uint16 item count, followed by items
 * packed back to back, each a 22-byte header and then StoredSize bytes. findItem and EndOffset
 * walk this chain from offset 2 and raise when a header or body runs past the data area. AddBlob
 * appends at the end of the chain, and DeleteBlob slides the bytes that follow down over the item,
 * so the chain stays contiguous. Item IDs are chosen per page and do not depend on an item's
 * position.
 */
#include "engine/pages/ZEVSmallBlobPage.h"

#include <cstring>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

uint16_t TABSSmallBlobPage::BlobCount() const { return GetUInt16LE(PageData()); }

void TABSSmallBlobPage::SetBlobCount(uint16_t Count) { PutUInt16LE(PageData(), Count); }

// Returns the offset of the matching header, with Header filled in, or -1 when no item has that
// ID. An item of 100 bytes at offset 2 puts the next header at 2 + 22 + 100 = 124.
int32_t TABSSmallBlobPage::findItem(uint16_t PageItemNo, TABSBlobItemHeader& Header) const {
  const int32_t dataSize = PageDataSize();
  int32_t offset = kSmallBlobItemsOffset;
  for (int32_t i = 0; i < BlobCount(); ++i) {
    if (offset + static_cast<int32_t>(TABSBlobItemHeader::Size) > dataSize)
      errors::Raise(errors::kInvalidBlobFieldSize);
    Header.Load(PageData() + offset);
    // Summed in 64 bits so that a huge StoredSize read from the page cannot wrap before the bounds
    // check.
    const int64_t end = offset + static_cast<int64_t>(TABSBlobItemHeader::Size) + Header.StoredSize;
    if (Header.StoredSize < 0 || end > dataSize) errors::Raise(errors::kInvalidBlobFieldSize);
    if (Header.ItemID == PageItemNo) return offset;
    offset = static_cast<int32_t>(end);
  }
  return -1;
}

// The same walk without matching. It yields the offset just past the last item, where AddBlob
// writes.
int32_t TABSSmallBlobPage::EndOffset() const {
  const int32_t dataSize = PageDataSize();
  int32_t offset = kSmallBlobItemsOffset;
  for (int32_t i = 0; i < BlobCount(); ++i) {
    if (offset + static_cast<int32_t>(TABSBlobItemHeader::Size) > dataSize)
      errors::Raise(errors::kInvalidBlobFieldSize);
    TABSBlobItemHeader header;
    header.Load(PageData() + offset);
    const int64_t end = offset + static_cast<int64_t>(TABSBlobItemHeader::Size) + header.StoredSize;
    if (header.StoredSize < 0 || end > dataSize) errors::Raise(errors::kInvalidBlobFieldSize);
    offset = static_cast<int32_t>(end);
  }
  return offset;
}

uint16_t TABSSmallBlobPage::NextItemID() const {
  // Tries IDs from the item count upwards, skips 255 and wraps from 0xFFFE to 0, so 0xFFFF, the
  // large-value ID, is never handed out. With a count of 3 and IDs 0, 1 and 3 in use, 3 is taken
  // and 4 is returned.
  uint32_t id = BlobCount();
  TABSBlobItemHeader header;
  for (;;) {
    if (id >= 0xFFFF) errors::Raise(errors::kInvalidBlobItemID);
    if (id != kAmbiguousBlobItemNo && findItem(static_cast<uint16_t>(id), header) < 0)
      return static_cast<uint16_t>(id);
    id = id == 0xFFFE ? 0 : id + 1;
    if (id == BlobCount()) errors::Raise(errors::kInvalidBlobItemID);  // every ID taken
  }
}

void TABSSmallBlobPage::AddBlob(const TABSDiskBLOBCache& BlobCache, TABSPageItemID& PageItemID) {
  const uint16_t id = NextItemID();
  // The item goes at the chain's end without a space check here, so the caller must have room for
  // 22 + StoredSize bytes.
  const int32_t offset = EndOffset();
  TABSBlobItemHeader header;
  header.ItemID = id;
  header.NumBlocks = BlobCache.NumBlocks;
  header.StoredSize = static_cast<int64_t>(BlobCache.BlobData.size());
  header.UncompressedSize = BlobCache.UncompressedSize;
  header.Store(PageData() + offset);
  if (!BlobCache.BlobData.empty())
    std::memcpy(PageData() + offset + TABSBlobItemHeader::Size, BlobCache.BlobData.data(),
                BlobCache.BlobData.size());
  // The count rises only after the item is written, so a raise in NextItemID or EndOffset leaves
  // the page unchanged.
  SetBlobCount(static_cast<uint16_t>(BlobCount() + 1));
  SetIsDirty(true);
  PageItemID.PageNo = PageNo();
  PageItemID.PageItemNo = id;
}

void TABSSmallBlobPage::DeleteBlob(uint16_t PageItemNo, int32_t& BlobSize) {
  TABSBlobItemHeader header;
  const int32_t offset = findItem(PageItemNo, header);
  if (offset < 0) errors::Raise(errors::kBlobItemNotFound);
  // Reports the bytes freed, header included.
  BlobSize = static_cast<int32_t>(TABSBlobItemHeader::Size + header.StoredSize);
  const int32_t next = offset + BlobSize;
  // Moves everything up to the end of the data area, including the unused tail. Later items shift
  // down by BlobSize and keep their IDs.
  std::memmove(PageData() + offset, PageData() + next, static_cast<size_t>(PageDataSize() - next));
  SetBlobCount(static_cast<uint16_t>(BlobCount() - 1));
  SetIsDirty(true);
}

bool TABSSmallBlobPage::ReadBlob(TABSDiskBLOBCache& BlobCache, uint16_t PageItemNo) const {
  TABSBlobItemHeader header;
  const int32_t offset = findItem(PageItemNo, header);
  if (offset < 0) return false;
  const uint8_t* data = PageData() + offset + TABSBlobItemHeader::Size;
  BlobCache.NumBlocks = header.NumBlocks;
  BlobCache.UncompressedSize = header.UncompressedSize;
  BlobCache.BlobData.assign(data, data + header.StoredSize);
  // The cache now matches the stored bytes, so it is not modified.
  BlobCache.Modified = false;
  return true;
}

}  // namespace zev
