/*
 * Presents a BLOB's uncompressed bytes as a stream, kept in an underlying stream either as plain
 * bytes or as a chain of header-plus-compressed-block records. Opening either starts empty or
 * walks the stored records into FBlocks, which holds each header and its position; in repair mode
 * it trims the descriptor to what was found intact. Reads turn FPosition into a block number and
 * offset and decompress through a one-block cache. Writes and growth go through appendBytes, which
 * refills the partial last block and passes each block to storeLastBlock; shrinking goes through
 * cutTo. After every change, FDescriptor is updated to match FBlocks.
 */
#include "engine/codecs/ZEVCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/codecs/ZEVChecksum.h"

namespace zev {
namespace {

// Every failure in this file leaves through here as an EABSException built from the message's code
// and text, with Args attached.
[[noreturn]] void raise(const errors::TNativeMessage& Message,
                        std::initializer_list<TFormatArg> Args) {
  throw EABSException(Message.Code, Message.Text, Args);
}

}  // namespace

// --- Records ----------------------------------------------------------------------------------

void TABSBLOBDescriptor::Load(const uint8_t* Buffer) {
  // Fields sit at offsets 0, 4, 12 and 20, followed by the two single bytes at 28 and 29. Nothing
  // is range-checked here.
  BlockSize = GetInt32LE(Buffer + 0);
  NumBlocks = GetInt64LE(Buffer + 4);
  UncompressedSize = GetInt64LE(Buffer + 12);
  StartPosition = GetInt64LE(Buffer + 20);
  CompressionAlgorithm = static_cast<TABSCompressionAlgorithm>(Buffer[28]);
  CompressionMode = Buffer[29];
}

void TABSBLOBDescriptor::Store(uint8_t* Buffer) const {
  PutInt32LE(Buffer + 0, BlockSize);
  PutInt64LE(Buffer + 4, NumBlocks);
  PutInt64LE(Buffer + 12, UncompressedSize);
  PutInt64LE(Buffer + 20, StartPosition);
  Buffer[28] = CompressionAlgorithm;
  Buffer[29] = CompressionMode;
  Buffer[30] = 0;
  Buffer[31] = 0;
}

void TABSCompressedStreamBlockHeader::Load(const uint8_t* Buffer) {
  CompressedSize = GetInt32LE(Buffer + 0);
  UncompressedSize = GetInt32LE(Buffer + 4);
  Crc32 = GetUInt32LE(Buffer + 8);
  OffsetToNextHeader = GetInt64LE(Buffer + 12);
}

void TABSCompressedStreamBlockHeader::Store(uint8_t* Buffer) const {
  PutInt32LE(Buffer + 0, CompressedSize);
  PutInt32LE(Buffer + 4, UncompressedSize);
  PutUInt32LE(Buffer + 8, Crc32);
  PutInt64LE(Buffer + 12, OffsetToNextHeader);
}

// Mode 3 fails the first test and passes the second, so it gets 524288; mode 4 falls through to
// 1048576.
int32_t DefaultBLOBBlockSize(uint8_t CompressionMode) {
  if (CompressionMode == 0) return 102400;
  if (CompressionMode <= 3) return 524288;
  if (CompressionMode <= 6) return 1048576;
  return 1572864;
}

// --- Opening ----------------------------------------------------------------------------------

TABSCompressedBLOBStream::TABSCompressedBLOBStream(TABSStream& Stream,
                                                   const TABSBLOBDescriptor& Descriptor,
                                                   bool RepairMode, bool NewBLOB)
    : LStream(&Stream), FDescriptor(Descriptor), FRepairMode(RepairMode) {
  // Read, appendBytes and cutTo divide positions by BlockSize, so it must be positive before any
  // of them runs.
  if (FDescriptor.BlockSize <= 0)
    FDescriptor.BlockSize = DefaultBLOBBlockSize(FDescriptor.CompressionMode);
  // Copies through this stream then move whole blocks.
  SetBlockSize(FDescriptor.BlockSize);
  // A new BLOB reads nothing from the underlying stream; the first write puts block 0 at
  // StartPosition.
  if (NewBLOB) {
    FDescriptor.NumBlocks = 0;
    FDescriptor.UncompressedSize = 0;
    return;
  }
  if (isPlain())
    openPlain();
  else
    openCompressed();
}

void TABSCompressedBLOBStream::openPlain() {
  FDescriptor.UncompressedSize = std::max<int64_t>(FDescriptor.UncompressedSize, 0);
  const int64_t size = LStream->GetSize();
  // Both come from a stored descriptor: a damaged one must not overflow the sum.
  int64_t needed = 0;
  // For example, StartPosition 100 and size 50 give needed 150; a 120-byte stream fails, and in
  // repair mode the size becomes 20.
  if (__builtin_add_overflow(FDescriptor.StartPosition, FDescriptor.UncompressedSize, &needed))
    needed = std::numeric_limits<int64_t>::max();
  if (size >= needed) return;
  if (!FRepairMode) raise(errors::kBLOBStreamTooSmall, {size, needed});
  // The clamp covers a StartPosition that lies beyond the end of the stream.
  FDescriptor.UncompressedSize = std::max<int64_t>(size - FDescriptor.StartPosition, 0);
}

void TABSCompressedBLOBStream::raiseUnlessRepairing(const errors::TNativeMessage& Message,
                                                    std::initializer_list<TFormatArg> Args) {
  if (!FRepairMode) raise(Message, Args);
}

// Moves the underlying stream's position, so every later read or write sets it again first.
TABSCompressedStreamBlockHeader TABSCompressedBLOBStream::readHeader(int64_t Position) {
  uint8_t bytes[TABSCompressedStreamBlockHeader::Size];
  LStream->SetPosition(Position);
  LStream->ReadBuffer(bytes, sizeof bytes);
  TABSCompressedStreamBlockHeader header;
  header.Load(bytes);
  return header;
}

// Follows OffsetToNextHeader from StartPosition for at most NumBlocks headers. A negative
// NumBlocks yields no blocks. In repair mode the walk keeps the blocks accepted before the first
// bad one.
void TABSCompressedBLOBStream::openCompressed() {
  const int64_t size = LStream->GetSize();
  int64_t position = FDescriptor.StartPosition;
  int64_t total = 0;
  for (int64_t i = 0; i < FDescriptor.NumBlocks; ++i) {
    int64_t headerEnd = 0;
    if (__builtin_add_overflow(position, static_cast<int64_t>(TABSCompressedStreamBlockHeader::Size),
                               &headerEnd))
      headerEnd = std::numeric_limits<int64_t>::max();  // a damaged StartPosition
    if (size < headerEnd) {
      raiseUnlessRepairing(errors::kBLOBHeadersStreamTooSmall, {size, headerEnd});
      break;
    }
    const TABSCompressedStreamBlockHeader header = readHeader(position);
    // Headers follow their data, and only the last block may be partial.
    const bool plausible =
        header.CompressedSize > 0 && header.UncompressedSize > 0 &&
        header.UncompressedSize <= FDescriptor.BlockSize &&
        header.OffsetToNextHeader == headerEnd + header.CompressedSize &&
        (FBlocks.empty() || FBlocks.back().Header.UncompressedSize == FDescriptor.BlockSize);
    if (!plausible) {
      raiseUnlessRepairing(errors::kBLOBInvalidBlockHeader,
                           {static_cast<int>(FDescriptor.CompressionAlgorithm),
                            header.CompressedSize, header.UncompressedSize});
      break;
    }
    // The compressed data must also fit, or loadBlock would read past the end of the stream.
    if (size < header.OffsetToNextHeader) {
      raiseUnlessRepairing(errors::kBLOBHeadersStreamTooSmall, {size, header.OffsetToNextHeader});
      break;
    }
    FBlocks.push_back({position, header});
    total += header.UncompressedSize;
    position = header.OffsetToNextHeader;
  }
  // This can differ from the stored count only in repair mode, because outside it the breaks are
  // never reached.
  FDescriptor.NumBlocks = static_cast<int64_t>(FBlocks.size());
  // Checked even when every header passed, so a descriptor whose size disagrees with its blocks
  // raises; in repair mode the summed size wins.
  if (total != FDescriptor.UncompressedSize) {
    if (!FRepairMode) raise(errors::kBLOBSizeMismatch, {FDescriptor.UncompressedSize, total});
    FDescriptor.UncompressedSize = total;
  }
}

// --- Blocks -----------------------------------------------------------------------------------

void TABSCompressedBLOBStream::loadBlock(int64_t BlockNo) {
  // A cache hit reads nothing and does not count as a decompression. BlockNo must index FBlocks.
  if (FCachedBlockNo == BlockNo) return;
  const TBlock& block = FBlocks[static_cast<size_t>(BlockNo)];
  const TABSCompressedStreamBlockHeader& header = block.Header;
  std::vector<uint8_t> compressed(static_cast<size_t>(header.CompressedSize));
  // The compressed data starts right after the 20-byte header.
  LStream->SetPosition(block.Position +
                       static_cast<int64_t>(TABSCompressedStreamBlockHeader::Size));
  LStream->ReadBuffer(compressed.data(), header.CompressedSize);

  std::vector<uint8_t> uncompressed;
  // Goes in as the expected length and comes back as the produced length.
  int64_t outSize = header.UncompressedSize;
  if (!DecompressBuffer(FDescriptor.CompressionAlgorithm, compressed.data(), header.CompressedSize,
                        outSize, uncompressed))
    raise(errors::kBLOBDecompressFailed, {static_cast<int>(FDescriptor.CompressionAlgorithm),
                                          header.CompressedSize, header.UncompressedSize});
  if (outSize != header.UncompressedSize)
    raise(errors::kBLOBDecompressSizeMismatch, {outSize, header.UncompressedSize});
  // All three checks raise even in repair mode. FCache and FCachedBlockNo change only after all of
  // them pass, so the previously cached block stays valid.
  const uint32_t checksum = CalcCRC32(0, uncompressed.data(), uncompressed.size());
  if (checksum != header.Crc32) raise(errors::kBLOBChecksumMismatch, {checksum, header.Crc32});

  FCache = std::move(uncompressed);
  FCachedBlockNo = BlockNo;
  ++FDecompressedBlockCount;
}

void TABSCompressedBLOBStream::storeLastBlock(int64_t BlockNo, std::vector<uint8_t> Block) {
  // Rewriting an existing block keeps its position; a new block goes after the last one, or at
  // StartPosition when there are none.
  const int64_t position = BlockNo < static_cast<int64_t>(FBlocks.size())
                               ? FBlocks[static_cast<size_t>(BlockNo)].Position
                           : FBlocks.empty() ? FDescriptor.StartPosition
                                             : FBlocks.back().Header.OffsetToNextHeader;
  const auto length = static_cast<int64_t>(Block.size());
  std::vector<uint8_t> compressed;
  int64_t compressedSize = 0;
  // CompressBuffer refuses empty input, so Block must not be empty; appendBytes and cutTo only
  // pass at least one byte.
  if (!CompressBuffer(FDescriptor.CompressionAlgorithm, FDescriptor.CompressionMode, Block.data(),
                      length, compressed, compressedSize))
    raise(errors::kBLOBCompressFailed,
          {static_cast<int>(FDescriptor.CompressionAlgorithm),
           static_cast<int>(FDescriptor.CompressionMode), length, compressedSize});

  TABSCompressedStreamBlockHeader header;
  header.CompressedSize = static_cast<int32_t>(compressedSize);
  header.UncompressedSize = static_cast<int32_t>(length);
  header.Crc32 = CalcCRC32(0, Block.data(), Block.size());
  // For example, position 320 and 250 compressed bytes give 590.
  header.OffsetToNextHeader =
      position + static_cast<int64_t>(TABSCompressedStreamBlockHeader::Size) + compressedSize;
  uint8_t headerBytes[TABSCompressedStreamBlockHeader::Size];
  header.Store(headerBytes);

  LStream->SetPosition(position);
  LStream->WriteBuffer(headerBytes, sizeof headerBytes);
  LStream->WriteBuffer(compressed.data(), compressedSize);
  LStream->SetSize(header.OffsetToNextHeader);  // a shorter block leaves no old bytes behind

  // Drops the entries from BlockNo on, then appends; this is valid because BlockNo is the last
  // block or one past it.
  FBlocks.resize(static_cast<size_t>(BlockNo));
  FBlocks.push_back({position, header});
  FDescriptor.NumBlocks = BlockNo + 1;
  // Every earlier block is full, so block 2 holding 400 bytes with BlockSize 1000 gives 2400.
  FDescriptor.UncompressedSize = BlockNo * FDescriptor.BlockSize + length;
  // The uncompressed bytes become the cache, so the next append to this block skips decompression.
  FCache = std::move(Block);
  FCachedBlockNo = BlockNo;
}

// Each pass compresses and writes one whole block, so repeated small appends recompress the
// partial last block every time.
void TABSCompressedBLOBStream::appendBytes(const uint8_t* Data, int64_t Count) {
  const int64_t blockSize = FDescriptor.BlockSize;
  while (Count > 0) {
    const int64_t lastNo = static_cast<int64_t>(FBlocks.size()) - 1;
    // With no blocks, the missing last block counts as full, so block 0 is started.
    const int64_t lastLength = lastNo >= 0 ? FBlocks.back().Header.UncompressedSize : blockSize;
    std::vector<uint8_t> block;
    int64_t blockNo = lastNo + 1;
    if (lastLength < blockSize) {  // fill up the partial last block first
      loadBlock(lastNo);
      // Copied because storeLastBlock takes ownership and then replaces FCache.
      block = FCache;
      blockNo = lastNo;
    }
    // For example, BlockSize 1000 with 700 bytes in the last block and Count 500 gives take 300,
    // which fills it; the next pass starts a new block with 200.
    const int64_t take = std::min(Count, blockSize - static_cast<int64_t>(block.size()));
    if (Data) {
      block.insert(block.end(), Data, Data + take);
      Data += take;
    } else {
      block.resize(block.size() + static_cast<size_t>(take), 0);
    }
    storeLastBlock(blockNo, std::move(block));
    Count -= take;
  }
}

// Called only with NewSize below UncompressedSize.
void TABSCompressedBLOBStream::cutTo(int64_t NewSize) {
  if (NewSize == 0) {
    FBlocks.clear();
    FCachedBlockNo = -1;
    FDescriptor.NumBlocks = 0;
    FDescriptor.UncompressedSize = 0;
    // Truncating at StartPosition removes every header and block.
    LStream->SetSize(FDescriptor.StartPosition);
    return;
  }
  const int64_t blockSize = FDescriptor.BlockSize;
  // With BlockSize 1000, NewSize 2500 gives lastNo 2 and lastLength 500; NewSize 2000 gives lastNo
  // 1 and lastLength 1000.
  const int64_t lastNo = (NewSize - 1) / blockSize;
  const int64_t lastLength = NewSize - lastNo * blockSize;
  const TBlock& last = FBlocks[static_cast<size_t>(lastNo)];
  if (lastLength == last.Header.UncompressedSize) {  // the cut falls between two blocks
    // Nothing is recompressed; the stream is cut right after the kept block's data.
    LStream->SetSize(last.Header.OffsetToNextHeader);
    FBlocks.resize(static_cast<size_t>(lastNo + 1));
    // Otherwise the cache would name a block that no longer exists.
    if (FCachedBlockNo > lastNo) FCachedBlockNo = -1;
    FDescriptor.NumBlocks = lastNo + 1;
    FDescriptor.UncompressedSize = NewSize;
    return;
  }
  loadBlock(lastNo);
  // Keeps the first lastLength bytes; storeLastBlock recompresses them and truncates the stream
  // after the block.
  std::vector<uint8_t> block(FCache.begin(), FCache.begin() + lastLength);
  storeLastBlock(lastNo, std::move(block));
}

// --- Stream operations ------------------------------------------------------------------------

int64_t TABSCompressedBLOBStream::Read(void* Buffer, int64_t Count) {
  // Reading at or past UncompressedSize returns 0.
  const int64_t available = FDescriptor.UncompressedSize - FPosition;
  if (Count <= 0 || available <= 0) return 0;
  const int64_t wanted = std::min(Count, available);
  auto* out = static_cast<uint8_t*>(Buffer);
  if (isPlain()) {
    LStream->SetPosition(FDescriptor.StartPosition + FPosition);
    // A negative result from the underlying stream counts as 0 bytes and leaves FPosition
    // unchanged.
    const int64_t n = std::max<int64_t>(LStream->Read(out, wanted), 0);
    FPosition += n;
    return n;
  }
  int64_t done = 0;
  while (done < wanted) {
    // For example, BlockSize 1000 and FPosition 2350 give block 2, offset 350.
    const int64_t blockNo = FPosition / FDescriptor.BlockSize;
    const int64_t offset = FPosition % FDescriptor.BlockSize;
    loadBlock(blockNo);
    const int64_t inBlock = static_cast<int64_t>(FCache.size()) - offset;
    // Stops instead of copying a negative length when the cached block ends before offset.
    if (inBlock <= 0) break;
    const int64_t n = std::min(wanted - done, inBlock);
    std::memcpy(out + done, FCache.data() + offset, static_cast<size_t>(n));
    done += n;
    FPosition += n;
  }
  return done;
}

int64_t TABSCompressedBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (isPlain()) {
    LStream->SetPosition(FDescriptor.StartPosition + FPosition);
    const int64_t n = std::max<int64_t>(LStream->Write(in, Count), 0);
    FPosition += n;
    FDescriptor.UncompressedSize = std::max(FDescriptor.UncompressedSize, FPosition);
    return n;
  }
  if (FPosition < FDescriptor.UncompressedSize) return 0;
  // For example, with size 100, FPosition 150 and a 10-byte write, 50 zero bytes are appended
  // first and the size becomes 160.
  if (FPosition > FDescriptor.UncompressedSize)
    appendBytes(nullptr, FPosition - FDescriptor.UncompressedSize);
  appendBytes(in, Count);
  FPosition += Count;
  return Count;
}

