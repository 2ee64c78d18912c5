/*
 * Stores the BLOB field values of a disk table and caches them per record buffer. A BLOB field's
 * slot in a record buffer holds a TABSPageItemID naming the stored value, followed by a 32-bit
 * reference to a cache in FBlobCacheList, 0 meaning none. ReadBlob loads a value into a cache;
 * CopyBlobFromStreamToRecordBuffer and SetDirectBlobInfoFromRecordBuffer replace a cache's bytes
 * and mark it Modified; WriteBlob then frees the old stored value, stores the new one and detaches
 * the cache. A value goes onto a shared small-blob page, tracked by FBlobPageIndex, or onto a
 * chain of whole pages followed by a list of those pages. Destroy raises while any cache is still
 * attached.
 */
#include "engine/managers/ZEVBlobManager.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVRaise.h"
#include "engine/managers/ZEVDiskRecordManager.h"
#include "engine/managers/ZEVLocalBLOBStream.h"
#include "engine/pages/ZEVBlobErrors.h"
#include "engine/pages/ZEVSmallBlobPage.h"

namespace zev {

namespace {

// The cache reference sits in the slot right after the stored identifier.
constexpr size_t kCacheReferenceOffset = TABSPageItemID::Size;

// PageNo 0 and -1 both mean that the slot names no stored value.
bool namesValue(const TABSPageItemID& BlobID) { return BlobID.PageNo != 0 && BlobID.PageNo != -1; }

// The identifier left in a slot after its value is freed or when a new value is empty.
TABSPageItemID noValue() {
  TABSPageItemID id;
  id.PageNo = -1;
  id.PageItemNo = kLargeBlobItemNo;
  return id;
}

}  // namespace

TABSDiskBlobManager::TABSDiskBlobManager(TABSPageManager& PageManager,
                                         TABSBaseFieldManager& FieldManager,
                                         TABSDiskRecordManager& RecordManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(std::make_unique<TABSBTreeBlobPageIndex>(PageManager, -1)) {}

TABSDiskBlobManager::~TABSDiskBlobManager() = default;

void TABSDiskBlobManager::Destroy() {
  // Every cache must have been detached from its record buffer before this call.
  if (!FBlobCacheList.empty()) errors::Raise(errors::kBlobCacheNotReleased);
}

void TABSDiskBlobManager::CreateBlobPageIndex() {
  // Builds a new tree for the page index and opens it at the root page that CreateIndex returns.
  FBlobPageIndex->OpenIndex(FBlobPageIndex->CreateIndex(kSystemSessionID));
}

void TABSDiskBlobManager::LoadMetadata(TABSStream& Stream) {
  uint8_t bytes[4];
  Stream.ReadBuffer(bytes, 4);
  // The metadata is just the page index's root page number, 4 bytes little-endian, as SaveMetadata
  // writes it.
  FBlobPageIndex->OpenIndex(GetInt32LE(bytes));
}

void TABSDiskBlobManager::SaveMetadata(TABSStream& Stream) const {
  uint8_t bytes[4];
  PutInt32LE(bytes, FBlobPageIndex->RootPageNo());
  Stream.WriteBuffer(bytes, 4);
}

// --- Slots and caches ---------------------------------------------------------------------------

const TABSFieldDef& TABSDiskBlobManager::blobField(int32_t FieldNo) const {
  // FieldNo is the 0-based position in the field definitions; FMemoryOffset locates the field's
  // slot in a memory record buffer.
  return *LFieldManager.FieldDefs().Items(FieldNo);
}

uint8_t* TABSDiskBlobManager::slotOf(uint8_t* RecordBuffer, int32_t FieldNo) const {
  return RecordBuffer + blobField(FieldNo).FMemoryOffset;
}

const uint8_t* TABSDiskBlobManager::slotOf(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  return RecordBuffer + blobField(FieldNo).FMemoryOffset;
}

TABSPageItemID TABSDiskBlobManager::GetBlobID(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  TABSPageItemID id;
  id.Load(slotOf(RecordBuffer, FieldNo));
  return id;
}

void TABSDiskBlobManager::SetBlobID(uint8_t* RecordBuffer, int32_t FieldNo,
                                    const TABSPageItemID& BlobID) const {
  BlobID.Store(slotOf(RecordBuffer, FieldNo));
}

void TABSDiskBlobManager::setCacheReference(uint8_t* RecordBuffer, int32_t FieldNo,
                                            uint32_t Reference) const {
  PutUInt32LE(slotOf(RecordBuffer, FieldNo) + kCacheReferenceOffset, Reference);
}

TABSDiskBLOBCache* TABSDiskBlobManager::AttachedCache(const uint8_t* RecordBuffer,
                                                      int32_t FieldNo) const {
  if (!RecordBuffer) return nullptr;
  const uint32_t reference = GetUInt32LE(slotOf(RecordBuffer, FieldNo) + kCacheReferenceOffset);
  if (reference == 0) return nullptr;
  const auto found = FBlobCacheList.find(reference);
  return found == FBlobCacheList.end() ? nullptr : found->second.get();
}

TABSDiskBLOBCache& TABSDiskBlobManager::attachCache(uint8_t* RecordBuffer, int32_t FieldNo) {
  // References are never handed out twice, so a stale copy of a slot cannot name a new cache.
  uint32_t reference = FNextCacheReference++;
  // After wrapping around, 0 is skipped because it marks a slot without a cache.
  if (FNextCacheReference == 0) FNextCacheReference = 1;
  auto cache = std::make_unique<TABSDiskBLOBCache>();
  TABSDiskBLOBCache& attached = *cache;
  FBlobCacheList.emplace(reference, std::move(cache));
  setCacheReference(RecordBuffer, FieldNo, reference);
  return attached;
}

void TABSDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                  bool ForceClear) {
  if (!RecordBuffer) return;
  const uint32_t reference = GetUInt32LE(slotOf(RecordBuffer, FieldNo) + kCacheReferenceOffset);
  const auto found = FBlobCacheList.find(reference);
  // A zero reference, or one that no longer names a cache, leaves the buffer untouched.
  if (reference == 0 || found == FBlobCacheList.end()) return;
  // A modified cache holds bytes not yet stored; it survives unless ForceClear discards them.
  if (found->second->Modified && !ForceClear) return;
  FBlobCacheList.erase(found);
  // The slot is zeroed so that AttachedCache finds nothing for it afterwards.
  setCacheReference(RecordBuffer, FieldNo, 0);
}

void TABSDiskBlobManager::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  // Detaches only unmodified caches; ClearModifiedBLOBFieldsInRecordBuffer below also discards
  // unsaved edits.
  const TABSFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBLOBFieldType(fields.Items(i)->FBaseFieldType))
      ClearBlobInRecordBuffer(RecordBuffer, i, false);
}

