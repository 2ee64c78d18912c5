/*
 * Defines how B-tree keys are laid out and ordered. TABSPageKeyRef orders a single little-endian
 * int32 page number. TABSRecordKeyRef builds per-column parts from an index definition, each a
 * NULL-marker byte followed by the value. The parts are laid out back to back in a short key,
 * which the tree stores and which may cut a column to its indexed size, and in a full key of whole
 * values. Comparisons go part by part over the first FCompareFieldCount parts, with per-part
 * limits in FCompareLengths. When a cut short-key part cannot decide, compareRows reads both rows
 * back and compares their full keys.
 */
#include "engine/pages/ABSBTreeKeys.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ZEVCollation.h"
#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pages/ABSBTreeErrors.h"
#include "engine/values/ZEVFieldDefs.h"
#include "engine/values/ZEVIndexDefs.h"
#include "engine/values/ZEVVariant.h"

namespace zev {

namespace {

// The first byte of each key part: this value marks a NULL column, while 0 marks a present value.
constexpr uint8_t kNullMarker = 1;

int sign(int Value) { return (Value > 0) - (Value < 0); }

}  // namespace

int CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size) {
  // References of a row identifier's size order by page number, then by the 16-bit item number at
  // byte 4, both read as little-endian numbers. References of any other size order byte by byte.
  if (Size == static_cast<int32_t>(TABSPageItemID::Size)) {
    const int32_t page1 = GetInt32LE(Reference1), page2 = GetInt32LE(Reference2);
    if (page1 != page2) return page1 < page2 ? -1 : 1;
    const uint16_t item1 = GetUInt16LE(Reference1 + 4), item2 = GetUInt16LE(Reference2 + 4);
    return item1 == item2 ? 0 : (item1 < item2 ? -1 : 1);
  }
  return sign(std::memcmp(Reference1, Reference2, static_cast<size_t>(Size)));
}

// --- TABSBTreeKeyRef -------------------------------------------------------------------------

void TABSBTreeKeyRef::SetPartCount(int32_t Count) {
  // A negative count empties the parts, and the comparison count goes back to covering all parts.
  Parts.resize(static_cast<size_t>(std::max(Count, 0)));
  FCompareFieldCount = PartCount();
}

void TABSBTreeKeyRef::SetCompareFieldCount(int32_t Count) {
  // A negative count means every part; larger counts are clamped, so 5 on a 3-part key gives 3.
  FCompareFieldCount = Count < 0 ? PartCount() : std::min(Count, PartCount());
}

// --- TABSPageKeyRef --------------------------------------------------------------------------

TABSPageKeyRef::TABSPageKeyRef() {
  TABSKeyPart part;
  // The whole page key is one 4-byte signed page number, with a 2-byte reference that holds its
  // count.
  part.ShortSize = part.FullSize = 4;
  part.DataType = bftSignedInt32;
  Parts.push_back(part);
  FCompareFieldCount = 1;
  FShortKeySize = FFullKeySize = 4;
  FReferenceSize = 2;
}

int TABSPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool,
                                     int32_t, const uint8_t*, const uint8_t*) {
  // Page keys are never cut, so short and full keys compare the same way and the extra arguments
  // are ignored.
  return CompareFullKeys(KeyBuffer1, KeyBuffer2);
}

int TABSPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  const int32_t key1 = GetInt32LE(KeyBuffer1), key2 = GetInt32LE(KeyBuffer2);
  return key1 == key2 ? 0 : (key1 < key2 ? -1 : 1);
}

// --- TABSRecordKeyRef ------------------------------------------------------------------------

void TABSRecordKeyRef::Assign(const TABSIndexDef& IndexDef, const TABSFieldDefs* FieldDefs) {
  if (!FieldDefs) errors::Raise(errors::kKeyRefWithoutFields);
  // Clearing first lets Assign rebuild an existing description, with sizes and offsets restarting
  // from 0.
  SetPartCount(0);
  for (const TABSIndexColumn& column : IndexDef.FIndexColumns) {
    const int32_t fieldNo = FieldDefs->GetDefNumberByName(column.FFieldName);
    if (fieldNo < 0) errors::Raise(errors::kCannotFindIndexField, {column.FFieldName});
    const TABSFieldDef& field = *FieldDefs->Items(fieldNo);
    if (IsBLOBFieldType(field.FBaseFieldType))
      errors::Raise(errors::kCannotIndexBlobField, {column.FFieldName});
    AddPart(fieldNo, field.FMemoryOffset, field.FMemoryDataSize, field.FBaseFieldType,
            column.FDescending, column.FCaseInsensitive, column.FMaxIndexedSize);
  }
}

