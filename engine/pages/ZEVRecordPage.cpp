/*
 * Implements the record page view over one pinned page: a slot bitmap at the start of the data
 * area, then fixed-size slots of FRecordBufferSize bytes. Each operation reads or writes the
 * bitmap through isUsed and setUsed, copies whole rows through slotData and builds identifiers
 * with idOf. Navigation, rank and count queries scan the bitmap linearly, so each costs up to M
 * bit tests. Writes mark the page dirty, and the caller keeps the page pinned for the view's life.
 */
#include "engine/pages/ZEVRecordPage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/ZEVRaise.h"
#include "engine/pages/ZEVRecordErrors.h"

namespace zev {

TABSSmallRecordPage::TABSSmallRecordPage(TABSPage& Page, int32_t RecordBufferSize,
                                         int32_t MaxRecordsOnPage)
    : LPage(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset((MaxRecordsOnPage + 7) / 8) {
  // Computed in 64 bits so that a large M x R cannot overflow int32 before the comparison; M = 102
  // and R = 40 need 13 + 4080 = 4093 bytes.
  const int64_t needed = static_cast<int64_t>(FRecordDataOffset) +
                         static_cast<int64_t>(MaxRecordsOnPage) * RecordBufferSize;
  if (MaxRecordsOnPage < 0 || RecordBufferSize < 0 || needed > LPage.PageDataSize())
    errors::Raise(errors::kInvalidRecordsOnPage);
}

int32_t TABSSmallRecordPage::MaxRecordsOnPage(int32_t PageDataSize, int32_t DiskRecordBufferSize) {
  // Each row costs R bytes plus one bitmap bit (0.125 byte), and the 1 byte taken off absorbs the
  // rounding up of ceil(M / 8), so the constructor accepts the M this returns. For 4096 and R =
  // 40: 4095 / 40.125 = 102.05, so M = 102.
  const double capacity = (static_cast<double>(PageDataSize) - 1.0) /
                          (static_cast<double>(DiskRecordBufferSize) + 0.125);
  // A data size of 1 byte or less gives a capacity of 0 or below, which is returned as 0.
  return capacity <= 0 ? 0 : static_cast<int32_t>(std::floor(capacity));
}

bool TABSSmallRecordPage::isUsed(int32_t Slot) const {
  // Slot s is bit (s mod 8) of byte (s div 8): slot 10 is bit 2 of byte 1.
  return (LPage.PageData()[Slot / 8] >> (Slot % 8) & 1) != 0;
}

void TABSSmallRecordPage::setUsed(int32_t Slot, bool Used) {
  uint8_t& bits = LPage.PageData()[Slot / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (Slot % 8));
  bits = Used ? static_cast<uint8_t>(bits | mask) : static_cast<uint8_t>(bits & ~mask);
  // AddRecord and DeleteRecord get their dirty mark only through this call.
  LPage.SetIsDirty(true);
}

bool TABSSmallRecordPage::validSlot(const TABSPageItemID& RecordID) const {
  // A slot at or beyond M is rejected before the bitmap is read, so the read never passes the
  // bitmap.
  return RecordID.PageItemNo < FMaxRecordsOnPage && isUsed(RecordID.PageItemNo);
}

uint8_t* TABSSmallRecordPage::slotData(int32_t Slot) const {
  return LPage.PageData() + FRecordDataOffset + static_cast<size_t>(Slot) * FRecordBufferSize;
}

TABSPageItemID TABSSmallRecordPage::idOf(int32_t Slot) const {
  TABSPageItemID id;
  id.PageNo = LPage.PageNo();
  id.PageItemNo = static_cast<uint16_t>(Slot);
  return id;
}

void TABSSmallRecordPage::AddRecord(const uint8_t* DiskRecordBuffer, TABSPageItemID& RecordID) {
  // Takes the lowest free slot, so rows fill a page from slot 0 upwards.
  for (int32_t slot = 0; slot < FMaxRecordsOnPage; ++slot) {
    if (isUsed(slot)) continue;
    std::memcpy(slotData(slot), DiskRecordBuffer, static_cast<size_t>(FRecordBufferSize));
    setUsed(slot, true);
    RecordID = idOf(slot);
    return;
  }
  errors::Raise(errors::kRecordPageIsFull);
}

bool TABSSmallRecordPage::UpdateRecord(const uint8_t* DiskRecordBuffer,
                                       const TABSPageItemID& RecordID) {
  if (!validSlot(RecordID)) return false;
  std::memcpy(slotData(RecordID.PageItemNo), DiskRecordBuffer,
              static_cast<size_t>(FRecordBufferSize));
  // UpdateRecord leaves the bitmap alone, so it must mark the page dirty itself.
  LPage.SetIsDirty(true);
  return true;
}

bool TABSSmallRecordPage::DeleteRecord(const TABSPageItemID& RecordID) {
  if (!validSlot(RecordID)) return false;
  // Only the bit is cleared. Afterwards validSlot refuses the slot, so its stale bytes can no
  // longer be read through this view.
  setUsed(RecordID.PageItemNo, false);
  return true;
}

bool TABSSmallRecordPage::GetRecordBuffer(const TABSPageItemID& RecordID,
                                          uint8_t* DiskRecordBuffer) const {
  if (!validSlot(RecordID)) return false;
  std::memcpy(DiskRecordBuffer, slotData(RecordID.PageItemNo),
              static_cast<size_t>(FRecordBufferSize));
  return true;
}

TABSPageItemID TABSSmallRecordPage::GetFirstRecordID() const {
  for (int32_t slot = 0; slot < FMaxRecordsOnPage; ++slot)
    if (isUsed(slot)) return idOf(slot);
  // On this path no slot below M is set, so the count reported is 0.
  errors::Raise(errors::kNoFirstRecordOnPage, {LPage.PageNo(), RecordCount()});
}

TABSPageItemID TABSSmallRecordPage::GetLastRecordID() const {
  for (int32_t slot = FMaxRecordsOnPage - 1; slot >= 0; --slot)
    if (isUsed(slot)) return idOf(slot);
  errors::Raise(errors::kNoLastRecordOnPage);
}

bool TABSSmallRecordPage::GetNextRecordID(const TABSPageItemID& Current,
                                          TABSPageItemID& Next) const {
  // Current need not be occupied: the scan starts at the slot after it in any case.
  for (int32_t slot = Current.PageItemNo + 1; slot < FMaxRecordsOnPage; ++slot) {
    if (!isUsed(slot)) continue;
    Next = idOf(slot);
    return true;
  }
  return false;
}

bool TABSSmallRecordPage::GetPriorRecordID(const TABSPageItemID& Current,
                                           TABSPageItemID& Prior) const {
  // Clamping to M makes an identifier past capacity start from the last slot. Current slot 5
  // starts the scan at slot 4.
  const int32_t start = std::min<int32_t>(Current.PageItemNo, FMaxRecordsOnPage) - 1;
  for (int32_t slot = start; slot >= 0; --slot) {
    if (!isUsed(slot)) continue;
    Prior = idOf(slot);
    return true;
  }
  return false;
}

TABSPageItemID TABSSmallRecordPage::GetRecordID(int32_t RecNoOnPage) const {
  int32_t rank = 0;
  // A negative RecNoOnPage skips the loop and raises. With slots 1, 4 and 6 in use, RecNoOnPage 1
  // gives slot 4.
  for (int32_t slot = 0; slot < FMaxRecordsOnPage && RecNoOnPage >= 0; ++slot) {
    if (!isUsed(slot)) continue;
    if (rank == RecNoOnPage) return idOf(slot);
    ++rank;
  }
  errors::Raise(errors::kNoRecordWithRank);
}

// For an occupied slot this is the inverse of GetRecordID: with slots 1, 4 and 6 in use, slot 6
// gives 2. For a free slot it gives the rank the next occupied slot has.
int32_t TABSSmallRecordPage::GetRecNoOnPage(const TABSPageItemID& RecordID) const {
  int32_t below = 0;
  const int32_t end = std::min<int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage);
  for (int32_t slot = 0; slot < end; ++slot)
    if (isUsed(slot)) ++below;
  return below;
}

int32_t TABSSmallRecordPage::RecordCount() const {
  int32_t count = 0;
  const uint8_t* bits = LPage.PageData();
  for (int32_t byte = 0; byte < FRecordDataOffset; ++byte) {
    // Bits past slot M-1 in the last byte are never set by this view, but mask them anyway.
    const int32_t slotsHere = std::min(8, FMaxRecordsOnPage - byte * 8);
    // slotsHere is at most 8, which gives 0xFF. With M = 10, byte 1 holds 2 slots, so its mask is
    // 3.
    const unsigned mask = (1u << slotsHere) - 1u;
    count += std::popcount(static_cast<unsigned>(bits[byte]) & mask);
  }
  return count;
}

}  // namespace zev