void TABSDiskBlobManager::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  const TABSFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBLOBFieldType(fields.Items(i)->FBaseFieldType))
      ClearBlobInRecordBuffer(RecordBuffer, i, true);
}

// --- Row operations -------------------------------------------------------------------------------

void TABSDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  // An attached cache already is the buffer's current value, possibly with unsaved edits, so it is
  // not reloaded.
  if (AttachedCache(RecordBuffer, FieldNo)) return;
  const TABSPageItemID id = GetBlobID(RecordBuffer, FieldNo);
  // No stored value: no cache is attached, so callers that need one see nullptr.
  if (!namesValue(id)) return;
  // The value is read into a separate cache first, so a failed read leaves nothing attached to the
  // slot.
  auto loaded = std::make_unique<TABSDiskBLOBCache>();
  readValue(SessionID, id, *loaded);
  TABSDiskBLOBCache& cache = attachCache(RecordBuffer, FieldNo);
  cache = std::move(*loaded);
  cache.Modified = false;
}

void TABSDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  TABSDiskBLOBCache* cache = AttachedCache(RecordBuffer, FieldNo);
  // Only a cache with unsaved bytes is written; anything else leaves the stored value as it is.
  if (!cache || !cache->Modified) return;
  TABSPageItemID id = GetBlobID(RecordBuffer, FieldNo);
  if (namesValue(id)) {
    // The old value is freed before the new one is stored, and the identifier is reset so an empty
    // value ends with noValue.
    freeValue(SessionID, id);
    id = noValue();
  }
  // A value with UncompressedSize 0 is not stored at all; the slot then names no value.
  if (cache->UncompressedSize > 0) id = storeValue(SessionID, *cache);
  SetBlobID(RecordBuffer, FieldNo, id);
  cache->Modified = false;
  // With Modified cleared, the non-forcing clear detaches and frees the cache; the next read loads
  // from disk.
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TABSDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  const TABSFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBLOBFieldType(fields.Items(i)->FBaseFieldType)) WriteBlob(SessionID, RecordBuffer, i);
}

