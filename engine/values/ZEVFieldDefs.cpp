/*
 * Copies and stores field definitions and derives the row layout from them. A TABSFieldDef derives
 * its memory and disk data sizes from its storage type and size whenever these are set or loaded.
 * TABSFieldDefs then places the fields one after another behind the null bitmap. Offsets are never
 * written to the stream; loading and assigning recompute them, and the data sizes must be current
 * before that happens.
 */
#include "engine/values/ZEVFieldDefs.h"

#include <algorithm>
#include <limits>

#include "engine/base/ZEVErrorCodes.h"
#include "engine/base/ZEVExcept.h"

namespace zev {

namespace {

using namespace metadata;

// Stream codes of a field definition (write / read).
constexpr int kWriteBaseType = 10170, kReadBaseType = 10187;
constexpr int kWriteAdvancedType = 10171, kReadAdvancedType = 10188;
constexpr int kWriteFieldSize = 10172, kReadFieldSize = 10189;
constexpr int kWriteCompressionAlgorithm = 10175, kReadCompressionAlgorithm = 10192;
constexpr int kWriteCompressionMode = 10176, kReadCompressionMode = 10193;
constexpr int kWriteBLOBBlockSize = 10177, kReadBLOBBlockSize = 10194;
constexpr int kWriteIncrement = 30412, kReadIncrement = 30407;
constexpr int kWriteInitialValue = 30413, kReadInitialValue = 30408;
constexpr int kWriteMinValue = 30414, kReadMinValue = 30409;
constexpr int kWriteMaxValue = 30415, kReadMaxValue = 30410;
constexpr int kWriteCycled = 30416, kReadCycled = 30411;
// These are the same code values the check constraints in ZEVConstraintDefs.cpp use for their
// minimum and maximum records.
constexpr TABSVariant::TStreamCodes kWriteDefaultValue{10179, 10180, 10181, 10182};
constexpr TABSVariant::TStreamCodes kReadDefaultValue{10183, 10184, 10185, 10186};

}  // namespace

// --- TABSFieldDef ----------------------------------------------------------------------------

void TABSFieldDef::Assign(const TABSMetaObjectDef& Source) {
  // The derived sizes, the offsets and FFieldNoReference are copied as well, so a single copied
  // definition matches its source without any recalculation.
  TABSMetaObjectDef::Assign(Source);
  const auto* source = dynamic_cast<const TABSFieldDef*>(&Source);
  if (!source) return;
  FBaseFieldType = source->FBaseFieldType;
  FAdvancedFieldType = source->FAdvancedFieldType;
  FFieldSize = source->FFieldSize;
  FDiskDataSize = source->FDiskDataSize;
  FMemoryDataSize = source->FMemoryDataSize;
  FDiskOffset = source->FDiskOffset;
  FMemoryOffset = source->FMemoryOffset;
  FFieldNoReference = source->FFieldNoReference;
  FDefaultValue.Assign(source->FDefaultValue);
  FBLOBCompressionAlgorithm = source->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = source->FBLOBCompressionMode;
  FBLOBBlockSize = source->FBLOBBlockSize;
  FAutoincIncrement = source->FAutoincIncrement;
  FAutoincInitialValue = source->FAutoincInitialValue;
  FAutoincMinValue = source->FAutoincMinValue;
  FAutoincMaxValue = source->FAutoincMaxValue;
  FAutoincCycled = source->FAutoincCycled;
}

/* Stored field definition, after the header:
     base type      1 byte        declared type   1 byte        field size   int32
     BLOB storage types only: compression algorithm 1 byte, compression mode 1 byte,
                              block size int32
     autoinc increment, initial value, minimum, maximum   int64 each;  cycled 1 byte
     default value: TABSVariant record                                                     */
void TABSFieldDef::SaveToStream(TABSStream& Stream) const {
  TABSMetaObjectDef::SaveToStream(Stream);
  WriteUInt8(Stream, FBaseFieldType, kWriteBaseType);
  WriteUInt8(Stream, FAdvancedFieldType, kWriteAdvancedType);
  WriteInt32(Stream, FFieldSize, kWriteFieldSize);
  // The BLOB items are present only for BLOB storage types, so the reader must know the base type
  // before it reaches this test; that is why the base type is stored first.
  if (IsBLOBFieldType(FBaseFieldType)) {
    WriteUInt8(Stream, FBLOBCompressionAlgorithm, kWriteCompressionAlgorithm);
    WriteUInt8(Stream, FBLOBCompressionMode, kWriteCompressionMode);
    WriteInt32(Stream, FBLOBBlockSize, kWriteBLOBBlockSize);
  }
  WriteInt64(Stream, FAutoincIncrement, kWriteIncrement);
  WriteInt64(Stream, FAutoincInitialValue, kWriteInitialValue);
  WriteInt64(Stream, FAutoincMinValue, kWriteMinValue);
  WriteInt64(Stream, FAutoincMaxValue, kWriteMaxValue);
  WriteBool(Stream, FAutoincCycled, kWriteCycled);
  FDefaultValue.SaveToStream(Stream, kWriteDefaultValue);
}

void TABSFieldDef::LoadFromStream(TABSStream& Stream) {
  TABSMetaObjectDef::LoadFromStream(Stream);
  // The type bytes are cast without a range check; an unknown storage type shows up later, in
  // RecalcDataSizes.
  FBaseFieldType = static_cast<TABSBaseFieldType>(ReadUInt8(Stream, kReadBaseType));
  FAdvancedFieldType = static_cast<TABSAdvancedFieldType>(ReadUInt8(Stream, kReadAdvancedType));
  FFieldSize = ReadInt32(Stream, kReadFieldSize);
  // A damaged size (negative, or one whose data size overflows) is a field size that cannot be
  // read, raised before the data sizes are derived from it.
  if (FFieldSize < 0 || FFieldSize > std::numeric_limits<int32_t>::max() / 4)
    throw EABSException(kReadFieldSize, errors::kStreamReadError.Text,
                        {Stream.GetPosition() - 4, Stream.GetSize(), 4, 0});
  // The same test as in SaveToStream, on the type just read; for other types the three BLOB
  // members keep their current values.
  if (IsBLOBFieldType(FBaseFieldType)) {
    FBLOBCompressionAlgorithm =
        static_cast<TABSCompressionAlgorithm>(ReadUInt8(Stream, kReadCompressionAlgorithm));
    FBLOBCompressionMode = ReadUInt8(Stream, kReadCompressionMode);
    FBLOBBlockSize = ReadInt32(Stream, kReadBLOBBlockSize);
  }
  FAutoincIncrement = ReadInt64(Stream, kReadIncrement);
  FAutoincInitialValue = ReadInt64(Stream, kReadInitialValue);
  FAutoincMinValue = ReadInt64(Stream, kReadMinValue);
  FAutoincMaxValue = ReadInt64(Stream, kReadMaxValue);
  FAutoincCycled = ReadBool(Stream, kReadCycled);
  // The variant is rebuilt from the storage type just read before its record is loaded, so the
  // default value takes the field's type.
  FDefaultValue = TABSVariant(FBaseFieldType);
  FDefaultValue.LoadFromStream(Stream, kReadDefaultValue);
  // This runs after the type and size are known, and it fills in the sizes that
  // TABSFieldDefs::RecalcFieldOffsets then uses.
  RecalcDataSizes();
}

std::unique_ptr<TABSMetaObjectDef> TABSFieldDef::Clone() const {
  auto copy = std::make_unique<TABSFieldDef>();
  copy->Assign(*this);
  return copy;
}

void TABSFieldDef::SetFieldDefDataType(TABSAdvancedFieldType AdvancedFieldType, int32_t FieldSize) {
  // The type lookup happens before any member is assigned, so if the lookup raises, the definition
  // is left unchanged.
  const TABSBaseFieldType baseType = AdvancedFieldTypeToBaseFieldType(AdvancedFieldType);
  FAdvancedFieldType = AdvancedFieldType;
  FBaseFieldType = baseType;
  FFieldSize = FieldSize;
  RecalcDataSizes();
}

void TABSFieldDef::SetFieldDefDataType(TABSBaseFieldType BaseFieldType, int32_t FieldSize) {
  const TABSAdvancedFieldType advancedType = BaseFieldTypeToAdvancedFieldType(BaseFieldType);
  FBaseFieldType = BaseFieldType;
  FAdvancedFieldType = advancedType;
  FFieldSize = FieldSize;
  RecalcDataSizes();
}

void TABSFieldDef::RecalcDataSizes() {
  FMemoryDataSize = GetMemoryDataSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = GetDiskDataSize(FBaseFieldType, FFieldSize);
}

// --- TABSFieldDefs ---------------------------------------------------------------------------

TABSFieldDef* TABSFieldDefs::AddCreated() {
  return static_cast<TABSFieldDef*>(Add(std::make_unique<TABSFieldDef>()));
}

void TABSFieldDefs::LoadFromStream(TABSStream& Stream) {
  // The limit is checked on 64-bit sums, so large field sizes that each passed their own check
  // cannot wrap the total.
  TABSMetaObjectDefs::LoadFromStream(Stream);
  // Sizes that each pass but together exceed what a row buffer can address are damaged too.
  if (std::max(recordSize(false), recordSize(true)) > std::numeric_limits<int32_t>::max())
    throw EABSException(kReadFieldSize, errors::kStreamReadError.Text,
                        {Stream.GetPosition(), Stream.GetSize(), 4, 0});
  // This runs only after the sizes have been checked, so the 32-bit offset sums cannot overflow
  // for a loaded list.
  RecalcFieldOffsets();
}

void TABSFieldDefs::Assign(const TABSMetaObjectDefs& Source) {
  TABSMetaObjectDefs::Assign(Source);
  RecalcFieldOffsets();
}

void TABSFieldDefs::RecalcFieldOffsets() {
  // Fields start right after the bitmap. Example: three fields with memory sizes 4, 8 and 2 give a
  // bitmap of 1 byte and offsets 1, 5 and 13, for a record size of 15.
  int32_t memoryOffset = GetNullBitmapSize();
  int32_t diskOffset = memoryOffset;
  for (int i = 0; i < Count(); ++i) {
    TABSFieldDef& def = *Items(i);
    def.FMemoryOffset = memoryOffset;
    def.FDiskOffset = diskOffset;
    memoryOffset += def.FMemoryDataSize;
    diskOffset += def.FDiskDataSize;
  }
}

int64_t TABSFieldDefs::recordSize(bool Disk) const {
  // The sum is 64-bit so it can grow past the 32-bit limit and still be tested against it without
  // wrapping.
  int64_t size = GetNullBitmapSize();
  for (int i = 0; i < Count(); ++i)
    size += Disk ? Items(i)->FDiskDataSize : Items(i)->FMemoryDataSize;
  return size;
}

int32_t TABSFieldDefs::GetMemoryRecordBufferSize() const {
  // This narrows to 32 bits; after LoadFromStream the value is known to fit.
  return static_cast<int32_t>(recordSize(false));
}

int32_t TABSFieldDefs::GetDiskRecordBufferSize() const {
  return static_cast<int32_t>(recordSize(true));
}

std::unique_ptr<TABSMetaObjectDef> TABSFieldDefs::createDef() const {
  return std::make_unique<TABSFieldDef>();
}

// Any TABSFieldDef, including subclasses, counts as belonging to this list.
bool TABSFieldDefs::isOwnKind(const TABSMetaObjectDef& Def) const {
  return dynamic_cast<const TABSFieldDef*>(&Def) != nullptr;
}

}  // namespace zev
