// B-tree tests: a table's fields and one index over them on a real database file, rows kept in
// memory and read back by identifier (the record reader the full-key comparison uses), and
// helpers that build keys and references.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/pages/ABSBTree.h"
#include "engine/values/ZEVFieldDefs.h"
#include "engine/values/ZEVIndexDefs.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"

namespace btreetest {

using Bytes = std::vector<uint8_t>;

// One field for makeFields: name, advanced type and size, handed to SetFieldDefDataType. Specs are
// added in vector order, so a spec's position is the field number that TRowStore::SetInteger and
// SetString take.
struct TFieldSpec {
  const char* Name;
  zev::TABSAdvancedFieldType Type;
  int32_t Size;
};

// One index column for makeIndex, copied member by member into a TABSIndexColumn. Unless set, a
// column is ascending, case-sensitive and indexes at most 20 bytes.
struct TColumnSpec {
  const char* FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = 20;
};

// Builds a record identifier from a page number and an item number; the item number defaults to 0.
inline zev::TABSPageItemID idOf(int32_t PageNo, uint16_t ItemNo = 0) {
  zev::TABSPageItemID id;
  id.PageNo = PageNo;
  id.PageItemNo = ItemNo;
  return id;
}

// Serialises an identifier with its own Store into a buffer of exactly TABSPageItemID::Size bytes.
inline Bytes referenceOf(const zev::TABSPageItemID& Id) {
  Bytes reference(zev::TABSPageItemID::Size);
  Id.Store(reference.data());
  return reference;
}

// Rows in memory form, by identifier.
class TRowStore : public zev::TABSRecordReader {
 public:
  explicit TRowStore(const zev::TABSFieldDefs& Fields) : LFields(Fields) {}

  int32_t RecordBufferSize() const override { return LFields.GetMemoryRecordBufferSize(); }
  // The first argument is ignored. Reads is counted on every call, misses included. An unknown
  // identifier returns false and leaves Buffer untouched. Otherwise it copies the stored row's own
  // length, so a stored row shorter than the buffer leaves the buffer's tail as it was.
  bool ReadRecordBuffer(int32_t, const zev::TABSPageItemID& RecordID, uint8_t* Buffer) override {
    ++Reads;
    auto row = FRows.find({RecordID.PageNo, RecordID.PageItemNo});
    if (row == FRows.end()) return false;
    std::memcpy(Buffer, row->second.data(), row->second.size());
    return true;
  }

  // A row with every field NULL.
  Bytes NewRow() const {
    // The leading bytes hold one bit per field, field i at bit i % 8 of byte i / 8, and a set bit
    // means NULL. For example, with 10 fields byte 0 becomes 0xFF and byte 1 becomes 0x03.
    Bytes row(static_cast<size_t>(RecordBufferSize()), 0);
    for (int i = 0; i < LFields.Count(); ++i) row[static_cast<size_t>(i / 8)] |= 1 << (i % 8);
    return row;
  }
  void SetInteger(Bytes& Row, int FieldNo, int32_t Value) const {
    zev::PutInt32LE(Row.data() + LFields.Items(FieldNo)->FMemoryOffset, Value);
    // Clears the field's NULL bit once the value is written.
    Row[static_cast<size_t>(FieldNo / 8)] &= static_cast<uint8_t>(~(1 << (FieldNo % 8)));
  }
  void SetString(Bytes& Row, int FieldNo, const std::string& Value) const {
    const zev::TABSFieldDef& field = *LFields.Items(FieldNo);
    // Zeroes the whole field area first, so a value shorter than the last one leaves none of the
    // old bytes behind.
    std::memset(Row.data() + field.FMemoryOffset, 0, static_cast<size_t>(field.FMemoryDataSize));
    std::memcpy(Row.data() + field.FMemoryOffset, Value.data(), Value.size());
    Row[static_cast<size_t>(FieldNo / 8)] &= static_cast<uint8_t>(~(1 << (FieldNo % 8)));
  }
  // Replaces any row already stored under the same page and item number.
  void Put(const zev::TABSPageItemID& Id, const Bytes& Row) { FRows[{Id.PageNo, Id.PageItemNo}] = Row; }
  void Remove(const zev::TABSPageItemID& Id) { FRows.erase({Id.PageNo, Id.PageItemNo}); }

  // Lets tests see how many rows the full-key comparison fetched.
  int Reads = 0;

 private:
  // Held by reference, so the field definitions must outlive the store.
  const zev::TABSFieldDefs& LFields;
  std::map<std::pair<int32_t, uint16_t>, Bytes> FRows;
};

// Field definitions laid out for rows.
inline std::unique_ptr<zev::TABSFieldDefs> makeFields(const std::vector<TFieldSpec>& Specs) {
  auto fields = std::make_unique<zev::TABSFieldDefs>();
  for (const TFieldSpec& spec : Specs) {
    zev::TABSFieldDef* field = fields->AddCreated();
    field->FName = spec.Name;
    field->SetFieldDefDataType(spec.Type, spec.Size);
  }
  // Run after every field is added. It fills in FMemoryOffset, which SetInteger and SetString
  // write through.
  fields->RecalcFieldOffsets();
  return fields;
}

inline std::unique_ptr<zev::TABSIndexDef> makeIndex(const char* Name,
                                                    const std::vector<TColumnSpec>& Columns) {
  auto index = std::make_unique<zev::TABSIndexDef>();
  index->FName = Name;
  for (const TColumnSpec& spec : Columns) {
    zev::TABSIndexColumn column;
    column.FFieldName = spec.FieldName;
    column.FDescending = spec.Descending;
    column.FCaseInsensitive = spec.CaseInsensitive;
    column.FMaxIndexedSize = spec.MaxIndexedSize;
    index->FIndexColumns.push_back(column);
  }
  return index;
}

}  // namespace btreetest