// Frees stored values of BLOB fields that the edit set to NULL: null in RecordBuffer, not null in
// EditRecordBuffer, the row as before the edit.
void TABSDiskBlobManager::ReleaseNulledBlobs(int32_t SessionID, uint8_t* RecordBuffer,
                                             const uint8_t* EditRecordBuffer) {
  if (!EditRecordBuffer) return;
  const TABSFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!IsBLOBFieldType(fields.Items(i)->FBaseFieldType) || !IsFieldNull(RecordBuffer, i) ||
        IsFieldNull(EditRecordBuffer, i))
      continue;
    const TABSDiskBLOBCache* cache = AttachedCache(RecordBuffer, i);
    // A modified cache will be written by WriteBlob, which frees the old value itself.
    if (cache && cache->Modified) continue;
    const TABSPageItemID id = GetBlobID(RecordBuffer, i);
    const TABSPageItemID before = GetBlobID(EditRecordBuffer, i);
    // The slot must still name the value from before the edit; a value already replaced is left
    // alone.
    if (!namesValue(id) || id.PageNo != before.PageNo || id.PageItemNo != before.PageItemNo)
      continue;
    freeValue(SessionID, id);
    SetBlobID(RecordBuffer, i, noValue());
  }
}

void TABSDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  // A NULL field's identifier is not read.
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  const TABSPageItemID id = GetBlobID(RecordBuffer, FieldNo);
  if (namesValue(id)) freeValue(SessionID, id);
  // The cache stays attached but is marked unmodified, so a later WriteBlob does not store the
  // deleted value again.
  if (TABSDiskBLOBCache* cache = AttachedCache(RecordBuffer, FieldNo)) cache->Modified = false;
}

void TABSDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  const TABSFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBLOBFieldType(fields.Items(i)->FBaseFieldType)) DeleteBlob(SessionID, RecordBuffer, i);
}

template <class F>
void TABSDiskBlobManager::forEachRow(int32_t SessionID, F&& Visit) {
  // One buffer is reused, so Visit sees each row only until the next one is read; rows come in
  // physical order (IndexID -1).
  std::vector<uint8_t> row(static_cast<size_t>(LFieldManager.FieldDefs().GetMemoryRecordBufferSize()));
  TABSNavigationInfo navigation;
  navigation.GetRecordMode = grmNext;
  navigation.IndexID = -1;
  navigation.FirstPosition = true;
  navigation.RecordBuffer = row.data();
  for (;;) {
    LRecordManager.GetRecordBuffer(SessionID, navigation);
    // The walk stops at the first result other than grrOK.
    if (navigation.GetRecordResult != grrOK) return;
    Visit(row.data());
    // Only the first call starts from the beginning; later calls step from the current row.
    navigation.FirstPosition = navigation.LastPosition = false;
  }
}

