// Feeds the readers of a table's metadata and of the other internal-file records with
// arbitrary bytes. The first input byte chooses the reader (TMetadataReader of FuzzSeeds.h),
// the rest is its stream or record. The table-metadata reader runs in the order a table's
// metadata file is read: field list, index list, constraint list, record and BLOB index roots;
// a field list that loads is then used the way rows use it (layout, a stored row of the rest
// of the bytes turned into its memory form and every value read back as a variant, the
// most-updated block). Engine errors are the expected answer to bad bytes; a crash, a leak or
// an out-of-bounds access is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/catalogue/ZEVInternalFile.h"
#include "engine/catalogue/ZEVSystemDirectory.h"
#include "engine/catalogue/ZEVTableListFile.h"
#include "engine/codecs/ZEVCompressedBLOBStream.h"
#include "engine/codecs/ZEVCompression.h"
#include "engine/managers/ZEVFieldManager.h"
#include "engine/os/ZEVStream.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "engine/pagecache/ZEVPage.h"
#include "engine/pages/ZEVBlobFormats.h"
#include "engine/values/ZEVConstraintDefs.h"
#include "engine/values/ZEVFieldDefs.h"
#include "engine/values/ZEVIndexDefs.h"
#include "engine/values/ZEVTypes.h"
#include "engine/values/ZEVVariant.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace {

using namespace zev;

// The variant reader is handed codes of its own; their values only name the failing item.
constexpr TABSVariant::TStreamCodes kVariantCodes{1, 2, 3, 4};
// A stored row larger than this is not converted (the layout, not the bytes, is under test).
constexpr int32_t kMaxRowSize = 1 << 20;

void fillStream(TABSMemoryStream& Stream, const uint8_t* Data, size_t Size) {
  if (Size > 0) Stream.WriteBuffer(Data, static_cast<int64_t>(Size));
  Stream.SetPosition(0);
}

// A field list that loaded: lay the row out, read the rest of the stream as one stored row
// and every field's value from its memory form.
void useFieldDefs(TABSBaseFieldManager& Manager, TABSStream& Rest) {
  const TABSFieldDefs& defs = Manager.FieldDefs();
  const int32_t diskSize = defs.GetDiskRecordBufferSize();
  const int32_t memSize = defs.GetMemoryRecordBufferSize();
  (void)Manager.BlobFieldsPresent();
  if (diskSize <= 0 || memSize <= 0 || diskSize > kMaxRowSize || memSize > kMaxRowSize) return;
  std::vector<uint8_t> disk(static_cast<size_t>(diskSize));
  Rest.Read(disk.data(), diskSize);  // a short rest leaves zero bytes
  std::vector<uint8_t> memory(static_cast<size_t>(memSize));
  Manager.DiskRecordBufferToMemRecordBuffer(disk.data(), memory.data());
  TABSRecordFieldAccess access(defs);
  for (int i = 0; i < defs.Count(); ++i) {
    TABSVariant value;
    access.GetFieldValue(value, i, memory.data());
    if (!value.IsNull()) (void)value.AsAnsiString();
  }
  (void)Manager.CompareRecordBuffers(memory.data(), memory.data());
  Manager.MemRecordBufferToDiskRecordBuffer(memory.data(), disk.data());
}

void readTableMetadata(TABSStream& Stream) {
  TABSBaseFieldManager fields;
  fields.LoadMetadata(Stream);
  TABSIndexDefs indexes;
  indexes.LoadFromStream(Stream);
  TABSConstraintDefs constraints;
  constraints.LoadFromStream(Stream);
  uint8_t roots[8];
  Stream.ReadBuffer(roots, sizeof roots);
  (void)GetInt32LE(roots);
  (void)GetInt32LE(roots + 4);
  useFieldDefs(fields, Stream);
}

