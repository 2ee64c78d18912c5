/*
 * Builds the two B-tree index kinds over one shared TABSBTree engine. The record index turns each
 * row buffer into a short key through its TABSRecordKeyRef and pairs it with the row identifier,
 * serialised as a fixed-size reference. Row inserts, deletes and updates thus become leaf entry
 * inserts and deletes matched by key and row together. Searches narrow the key description for a
 * single call through TCompareScope. The page index keys a 4-byte little-endian page number to a
 * 2-byte little-endian count, and replaces a count by deleting and reinserting the entry.
 */
#include "engine/pages/ABSBTreeIndex.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pages/ABSBTreeErrors.h"

namespace zev {

namespace {

using TReference = std::array<uint8_t, TABSPageItemID::Size>;

// Serialises a row identifier into the byte form the tree stores as an entry's reference, so
// lookups can match an entry by key and row together.
TReference referenceOf(const TABSPageItemID& RecordID) {
  TReference reference{};
  RecordID.Store(reference.data());
  return reference;
}

// Characters of a string value held in a slot of Size bytes.
int32_t stringLength(TABSBaseFieldType Type, const uint8_t* Value, int32_t Size) {
  // UTF-16 values count 2-byte units until a unit is all zero or the slot ends. With Size 5, at
  // most 2 units are read, since a third would need byte 5. Other strings end at their first zero
  // byte, or at Size when there is none.
  if (IsWideStringFieldType(Type)) {
    int32_t units = 0;
    while (units * 2 + 1 < Size && (Value[units * 2] | Value[units * 2 + 1]) != 0) ++units;
    return units;
  }
  const void* end = std::memchr(Value, 0, static_cast<size_t>(Size));
  return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - Value) : Size;
}

// Narrows the comparisons of a key description for one search and restores them after.
class TCompareScope {
 public:
  TCompareScope(TABSRecordKeyRef& KeyRef, int32_t KeyFieldCount, bool PartialCompare,
                const uint8_t* KeyRecordBuffer)
      : LKeyRef(KeyRef),
        FSavedCount(KeyRef.CompareFieldCount()),
        FSavedLengths(KeyRef.FCompareLengths) {
    // Only the first KeyFieldCount parts take part in comparisons; a negative count means all of
    // them.
    KeyRef.SetCompareFieldCount(KeyFieldCount);
    if (!PartialCompare) return;
    for (size_t i = 0; i < KeyRef.Parts.size(); ++i) {
      const TABSKeyPart& part = KeyRef.Parts[i];
      // A non-NULL string key value limits its part's comparison to its own length, so only as
      // many characters as the key has are compared. NULL strings and other types keep their saved
      // length.
      if (IsStringFieldType(part.DataType) && !IsFieldNull(KeyRecordBuffer, part.FieldNo))
        KeyRef.FCompareLengths[i] = stringLength(
            part.DataType, KeyRecordBuffer + part.OffsetInRecordBuffer, part.FullValueSize());
    }
  }
  // Restores the count and lengths even when the search raises, so a failed search does not leave
  // later comparisons narrowed.
  ~TCompareScope() {
    LKeyRef.SetCompareFieldCount(FSavedCount);
    LKeyRef.FCompareLengths = FSavedLengths;
  }
  TCompareScope(const TCompareScope&) = delete;
  TCompareScope& operator=(const TCompareScope&) = delete;

 private:
  TABSRecordKeyRef& LKeyRef;
  int32_t FSavedCount;
  std::vector<int32_t> FSavedLengths;
};

}  // namespace

// --- TABSBTreeRecordIndex ------------------------------------------------------------------

TABSBTreeRecordIndex::TABSBTreeRecordIndex(TABSIndexDef& IndexDef, TABSPageManager& PageManager,
                                           const TABSFieldDefs& FieldDefs,
                                           TABSRecordReader* RecordReader)
    : LIndexDef(IndexDef),
      LPageManager(PageManager),
      LFieldDefs(FieldDefs),
      FKeyRef(std::make_unique<TABSRecordKeyRef>(RecordReader)) {
  FKeyRef->Assign(LIndexDef, &LFieldDefs);
  FTree = std::make_unique<TABSBTree>(LPageManager, *FKeyRef, LIndexDef.FRootPageNo);
}

void TABSBTreeRecordIndex::CreateIndex(int32_t SessionID) {
  // The new root's page number is written into the shared definition, where OpenIndex reads it.
  LIndexDef.FRootPageNo = FTree->CreateRoot(SessionID);
}

void TABSBTreeRecordIndex::OpenIndex() {
  if (LIndexDef.FRootPageNo < 0) errors::Raise(errors::kRecordIndexWithoutRoot);
  FTree->SetRootPageNo(LIndexDef.FRootPageNo);
}

void TABSBTreeRecordIndex::DropIndex(int32_t SessionID) {
  // Passing false frees the root as well. EmptyIndex passes true and keeps the root, so that index
  // stays usable.
  FTree->FreeAllPages(SessionID, false);
  LIndexDef.FRootPageNo = -1;
}