void TABSDiskBlobManager::Empty(int32_t SessionID) {
  // A table without BLOB fields has no stored values and no page index to touch.
  if (!LFieldManager.BlobFieldsPresent()) return;
  forEachRow(SessionID, [&](uint8_t* Row) { DeleteBlobs(SessionID, Row); });
  // The page index is emptied only when its tree exists (root page 0 or more).
  if (FBlobPageIndex->RootPageNo() >= 0) FBlobPageIndex->EmptyIndex(SessionID);
}

void TABSDiskBlobManager::Delete(int32_t SessionID) {
  if (!LFieldManager.BlobFieldsPresent()) return;
  Empty(SessionID);
  if (FBlobPageIndex->RootPageNo() >= 0) FBlobPageIndex->DropIndex(SessionID);
  // Reopened at -1 so the index has no tree until CreateBlobPageIndex or LoadMetadata.
  FBlobPageIndex->OpenIndex(-1);
}

// --- Streams and direct access --------------------------------------------------------------------

void TABSDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID,
                                                           uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TABSBLOBDescriptor& BLOBDescriptor,
                                                           TABSStream& Stream) {
  // A NULL field reports zero blocks and size and writes nothing to Stream.
  if (IsFieldNull(RecordBuffer, FieldNo)) {
    BLOBDescriptor.NumBlocks = 0;
    BLOBDescriptor.UncompressedSize = 0;
    return;
  }
  if (!AttachedCache(RecordBuffer, FieldNo)) ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TABSDiskBLOBCache* cache = AttachedCache(RecordBuffer, FieldNo);
  // Raised when the field is not NULL but its slot names no stored value, since ReadBlob attaches
  // nothing then.
  if (!cache) errors::Raise(errors::kCannotReadBlobForStream);
  // Writes the bytes as kept in the cache; NumBlocks and UncompressedSize describe them to the
  // reader.
  if (!cache->BlobData.empty())
    Stream.WriteBuffer(cache->BlobData.data(), static_cast<int64_t>(cache->BlobData.size()));
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
}

void TABSDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TABSLocalBLOBStream& Stream) {
  // An unmodified stream leaves the buffer and its cache as they are.
  if (!Stream.GetModified()) return;
  // Forced, so even unsaved edits of the old cache are dropped before the new one is attached.
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
  const TABSBLOBDescriptor& descriptor = Stream.CompressedStream().BLOBDescriptor();
  std::vector<uint8_t> stored;
  TABSTemporaryStream& bytes = Stream.TemporaryStream();
  // The whole temporary stream is copied from its start, whatever its current position.
  const int64_t size = bytes.GetSize();
  if (size > 0) {
    stored.resize(static_cast<size_t>(size));
    bytes.SetPosition(0);
    bytes.ReadBuffer(stored.data(), size);
  }
  TABSDiskBLOBCache& cache = attachCache(RecordBuffer, FieldNo);
  cache.NumBlocks = static_cast<int32_t>(descriptor.NumBlocks);
  cache.UncompressedSize = descriptor.UncompressedSize;
  cache.BlobData = std::move(stored);
  cache.Modified = true;
  // The field is NULL exactly when the stream is empty.
  SetFieldNull(RecordBuffer, FieldNo, Stream.GetSize() == 0);
}

void TABSDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
    TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t*& pBlobData) {
  // Outputs are reset first, so a NULL field returns zero sizes and a null pointer.
  BLOBDescriptor = TABSPartialTemporaryBLOBDescriptor();
  pBlobData = nullptr;
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  if (!AttachedCache(RecordBuffer, FieldNo)) ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TABSDiskBLOBCache* cache = AttachedCache(RecordBuffer, FieldNo);
  if (!cache) errors::Raise(errors::kCannotReadBlobDirect);
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  BLOBDescriptor.CompressedSize = static_cast<int64_t>(cache->BlobData.size());
  // The pointer is into the attached cache and stays valid only while that cache is attached and
  // unchanged.
  pBlobData = cache->BlobData.empty() ? nullptr : cache->BlobData.data();
}

void TABSDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    int32_t, uint8_t* RecordBuffer, int32_t FieldNo,
    const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t* pBlobData) {
  // The bytes may belong to a cache of this manager (a copy within one table): take them first.
  std::vector<uint8_t> stored;
  if (BLOBDescriptor.CompressedSize > 0 && pBlobData)
    stored.assign(pBlobData, pBlobData + BLOBDescriptor.CompressedSize);
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
  TABSDiskBLOBCache& cache = attachCache(RecordBuffer, FieldNo);
  cache.NumBlocks = BLOBDescriptor.NumBlocks;
  cache.UncompressedSize = BLOBDescriptor.UncompressedSize;
  cache.BlobData = std::move(stored);
  cache.Modified = true;
  // A value with CompressedSize 0 leaves the field NULL; pBlobData is then ignored.
  SetFieldNull(RecordBuffer, FieldNo, BLOBDescriptor.CompressedSize == 0);
}

// --- Stored forms -----------------------------------------------------------------------------------

TABSPageItemID TABSDiskBlobManager::storeValue(int32_t SessionID, const TABSDiskBLOBCache& Cache) {
  // The size of the stored bytes, compared with the page data size through IsSmallBlob, chooses
  // the form.
  return IsSmallBlob(static_cast<int64_t>(Cache.BlobData.size()), LPageManager.PageDataSize())
             ? storeSmall(SessionID, Cache)
             : storeLarge(SessionID, Cache);
}

TABSPageItemID TABSDiskBlobManager::storeSmall(int32_t SessionID, const TABSDiskBLOBCache& Cache) {
  // The space taken on a small-blob page includes the item header.
  const int32_t blobSize =
      static_cast<int32_t>(TABSBlobItemHeader::Size + Cache.BlobData.size());
  const int32_t dataSize = LPageManager.PageDataSize();
  int32_t pageNo = -1;
  TABSPinnedPage page;
  // The page index proposes a page with room; otherwise the value starts a new page.
  if (FBlobPageIndex->FindPageForNewBlob(SessionID, blobSize, pageNo))
    page = TABSPinnedPage(LPageManager.GetPage(SessionID, pageNo, ptTableBlob));
  else
    page = TABSPinnedPage(LPageManager.AddPage(SessionID, ptTableBlob));
  TABSSmallBlobPage view(page.Get());
  const int32_t endOffset = view.EndOffset();
  // Raised with the page's count, end offset, the needed size, the page size and the index's view
  // of the used space, so the two can be compared.
  if (endOffset + blobSize > dataSize)
    errors::Raise(errors::kBlobPageFull,
                  {static_cast<int32_t>(view.BlobCount()), endOffset, blobSize, dataSize,
                   FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, view.PageNo())});
  TABSPageItemID id;
  view.AddBlob(Cache, id);
  page.Release();
  // The page index learns of the blobSize bytes now used on the page, after the pin is released.
  FBlobPageIndex->AddBlob(SessionID, blobSize, id.PageNo);
  return id;
}