void TABSRecordKeyRef::AddPart(int32_t FieldNo, int32_t OffsetInRecordBuffer,
                               int32_t MemoryDataSize, TABSBaseFieldType DataType,
                               bool Descending, bool CaseInsensitive, int32_t MaxIndexedSize) {
  TABSKeyPart part;
  part.FieldNo = FieldNo;
  part.OffsetInRecordBuffer = OffsetInRecordBuffer;
  part.DataType = DataType;
  part.Descending = Descending;
  part.CaseInsensitive = CaseInsensitive;
  // The extra byte in both sizes is the NULL marker, and a cut part takes 2 added bytes. For
  // example, MemoryDataSize 100 with MaxIndexedSize 20 gives ShortSize 23 and FullSize 101, while
  // MaxIndexedSize -1 keeps ShortSize at 101.
  part.FullSize = MemoryDataSize + 1;
  // Any part longer than its indexed size is cut, whatever its type: the entry size and the
  // page layout follow from it.
  const bool cut = MaxIndexedSize >= 0 && MaxIndexedSize < MemoryDataSize;
  part.AddedSize = cut ? 2 : 0;
  part.ShortSize = cut ? MaxIndexedSize + 3 : MemoryDataSize + 1;
  part.OffsetInShortKeyBuffer = FShortKeySize;
  part.OffsetInFullKeyBuffer = FFullKeySize;
  FShortKeySize += part.ShortSize;
  FFullKeySize += part.FullSize;
  Parts.push_back(part);
  // A length of -1 puts no limit on the part's comparisons until a search narrows it.
  FCompareLengths.push_back(-1);
  FCompareFieldCount = PartCount();
}

void TABSRecordKeyRef::SetPartCount(int32_t Count) {
  TABSBTreeKeyRef::SetPartCount(Count);
  // Dropped parts leave the key sizes stale, so both are summed again from the parts that remain.
  FCompareLengths.resize(Parts.size(), -1);
  FShortKeySize = FFullKeySize = 0;
  for (const TABSKeyPart& part : Parts) {
    FShortKeySize += part.ShortSize;
    FFullKeySize += part.FullSize;
  }
}

void TABSRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* Key) {
  for (const TABSKeyPart& part : Parts) {
    uint8_t* target = Key + part.OffsetInShortKeyBuffer;
    if (IsFieldNull(RecordBuffer, part.FieldNo)) {
      // A NULL part writes only its marker, and its value bytes keep whatever the caller's buffer
      // held.
      target[0] = kNullMarker;
      continue;
    }
    target[0] = 0;
    std::memcpy(target + 1, RecordBuffer + part.OffsetInRecordBuffer,
                static_cast<size_t>(part.ShortValueSize()));
  }
  // Remembered for compareRows, which uses this row as the first row when a comparison has no
  // first reference.
  LRecordBuffer = RecordBuffer;
}

void TABSRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                   uint8_t* Key) const {
  for (const TABSKeyPart& part : Parts) {
    uint8_t* target = Key + part.OffsetInFullKeyBuffer;
    if (IsFieldNull(RecordBuffer, part.FieldNo)) {
      target[0] = kNullMarker;
      continue;
    }
    target[0] = 0;
    std::memcpy(target + 1, RecordBuffer + part.OffsetInRecordBuffer,
                static_cast<size_t>(part.FullValueSize()));
  }
}