void TABSBTreeRecordIndex::EmptyIndex(int32_t SessionID) { FTree->FreeAllPages(SessionID, true); }

TABSBTreeRecordIndex::TKeyBytes::TKeyBytes(size_t Size) : FSize(Size) {
  // Keys up to kInline bytes live in the object, and only their first Size bytes are zeroed.
  // Larger keys get a zero-filled vector.
  if (Size > kInline) FHeap.resize(Size);
  else std::memset(FInline.data(), 0, Size);
}

TABSBTreeRecordIndex::TKeyBytes TABSBTreeRecordIndex::shortKeyOf(const uint8_t* RecordBuffer) {
  TKeyBytes key(static_cast<size_t>(FKeyRef->ShortKeySize()));
  // Building a short key also records RecordBuffer in the key description. compareRows uses that
  // buffer as the first row when it is given no reference.
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
  return key;
}

TABSBTreeRecordIndex::TKeyBytes TABSBTreeRecordIndex::fullKeyOf(
    const uint8_t* RecordBuffer) const {
  TKeyBytes key(static_cast<size_t>(FKeyRef->FullKeySize()));
  FKeyRef->MakeFullKeyFromRecordBuffer(RecordBuffer, key.data());
  return key;
}

void TABSBTreeRecordIndex::InsertRecord(const TABSIndexRowOperation& Row) {
  const TKeyBytes key = shortKeyOf(Row.CurrentRecordBuffer);
  FTree->InsertLeafEntry(Row.SessionID, key.data(), referenceOf(Row.CurrentRecordID).data());
}

void TABSBTreeRecordIndex::DeleteRecord(const TABSIndexRowOperation& Row) {
  const TKeyBytes key = shortKeyOf(Row.CurrentRecordBuffer);
  // The entry is matched by both key and row identifier, so among equal keys only this row's entry
  // is removed.
  if (!FTree->DeleteLeafEntry(Row.SessionID, key.data(), referenceOf(Row.CurrentRecordID).data()))
    errors::Raise(errors::kCannotDeleteIndexEntry);
}

bool TABSBTreeRecordIndex::FullKeysEqual(const uint8_t* RecordBuffer1,
                                         const uint8_t* RecordBuffer2) {
  const TKeyBytes key1 = fullKeyOf(RecordBuffer1), key2 = fullKeyOf(RecordBuffer2);
  return FKeyRef->CompareFullKeys(key1.data(), key2.data()) == 0;
}

void TABSBTreeRecordIndex::UpdateRecord(const TABSIndexRowOperation& Row,
                                        bool BeforeNewRecordIsStored) {
  // UpdateRecord is called once before and once after the new row is stored, with the same two
  // buffers, so both calls either skip or act. The first call deletes the entry built from the
  // edited row; the second inserts one for the current row.
  if (FullKeysEqual(Row.EditRecordBuffer, Row.CurrentRecordBuffer)) return;
  if (BeforeNewRecordIsStored) {
    const TKeyBytes oldKey = shortKeyOf(Row.EditRecordBuffer);
    if (!FTree->DeleteLeafEntry(Row.SessionID, oldKey.data(),
                                referenceOf(Row.CurrentRecordID).data()))
      errors::Raise(errors::kCannotDeleteOldIndexEntry);
    return;
  }
  InsertRecord(Row);
}

bool TABSBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  // Non-unique indexes accept any key. IsAboveLastKey lets a key beyond the tree's last key, such
  // as an appended ascending identifier, skip the equality search.
  if (!LIndexDef.FUnique && !LIndexDef.FPrimary) return true;
  const TKeyBytes key = shortKeyOf(RecordBuffer);
  if (FTree->IsAboveLastKey(SessionID, key.data())) return true;
  TABSKeyPath position;
  return !FTree->FindByCondition(SessionID, true, key.data(), scEqual, position);
}

bool TABSBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  // An unchanged full key is accepted without searching. A changed key is checked the same way an
  // insert of the new row would be.
  if (FullKeysEqual(OldRecordBuffer, NewRecordBuffer)) return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

bool TABSBTreeRecordIndex::GetIndexPosition(int32_t SessionID, const TABSPageItemID& RecordID,
                                            const uint8_t* RecordBuffer, TABSKeyPath& Position) {
  const TKeyBytes key = shortKeyOf(RecordBuffer);
  return FTree->FindEntry(SessionID, key.data(), referenceOf(RecordID).data(), Position);
}

bool TABSBTreeRecordIndex::FindRecordID(int32_t SessionID, bool First,
                                        TABSSearchCondition Condition,
                                        const uint8_t* KeyRecordBuffer, int32_t KeyFieldCount,
                                        bool PartialCompare, TABSPageItemID& RecordID,
                                        TABSKeyPath* Position) {
  // The key is built before the scope narrows comparisons. TCompareScope then restores the key
  // description when the function returns or raises.
  const TKeyBytes key = shortKeyOf(KeyRecordBuffer);
  TCompareScope scope(*FKeyRef, KeyFieldCount, PartialCompare, KeyRecordBuffer);
  TABSKeyPath path;
  if (!FTree->FindByCondition(SessionID, First, key.data(), Condition, path)) return false;
  RecordID = GetRecordIDByIndexPosition(SessionID, path);
  if (Position) *Position = path;
  return true;
}