// Layout: the first page holds the header, the page list locator at OffsetInFirstPage and data
// from kLargeBlobFirstDataOffset; later pages hold data from offset 0; then follows the list of
// all data page numbers, 4 bytes little-endian each, right after the last data byte.
TABSPageItemID TABSDiskBlobManager::storeLarge(int32_t SessionID, const TABSDiskBLOBCache& Cache) {
  const int32_t dataSize = LPageManager.PageDataSize();
  const int64_t storedSize = static_cast<int64_t>(Cache.BlobData.size());
  TABSPinnedPage first(LPageManager.AddPage(SessionID, ptTableBlob));
  TABSBlobItemHeader header;
  header.ItemID = kLargeBlobItemNo;  // not read back; written as the identifier's item number
  header.NumBlocks = Cache.NumBlocks;
  header.StoredSize = storedSize;
  header.UncompressedSize = Cache.UncompressedSize;
  header.Store(first->PageData());
  first->SetIsDirty(true);

  // The data, page after page.
  std::vector<int32_t> pages{first->PageNo()};
  TABSPinnedPage current;
  TABSPage* page = first.Get();
  int32_t offset = kLargeBlobFirstDataOffset;
  int64_t done = 0;
  for (;;) {
    // Example with page data size 100, first data offset 20 and 250 stored bytes: 80 bytes on the
    // first page, 100 on the second, 70 on the third, leaving offset 70.
    const int64_t count = std::min<int64_t>(storedSize - done, dataSize - offset);
    std::memcpy(page->PageData() + offset, Cache.BlobData.data() + done, static_cast<size_t>(count));
    done += count;
    offset += static_cast<int32_t>(count);
    if (done == storedSize) break;
    current = TABSPinnedPage(LPageManager.AddPage(SessionID, ptTableBlob));
    page = current.Get();
    page->SetIsDirty(true);
    pages.push_back(page->PageNo());
    offset = 0;
  }

  // The page list, after the data or on a page of its own.
  if (offset == dataSize) {
    current = TABSPinnedPage(LPageManager.AddPage(SessionID, ptTableBlob));
    page = current.Get();
    page->SetIsDirty(true);
    offset = 0;
  }
  TABSBlobPageListLocator locator;
  locator.PageNo = page->PageNo();
  locator.Offset = static_cast<uint16_t>(offset);
  locator.PageCount = static_cast<int32_t>(pages.size());
  for (const int32_t entry : pages) {
    // Continuing the example, three entries take 12 bytes from offset 70, which fits; an entry
    // that would pass the page end goes to a new page chained by SetNextPageNo.
    if (offset + 4 > dataSize) {
      TABSPinnedPage next(LPageManager.AddPage(SessionID, ptTableBlob));
      page->SetNextPageNo(next->PageNo());
      page->SetIsDirty(true);
      current = std::move(next);
      page = current.Get();
      page->SetIsDirty(true);
      offset = 0;
    }
    PutInt32LE(page->PageData() + offset, entry);
    offset += 4;
  }
  // The locator is written into the still pinned first page only once the list's start and length
  // are known.
  locator.Store(first->PageData() + TABSBlobPageListLocator::OffsetInFirstPage);
  TABSPageItemID id;
  id.PageNo = first->PageNo();
  id.PageItemNo = kLargeBlobItemNo;
  return id;
}

// Returns the header, the data page numbers in order and the pages that hold the list, which may
// include the last data page; malformed layouts raise kInvalidBlobFieldSize.
void TABSDiskBlobManager::readLargeLayout(int32_t SessionID, int32_t FirstPageNo,
                                          TABSBlobItemHeader& Header,
                                          std::vector<int32_t>& DataPages,
                                          std::vector<int32_t>& ListPages) {
  const int32_t dataSize = LPageManager.PageDataSize();
  TABSBlobPageListLocator locator;
  {
    TABSPinnedPage first(LPageManager.GetPage(SessionID, FirstPageNo, ptTableBlob));
    Header.Load(first->PageData());
    locator.Load(first->PageData() + TABSBlobPageListLocator::OffsetInFirstPage);
  }
  // The locator's page count must equal what LargeBlobPageCount derives from StoredSize, and a
  // large value spans at least two pages.
  if (Header.StoredSize < 0 || locator.PageCount < 2 || locator.Offset > dataSize ||
      locator.PageCount != LargeBlobPageCount(Header.StoredSize, dataSize))
    errors::Raise(errors::kInvalidBlobFieldSize);
  DataPages.clear();
  ListPages.clear();
  int32_t pageNo = locator.PageNo;
  int32_t offset = locator.Offset;
  while (static_cast<int32_t>(DataPages.size()) < locator.PageCount) {
    // A list that comes back to a page it already used is damaged.
    if (pageNo <= 0 || std::find(ListPages.begin(), ListPages.end(), pageNo) != ListPages.end())
      errors::Raise(errors::kInvalidBlobFieldSize);
    ListPages.push_back(pageNo);
    TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, ptTableBlob));
    // Entries per list page follow the same rule as storeLarge, so both sides split the list at
    // the same points.
    const int32_t fit = (dataSize - offset) / 4;
    const int32_t take =
        std::min<int32_t>(fit, locator.PageCount - static_cast<int32_t>(DataPages.size()));
    for (int32_t i = 0; i < take; ++i) DataPages.push_back(GetInt32LE(page->PageData() + offset + 4 * i));
    pageNo = page->GetNextPageNo();
    offset = 0;
  }
  // The first listed data page must be the page the identifier names.
  if (DataPages.front() != FirstPageNo) errors::Raise(errors::kInvalidBlobFieldSize);
}

