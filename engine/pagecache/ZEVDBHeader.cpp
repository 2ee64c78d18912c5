/*
 * Converts the three header-area records between their fields and packed little-endian bytes at
 * fixed offsets. Each Load reads every field from a buffer of at least the record's Size bytes and
 * checks nothing, while each Store first zeroes Size bytes, so reserved bytes and gaps come out
 * zero, then writes the fields back at the same offsets.
 */
#include "engine/pagecache/ZEVDBHeader.h"

#include <cstring>

#include "engine/base/ZEVEndian.h"
#include "engine/pagecache/ZEVDatabaseFile.h"

namespace zev {

TABSDBHeader TABSDBHeader::Preset() {
  TABSDBHeader header;
  // Copies exactly 16 bytes with no terminator, so the array holds the signature and nothing more.
  std::memcpy(header.Signature.data(), kDatabaseSignature, header.Signature.size());
  header.HeaderSize = kDBHeaderSize;
  header.Version = kDatabaseVersion;
  header.LastUsedPageNo = -1;
  header.WriteChangesState = kWriteChangesDone;
  return header;
}

AnsiString TABSDBHeader::SignatureText() const {
  // The length is passed explicitly because the 16 bytes carry no terminator.
  return AnsiString(Signature.data(), Signature.size());
}

bool TABSDBHeader::HasSignature() const {
  return std::memcmp(Signature.data(), kDatabaseSignature, Signature.size()) == 0;
}

// Values are taken as found; a caller decides validity through HasSignature, HeaderSize and
// Version.
void TABSDBHeader::Load(const uint8_t* Buffer) {
  std::memcpy(Signature.data(), Buffer + SignatureOffset, Signature.size());
  HeaderSize = GetInt16LE(Buffer + HeaderSizeOffset);
  Version = GetDoubleLE(Buffer + VersionOffset);
  PageSize = GetUInt16LE(Buffer + PageSizeOffset);
  PageCountInExtent = GetUInt16LE(Buffer + PageCountInExtentOffset);
  TotalPageCount = GetInt32LE(Buffer + TotalPageCountOffset);
  LastUsedPageNo = GetInt32LE(Buffer + LastUsedPageNoOffset);
  State = GetInt32LE(Buffer + StateOffset);
  WriteChangesState = Buffer[WriteChangesStateOffset];
  Encrypted = Buffer[EncryptedOffset] != 0;
}

void TABSDBHeader::Store(uint8_t* Buffer) const {
  std::memset(Buffer, 0, Size);
  std::memcpy(Buffer + SignatureOffset, Signature.data(), Signature.size());
  PutInt16LE(Buffer + HeaderSizeOffset, HeaderSize);
  PutDoubleLE(Buffer + VersionOffset, Version);
  PutUInt16LE(Buffer + PageSizeOffset, PageSize);
  PutUInt16LE(Buffer + PageCountInExtentOffset, PageCountInExtent);
  PutInt32LE(Buffer + TotalPageCountOffset, TotalPageCount);
  PutInt32LE(Buffer + LastUsedPageNoOffset, LastUsedPageNo);
  PutInt32LE(Buffer + StateOffset, State);
  Buffer[WriteChangesStateOffset] = WriteChangesState;
  // Load reads any non-zero byte as true, so a stored 0x01 comes back as true and is written again
  // as 0xFF.
  Buffer[EncryptedOffset] = Encrypted ? 0xFF : 0;
}

void TABSCryptoHeader::Load(const uint8_t* Buffer) {
  CryptoHeaderSize = GetInt16LE(Buffer + CryptoHeaderSizeOffset);
  CryptoAlgorithm = Buffer[CryptoAlgorithmOffset];
  CryptoMode = Buffer[CryptoModeOffset];
  // The 256 control-block bytes are copied as stored, encrypted or plain, and are not checked
  // against ControlBlockCRC here.
  std::memcpy(ControlBlock.data(), Buffer + ControlBlockOffset, ControlBlockSize);
  ControlBlockCRC = GetUInt32LE(Buffer + ControlBlockCRCOffset);
}

void TABSCryptoHeader::Store(uint8_t* Buffer) const {
  std::memset(Buffer, 0, Size);
  PutInt16LE(Buffer + CryptoHeaderSizeOffset, CryptoHeaderSize);
  Buffer[CryptoAlgorithmOffset] = CryptoAlgorithm;
  Buffer[CryptoModeOffset] = CryptoMode;
  std::memcpy(Buffer + ControlBlockOffset, ControlBlock.data(), ControlBlockSize);
  PutUInt32LE(Buffer + ControlBlockCRCOffset, ControlBlockCRC);
}

void TABSLockedBytes::Load(const uint8_t* Buffer) {
  LockedByteSize = GetInt16LE(Buffer + LockedByteSizeOffset);
  FSMByte = Buffer[FSMByteOffset];
  TablesByte = Buffer[TablesByteOffset];
  DBHeaderByte = Buffer[DBHeaderByteOffset];
}

void TABSLockedBytes::Store(uint8_t* Buffer) const {
  // Zeroing all 20 bytes clears the 15 reserved bytes after DBHeaderByte.
  std::memset(Buffer, 0, Size);
  PutInt16LE(Buffer + LockedByteSizeOffset, LockedByteSize);
  Buffer[FSMByteOffset] = FSMByte;
  Buffer[TablesByteOffset] = TablesByte;
  Buffer[DBHeaderByteOffset] = DBHeaderByte;
}

}  // namespace zev