TABSPageItemID TABSBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID,
                                                                const TABSKeyPath& Position) {
  TReference reference{};
  FTree->ReadEntry(SessionID, Position, nullptr, reference.data());
  TABSPageItemID id;
  id.Load(reference.data());
  return id;
}

int32_t TABSBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, const TABSPageItemID& RecordID,
                                                 const uint8_t* RecordBuffer) {
  TABSKeyPath position;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, position)) return -1;
  return FTree->GetRecNo(SessionID, position);
}

TABSPageItemID TABSBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int32_t RecNo) {
  TReference reference{};
  FTree->GetReferenceByRecNo(SessionID, RecNo, reference.data());
  TABSPageItemID id;
  id.Load(reference.data());
  return id;
}

int32_t TABSBTreeRecordIndex::GetMaxEntriesPerPage() const {
  // Entries per page are the page data size divided by the short key size plus 4. For example,
  // 4096 bytes with a 12-byte short key gives 4096 / 16 = 256.
  return LPageManager.PageDataSize() / (FKeyRef->ShortKeySize() + 4);
}

// --- TABSBTreePageIndex --------------------------------------------------------------------

TABSBTreePageIndex::TABSBTreePageIndex(TABSPageManager& PageManager, int32_t RootPageNo)
    : FTree(std::make_unique<TABSBTree>(PageManager, FKeyRef, RootPageNo)) {}

int32_t TABSBTreePageIndex::CreateIndex(int32_t SessionID) { return FTree->CreateRoot(SessionID); }

bool TABSBTreePageIndex::FindPage(int32_t SessionID, int32_t PageNo, uint16_t& Count) {
  uint8_t key[4];
  PutInt32LE(key, PageNo);
  TABSKeyPath position;
  // SetPage keeps one entry per page number, so the first equal match is the page's entry.
  if (!FTree->FindByCondition(SessionID, true, key, scEqual, position)) return false;
  uint8_t reference[2];
  FTree->ReadEntry(SessionID, position, nullptr, reference);
  Count = GetUInt16LE(reference);
  return true;
}

bool TABSBTreePageIndex::FindPageFromBothEnds(int32_t SessionID,
                                              const std::function<bool(uint16_t)>& Fits,
                                              int32_t& PageNo) {
  // Each walk covers as many entries as the leaf it starts in holds, from the tree's last
  // entry backwards or its first entry forwards: that leaf and no other.
  for (const bool fromLast : {true, false}) {
    TABSKeyPath position;
    const bool any = fromLast ? FTree->GetLastPosition(SessionID, position)
                              : FTree->GetFirstPosition(SessionID, position);
    if (!any) return false;
    const int32_t found = FTree->ScanLeaf(SessionID, position, !fromLast,
                                          [&](const uint8_t* Key, const uint8_t* Reference) {
                                            // Returning true moves on to the next entry. A fitting
                                            // count stores the entry's page number and stops the
                                            // walk.
                                            if (!Fits(GetUInt16LE(Reference))) return true;
                                            PageNo = GetInt32LE(Key);
                                            return false;
                                          });
    // A non-negative ScanLeaf result is taken as a match. In a tree with a single leaf, the
    // forward walk revisits the entries the backward walk already rejected.
    if (found >= 0) return true;
  }
  return false;
}

bool TABSBTreePageIndex::DeletePage(int32_t SessionID, int32_t PageNo) {
  uint16_t count = 0;
  // The count is looked up first because the tree deletes an entry by key and reference together.
  if (!FindPage(SessionID, PageNo, count)) return false;
  uint8_t key[4], reference[2];
  PutInt32LE(key, PageNo);
  PutUInt16LE(reference, count);
  return FTree->DeleteLeafEntry(SessionID, key, reference);
}

void TABSBTreePageIndex::SetPage(int32_t SessionID, int32_t PageNo, uint16_t Count) {
  // Removing any existing entry first keeps one entry per page number. When the page is absent,
  // this call just returns false.
  DeletePage(SessionID, PageNo);
  uint8_t key[4], reference[2];
  PutInt32LE(key, PageNo);
  PutUInt16LE(reference, Count);
  FTree->InsertLeafEntry(SessionID, key, reference);
}

bool TABSBTreePageIndex::FindPageAtOrAfter(int32_t SessionID, int32_t PageNo, int32_t& FoundPageNo,
                                           uint16_t& Count) {
  uint8_t key[4];
  PutInt32LE(key, PageNo);
  TABSKeyPath position;
  if (!FTree->FindByCondition(SessionID, true, key, scGreaterEqual, position)) return false;
  uint8_t reference[2];
  // The key buffer is overwritten with the found entry's key, which gives the first page number at
  // or after the one asked for.
  FTree->ReadEntry(SessionID, position, key, reference);
  FoundPageNo = GetInt32LE(key);
  Count = GetUInt16LE(reference);
  return true;
}

}  // namespace zev