void TABSDiskBlobManager::readLarge(int32_t SessionID, int32_t FirstPageNo,
                                    TABSDiskBLOBCache& Cache) {
  const int32_t dataSize = LPageManager.PageDataSize();
  TABSBlobItemHeader header;
  std::vector<int32_t> dataPages, listPages;
  readLargeLayout(SessionID, FirstPageNo, header, dataPages, listPages);
  std::vector<uint8_t> stored(static_cast<size_t>(header.StoredSize));
  int64_t done = 0;
  for (size_t i = 0; i < dataPages.size() && done < header.StoredSize; ++i) {
    // Only the first data page starts after the header and locator.
    const int32_t offset = i == 0 ? kLargeBlobFirstDataOffset : 0;
    TABSPinnedPage page(LPageManager.GetPage(SessionID, dataPages[i], ptTableBlob));
    const int64_t count = std::min<int64_t>(header.StoredSize - done, dataSize - offset);
    std::memcpy(stored.data() + done, page->PageData() + offset, static_cast<size_t>(count));
    done += count;
  }
  Cache.NumBlocks = header.NumBlocks;
  Cache.UncompressedSize = header.UncompressedSize;
  Cache.BlobData = std::move(stored);
  Cache.Modified = false;
}

bool TABSDiskBlobManager::readSmall(int32_t SessionID, const TABSPageItemID& BlobID,
                                    TABSDiskBLOBCache& Cache) {
  TABSPinnedPage page(LPageManager.GetPage(SessionID, BlobID.PageNo, ptTableBlob));
  // The result of ReadBlob is returned; readValue ignores it.
  return TABSSmallBlobPage(page.Get()).ReadBlob(Cache, BlobID.PageItemNo);
}

bool TABSDiskBlobManager::plausiblyLarge(int32_t SessionID, int32_t FirstPageNo) {
  try {
    TABSBlobItemHeader header;
    std::vector<int32_t> dataPages, listPages;
    readLargeLayout(SessionID, FirstPageNo, header, dataPages, listPages);
    const int64_t dataSize = LPageManager.PageDataSize();
    const int64_t count = static_cast<int64_t>(dataPages.size());
    // Example with page data size 100 and 3 data pages: StoredSize must be above 100 and below
    // 300; any exception counts as not large.
    return (count - 2) * dataSize < header.StoredSize && header.StoredSize < count * dataSize;
  } catch (const Exception&) {
    return false;
  }
}

void TABSDiskBlobManager::readValue(int32_t SessionID, const TABSPageItemID& BlobID,
                                    TABSDiskBLOBCache& Cache) {
  // kLargeBlobItemNo means large, any item number other than kAmbiguousBlobItemNo means small; an
  // ambiguous one tries the more plausible form first and the other one if that throws.
  if (BlobID.PageItemNo == kLargeBlobItemNo) {
    readLarge(SessionID, BlobID.PageNo, Cache);
  } else if (BlobID.PageItemNo != kAmbiguousBlobItemNo) {
    readSmall(SessionID, BlobID, Cache);
  } else if (plausiblyLarge(SessionID, BlobID.PageNo)) {
    try {
      readLarge(SessionID, BlobID.PageNo, Cache);
    } catch (const Exception&) {
      readSmall(SessionID, BlobID, Cache);
    }
  } else {
    try {
      readSmall(SessionID, BlobID, Cache);
    } catch (const Exception&) {
      readLarge(SessionID, BlobID.PageNo, Cache);
    }
  }
}