// Block of the most-updated file as the table reads it: the table hands the field manager
// only a block that covers the part it announces ("int32 n | n x int64") and the record
// manager's 8 bytes.
void readMostUpdated(TABSStream& Stream, const uint8_t* Data, size_t Size) {
  TABSBaseFieldManager fields;
  fields.LoadMetadata(Stream);
  const int64_t start = Stream.GetPosition();
  const int64_t rest = static_cast<int64_t>(Size) - start;
  if (rest < fields.MostUpdatedSize() + 8) return;
  const int64_t announced = std::max<int32_t>(GetInt32LE(Data + start), 0);
  if (4 + 8 * announced + 8 > rest) return;
  std::vector<uint8_t> block(Data + start, Data + Size);
  int32_t offset = 0;
  fields.LoadMostUpdated(block.data(), offset);
  std::vector<uint8_t> saved(static_cast<size_t>(fields.MostUpdatedSize()));
  offset = 0;
  fields.SaveMostUpdated(saved.data(), offset);
}

template <typename TRecord>
void loadRecord(const uint8_t* Data, size_t Size) {
  if (Size < TRecord::Size) return;
  TRecord record;
  record.Load(Data);
  std::vector<uint8_t> stored(TRecord::Size);
  record.Store(stored.data());
}

void readFixedRecords(const uint8_t* Data, size_t Size) {
  loadRecord<TABSDBHeader>(Data, Size);
  if (Size >= TABSDBHeader::Size) {
    TABSDBHeader header;
    header.Load(Data);
    (void)header.HasSignature();
    (void)header.SignatureText();
  }
  loadRecord<TABSCryptoHeader>(Data, Size);
  loadRecord<TABSLockedBytes>(Data, Size);
  loadRecord<TABSTableListItem>(Data, Size);
  loadRecord<TABSSystemDirectoryListItem>(Data, Size);
  loadRecord<TABSInternalFileHeader>(Data, Size);
  loadRecord<TABSDiskPageHeader>(Data, Size);
  loadRecord<TABSPageItemID>(Data, Size);
  loadRecord<TABSBlobItemHeader>(Data, Size);
  loadRecord<TABSBlobPageListLocator>(Data, Size);
  loadRecord<TABSPartialTemporaryBLOBDescriptor>(Data, Size);
  loadRecord<TABSBLOBDescriptor>(Data, Size);
  loadRecord<TABSCompressedStreamBlockHeader>(Data, Size);
  loadRecord<TABSCompression>(Data, Size);
  loadRecord<TABSDateTime>(Data, Size);
}

void readWith(uint8_t Reader, const uint8_t* Data, size_t Size) {
  TABSMemoryStream stream;
  fillStream(stream, Data, Size);
  switch (Reader % fuzzseeds::mrReaderCount) {
    case fuzzseeds::mrTableMetadata:
      readTableMetadata(stream);
      break;
    case fuzzseeds::mrFieldDefs: {
      TABSFieldDefs defs;
      defs.LoadFromStream(stream);
      TABSMemoryStream copy;
      defs.SaveToStream(copy);
      break;
    }
    case fuzzseeds::mrIndexDefs: {
      TABSIndexDefs defs;
      defs.LoadFromStream(stream);
      TABSMemoryStream copy;
      defs.SaveToStream(copy);
      break;
    }
    case fuzzseeds::mrConstraintDefs: {
      TABSConstraintDefs defs;
      defs.LoadFromStream(stream);
      TABSMemoryStream copy;
      defs.SaveToStream(copy);
      break;
    }
    case fuzzseeds::mrVariant: {
      TABSVariant value;
      value.LoadFromStream(stream, kVariantCodes);
      if (!value.IsNull()) (void)value.AsAnsiString();
      break;
    }
    case fuzzseeds::mrFixedRecords:
      readFixedRecords(Data, Size);
      break;
    case fuzzseeds::mrMostUpdated:
      readMostUpdated(stream, Data, Size);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  try {
    readWith(Data[0], Data + 1, Size - 1);
  } catch (const std::exception&) {
    // Engine errors (EABSException and the rest derive from std::exception) are expected.
  }
  return 0;
}