int TABSRecordKeyRef::comparePart(const TABSKeyPart& Part, const uint8_t* Value1,
                                  const uint8_t* Value2, int32_t ValueSize,
                                  int32_t CompareLength) const {
  const bool null1 = Value1[0] == kNullMarker, null2 = Value2[0] == kNullMarker;
  int result;
  // NULL sorts before any value and equals another NULL. The Descending flip below reverses this
  // as well.
  if (null1 || null2) {
    result = null1 == null2 ? 0 : (null1 ? -1 : 1);
  } else if (Part.DataType == bftSignedInt32) {  // identifiers and counters: the common key
    const int32_t a = GetInt32LE(Value1 + 1), b = GetInt32LE(Value2 + 1);
    result = (a > b) - (a < b);
  } else {
    result = CompareValues(Part.DataType, Value1 + 1, Value2 + 1, ValueSize, Part.CaseInsensitive,
                           CompareLength);
  }
  return Part.Descending ? -result : result;
}

int TABSRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  // Only the first FCompareFieldCount parts count, and the first part that differs decides. When
  // all compared parts are equal, the keys are equal.
  for (int32_t i = 0; i < FCompareFieldCount; ++i) {
    const TABSKeyPart& part = Parts[static_cast<size_t>(i)];
    const int result = comparePart(part, KeyBuffer1 + part.OffsetInFullKeyBuffer,
                                   KeyBuffer2 + part.OffsetInFullKeyBuffer, part.FullValueSize(),
                                   FCompareLengths[static_cast<size_t>(i)]);
    if (result != 0) return result;
  }
  return 0;
}

// Whether the first bytes of a value order it as the whole value does: text and bytes.
bool TABSRecordKeyRef::prefixOrders(TABSBaseFieldType Type) {
  return collated(Type) || Type == bftVarBytes;
}

// Whether values of the type compare in the collation: text, and bytes up to their first zero.
bool TABSRecordKeyRef::collated(TABSBaseFieldType Type) {
  return IsStringFieldType(Type) || Type == bftBytes;
}

// The order of the whole values behind the kept bytes of a cut part (both values, no NULL):
// -1, 0 or 1 when the kept characters decide it, kUndecided when the rest of a value could.
// A kept value ends at its zero (a whole value) or fills the part (a value that may go on; of a
// UTF-16 value only whole code units count). With CompareLength >= 0 only that many characters
// of each value are compared: a value that has them within the part is whole for the purpose.
int TABSRecordKeyRef::compareCutValues(const TABSKeyPart& Part, const uint8_t* Value1,
                                       const uint8_t* Value2, int32_t CompareLength) const {
  const bool wide = IsWideStringFieldType(Part.DataType);
  // The part's kept capacity in characters: 2-byte units for UTF-16 values, bytes otherwise.
  const int32_t kept = wide ? Part.ShortValueSize() / 2 : Part.ShortValueSize();
  struct TKnown {
    int32_t Count;
    bool Cut;
  };
  auto known = [&](const uint8_t* Value) {
    int32_t count = 0;
    if (wide) {
      while (count < kept && GetUInt16LE(Value + 2 * count) != 0) ++count;
    } else {
      const void* zero = std::memchr(Value, 0, static_cast<size_t>(kept));
      count = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - Value) : kept;
    }
    // For example, with 10 kept characters and CompareLength 4, "ABCDEFGHIJ" is known as 4
    // characters and not cut. With CompareLength -1 it is 10 characters and cut, while "AB" is 2
    // characters and whole.
    if (CompareLength >= 0 && CompareLength <= count) return TKnown{CompareLength, false};
    return TKnown{count, count == kept};
  };
  const TKnown known1 = known(Value1), known2 = known(Value2);
  // Ordering uses the string-sort flags of the platform collation, adding case-insensitivity when
  // the part asks for it.
  const uint32_t flags = SORT_STRINGSORT | (Part.CaseInsensitive ? NORM_IGNORECASE : 0);
  TPrefixOrder order;
  if (wide) {
    std::u16string text1(static_cast<size_t>(known1.Count), u'\0');
    std::u16string text2(static_cast<size_t>(known2.Count), u'\0');
    for (size_t i = 0; i < text1.size(); ++i)
      text1[i] = static_cast<char16_t>(GetUInt16LE(Value1 + 2 * i));
    for (size_t i = 0; i < text2.size(); ++i)
      text2[i] = static_cast<char16_t>(GetUInt16LE(Value2 + 2 * i));
    order = ComparePrefixesW(flags, text1.data(), known1.Count, known1.Cut, text2.data(),
                             known2.Count, known2.Cut);
  } else {
    order = ComparePrefixesA(flags, reinterpret_cast<const char*>(Value1), known1.Count,
                             known1.Cut, reinterpret_cast<const char*>(Value2), known2.Count,
                             known2.Cut);
  }
  switch (order) {
    case TPrefixOrder::Less:
      return -1;
    case TPrefixOrder::Equal:
      return 0;
    case TPrefixOrder::Greater:
      return 1;
    case TPrefixOrder::Unknown:
      break;
  }
  // An Unknown order from the collation becomes kUndecided, which sends the caller to the full
  // rows.
  return kUndecided;
}