int64_t TABSCompressedBLOBStream::Seek(int64_t Offset, TABSSeekOrigin Origin) {
  const int64_t target = targetPosition(Offset, Origin, FPosition, FDescriptor.UncompressedSize);
  // A negative target is returned without moving the position.
  if (target >= 0) FPosition = target;
  return target;
}

void TABSCompressedBLOBStream::SetSize(int64_t NewSize) {
  checkNewSize(NewSize);
  if (isPlain()) {
    // Cutting or growing the underlying stream at StartPosition + NewSize leaves no bytes after
    // the BLOB.
    LStream->SetSize(FDescriptor.StartPosition + NewSize);
    FDescriptor.UncompressedSize = NewSize;
    return;
  }
  // Equal sizes do nothing; growth appends zero bytes block by block.
  if (NewSize > FDescriptor.UncompressedSize)
    appendBytes(nullptr, NewSize - FDescriptor.UncompressedSize);
  else if (NewSize < FDescriptor.UncompressedSize)
    cutTo(NewSize);
}

int64_t TABSCompressedBLOBStream::CompressedSize() const {
  if (isPlain()) return FDescriptor.UncompressedSize;
  // For example, StartPosition 100 and a last OffsetToNextHeader of 690 give 590 stored bytes,
  // headers included.
  return FBlocks.empty() ? 0 : FBlocks.back().Header.OffsetToNextHeader - FDescriptor.StartPosition;
}

double TABSCompressedBLOBStream::CompressionRate() const {
  if (FDescriptor.UncompressedSize <= 0) return 0;
  // 2000 uncompressed bytes stored in 590 give 100 * (1 - 0.295) = 70.5; a plain BLOB always gives
  // 0.
  return 100.0 * (1.0 - static_cast<double>(CompressedSize()) /
                            static_cast<double>(FDescriptor.UncompressedSize));
}

}  // namespace zev