void TABSDiskBlobManager::freeSmall(int32_t SessionID, const TABSPageItemID& BlobID) {
  int32_t blobSize = 0;
  bool emptied = false;
  {
    TABSPinnedPage page(LPageManager.GetPage(SessionID, BlobID.PageNo, ptTableBlob));
    TABSSmallBlobPage view(page.Get());
    // DeleteBlob reports the bytes the item took, which the page index must give back.
    view.DeleteBlob(BlobID.PageItemNo, blobSize);
    emptied = view.BlobCount() == 0;
  }
  // A small-blob page is removed once its last blob is gone, after the pin above has ended.
  if (emptied) LPageManager.RemovePage(SessionID, BlobID.PageNo);
  FBlobPageIndex->DeleteBlob(SessionID, blobSize, BlobID.PageNo);
}

void TABSDiskBlobManager::freeLarge(int32_t SessionID, int32_t FirstPageNo) {
  TABSBlobItemHeader header;
  std::vector<int32_t> dataPages, listPages;
  readLargeLayout(SessionID, FirstPageNo, header, dataPages, listPages);
  for (const int32_t pageNo : dataPages) LPageManager.RemovePage(SessionID, pageNo);
  for (size_t i = 0; i < listPages.size(); ++i)
    if (!(i == 0 && listPages[0] == dataPages.back()))
      LPageManager.RemovePage(SessionID, listPages[i]);
}

void TABSDiskBlobManager::freeValue(int32_t SessionID, const TABSPageItemID& BlobID) {
  // Same choice of form as readValue.
  if (BlobID.PageItemNo == kLargeBlobItemNo) {
    freeLarge(SessionID, BlobID.PageNo);
  } else if (BlobID.PageItemNo != kAmbiguousBlobItemNo) {
    freeSmall(SessionID, BlobID);
  } else if (plausiblyLarge(SessionID, BlobID.PageNo)) {
    try {
      freeLarge(SessionID, BlobID.PageNo);
    } catch (const Exception&) {
      freeSmall(SessionID, BlobID);
    }
  } else {
    try {
      freeSmall(SessionID, BlobID);
    } catch (const Exception&) {
      freeLarge(SessionID, BlobID.PageNo);
    }
  }
}

// --- Checks -------------------------------------------------------------------------------------------

void TABSDiskBlobManager::CollectValuePages(int32_t SessionID, const TABSPageItemID& BlobID,
                                            std::vector<int32_t>& Pages) {
  // Appends every page the value occupies: a small value's one shared page, or a large value's
  // data and list pages.
  if (!namesValue(BlobID)) return;
  const bool large = BlobID.PageItemNo == kLargeBlobItemNo ||
                     (BlobID.PageItemNo == kAmbiguousBlobItemNo && plausiblyLarge(SessionID, BlobID.PageNo));
  if (!large) {
    Pages.push_back(BlobID.PageNo);
    return;
  }
  TABSBlobItemHeader header;
  std::vector<int32_t> dataPages, listPages;
  readLargeLayout(SessionID, BlobID.PageNo, header, dataPages, listPages);
  Pages.insert(Pages.end(), dataPages.begin(), dataPages.end());
  Pages.insert(Pages.end(), listPages.begin(), listPages.end());
}

std::vector<int32_t> TABSDiskBlobManager::CollectTablePages(int32_t SessionID) {
  std::vector<int32_t> pages;
  if (!LFieldManager.BlobFieldsPresent()) return pages;
  const TABSFieldDefs& fields = LFieldManager.FieldDefs();
  forEachRow(SessionID, [&](uint8_t* Row) {
    for (int32_t i = 0; i < fields.Count(); ++i)
      if (IsBLOBFieldType(fields.Items(i)->FBaseFieldType) && !IsFieldNull(Row, i))
        CollectValuePages(SessionID, GetBlobID(Row, i), pages);
  });
  // Small values share pages and a list page can also be a data page, so the result is sorted and
  // duplicates removed.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

}  // namespace zev