int TABSRecordKeyRef::compareRows(int32_t SessionID, const uint8_t* Reference1,
                                  const uint8_t* Reference2) {
  if (!LTableData) errors::Raise(errors::kCannotRetrieveRecordForIndex);
  const size_t rowSize = static_cast<size_t>(LTableData->RecordBufferSize());
  std::vector<uint8_t> row1(rowSize), row2(rowSize);
  // With no first reference, the first row is the one the last short key was built from, such as
  // the key row of FindRecordID.
  const uint8_t* first = LRecordBuffer;
  if (Reference1) {
    TABSPageItemID id;
    id.Load(Reference1);
    if (!LTableData->ReadRecordBuffer(SessionID, id, row1.data()))
      errors::Raise(errors::kCannotRetrieveRecordForIndex);
    first = row1.data();
  }
  TABSPageItemID id;
  // The second row always comes from a reference. A missing second reference, or no first row at
  // all, raises 20170.
  if (!first || !Reference2) errors::Raise(errors::kCannotRetrieveRecordForIndex);
  id.Load(Reference2);
  if (!LTableData->ReadRecordBuffer(SessionID, id, row2.data()))
    errors::Raise(errors::kCannotRetrieveRecordForIndex);
  std::vector<uint8_t> key1(static_cast<size_t>(FFullKeySize)), key2(key1.size());
  MakeFullKeyFromRecordBuffer(first, key1.data());
  MakeFullKeyFromRecordBuffer(row2.data(), key2.data());
  // The full keys compare under the current compare count and lengths, so a narrowed search stays
  // narrowed here too.
  return CompareFullKeys(key1.data(), key2.data());
}

// Part by part: a part kept whole compares as the whole values do. A cut part decides only what
// its kept bytes decide for every value they may stand for (see compareCutValues); otherwise,
// and for cut numbers and dates, the full keys of the two rows decide the whole comparison.
int TABSRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                       bool MayUseFullKeys, int32_t SessionID,
                                       const uint8_t* Reference1, const uint8_t* Reference2) {
  for (int32_t i = 0; i < FCompareFieldCount; ++i) {
    const TABSKeyPart& part = Parts[static_cast<size_t>(i)];
    const uint8_t* value1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* value2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    const int32_t length = FCompareLengths[static_cast<size_t>(i)];
    const bool bothValues = value1[0] != kNullMarker && value2[0] != kNullMarker;
    // Whole parts, and cut parts where either side is NULL, are decided by the kept bytes alone.
    if (!part.Truncated() || !bothValues) {
      const int result = comparePart(part, value1, value2, part.ShortValueSize(), length);
      if (result != 0) return result;
      continue;
    }
    int result = kUndecided;
    if (collated(part.DataType)) {
      result = compareCutValues(part, value1 + 1, value2 + 1, length);
      // compareCutValues ignores Descending, so the flip happens here, and only on a decided
      // result.
      if (result != kUndecided && part.Descending) result = -result;
    } else if (prefixOrders(part.DataType)) {  // bytes compared byte by byte
      result = comparePart(part, value1, value2, part.ShortValueSize(), length);
      // Equal kept bytes of a cut byte value say nothing about the bytes past the cut.
      if (result == 0) result = kUndecided;
    }  // the first bytes of a cut number or date order nothing
    if (result == kUndecided) {
      // Without full keys, an undecided cut part counts as equal, and the comparison ends at once
      // with 0.
      if (!MayUseFullKeys) return 0;
      // The rows' full keys then decide the whole comparison, including the parts already found
      // equal.
      return compareRows(SessionID, Reference1, Reference2);
    }
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace zev
