/*
 * Tests TABSCompressedBLOBStream, which keeps a BLOB inside another stream from the descriptor's
 * StartPosition, either as raw bytes or as a chain of blocks of BlockSize bytes compressed one by
 * one. Each compressed block sits behind a 20-byte header whose OffsetToNextHeader is an absolute
 * position in the stored stream. The tests write a BLOB through newBLOB, keep its BLOBDescriptor,
 * and read the same stored bytes back through reopen. reopen checks the chain against the
 * descriptor as it is built, and either raises or, in repair mode, keeps the readable part. Other
 * helpers parse or hand-build chains, so single fields can be damaged and the exact error texts
 * checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "engine/codecs/ZEVChecksum.h"
#include "engine/codecs/ZEVCompressedBLOBStream.h"
#include "tests/engine/base/EngineErrorOf.h"

namespace {

using namespace zev;

using TBytes = std::vector<uint8_t>;

// Byte i is Seed + (i % 61) * 3 + i / 97, cut to 8 bits; with Seed 1, i = 0 and i = 61 both give
// 1, while i = 97 gives 1 + 36 * 3 + 1 = 110.
TBytes pattern(size_t Size, uint8_t Seed = 1) {
  TBytes bytes(Size);
  // Repeats often enough to compress, varies enough to tell positions apart.
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Seed + (i % 61) * 3 + i / 97);
  return bytes;
}

// Only these four fields are set. A BlockSize of 0 asks the stream for the default of the mode, as
// DefaultBlockSizeByMode shows.
TABSBLOBDescriptor descriptorOf(TABSCompressionAlgorithm Algorithm, uint8_t Mode, int32_t BlockSize,
                                int64_t StartPosition = 0) {
  TABSBLOBDescriptor d;
  d.CompressionAlgorithm = Algorithm;
  d.CompressionMode = Mode;
  d.BlockSize = BlockSize;
  d.StartPosition = StartPosition;
  return d;
}

// Copies the whole memory stream, prefix included, whatever its current position.
TBytes bytesOf(TABSMemoryStream& Stream) {
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.GetSize());
}

// Truncates first so that no old byte survives past the new content; the position is left at the
// end.
void replaceContent(TABSMemoryStream& Stream, const TBytes& Bytes) {
  Stream.SetSize(0);
  Stream.SetPosition(0);
  Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// The buffer is sized for Count and then shrunk to what Read returned, so a read past the end
// yields a shorter or empty vector rather than padding.
TBytes readAt(TABSStream& Stream, int64_t Position, int64_t Count) {
  TBytes bytes(static_cast<size_t>(Count));
  Stream.SetPosition(Position);
  bytes.resize(static_cast<size_t>(Stream.Read(bytes.data(), Count)));
  return bytes;
}

// Asks for 10 bytes more than GetSize, so a stream that hands back more than its size would show
// up as a mismatch.
TBytes contentOf(TABSStream& Stream) { return readAt(Stream, 0, Stream.GetSize() + 10); }

void writeAt(TABSStream& Stream, int64_t Position, const TBytes& Bytes) {
  Stream.SetPosition(Position);
  Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// The block headers of a stored chain, read with the on-disk layout from Start to the end.
std::vector<TABSCompressedStreamBlockHeader> headersOf(const TBytes& Stored, int64_t Start) {
  std::vector<TABSCompressedStreamBlockHeader> headers;
  int64_t position = Start;
  // Stops once fewer than 20 bytes, one header, remain after the current position.
  while (position + 20 <= static_cast<int64_t>(Stored.size())) {
    TABSCompressedStreamBlockHeader h;
    h.Load(Stored.data() + position);
    headers.push_back(h);
    // Offsets are absolute within Stored, so the walk ends when the last header points at the end
    // of the stored bytes.
    position = h.OffsetToNextHeader;
  }
  return headers;
}

// A stored chain built by hand: each block as the given compressed bytes under a header that
// says UncompressedSize and Crc32.
struct THandBlock {
  TBytes Compressed;
  // May be set to differ from the real decompressed length, to build a block that contradicts its
  // header.
  int32_t UncompressedSize;
  uint32_t Crc32;
};

// Offsets count from the start of the returned chain, so it must be stored at position 0. With
// compressed sizes 30 and 25 the two headers point to 50 and 95, and 95 is the total length.
TBytes chainOf(const std::vector<THandBlock>& Blocks) {
  TBytes stored;
  for (const auto& b : Blocks) {
    TABSCompressedStreamBlockHeader h;
    h.CompressedSize = static_cast<int32_t>(b.Compressed.size());
    h.UncompressedSize = b.UncompressedSize;
    h.Crc32 = b.Crc32;
    h.OffsetToNextHeader = static_cast<int64_t>(stored.size() + 20 + b.Compressed.size());
    uint8_t bytes[20];
    h.Store(bytes);
    stored.insert(stored.end(), bytes, bytes + 20);
    stored.insert(stored.end(), b.Compressed.begin(), b.Compressed.end());
  }
  return stored;
}

// Compresses at mode 6 and records the true length and CRC. EXPECT rather than ASSERT lets a
// failed compression still return a block.
THandBlock zlibBlock(const TBytes& Data) {
  std::vector<uint8_t> out;
  int64_t outSize = 0;
  EXPECT_TRUE(
      CompressBuffer(acaZLIB, 6, Data.data(), static_cast<int64_t>(Data.size()), out, outSize));
  return {out, static_cast<int32_t>(Data.size()), CalcCRC32(0, Data.data(), Data.size())};
}

// Used for BLOBs that a test fills from scratch; the fourth constructor flag is true here and
// false in reopen.
std::unique_ptr<TABSCompressedBLOBStream> newBLOB(TABSStream& Stored,
                                                  const TABSBLOBDescriptor& Descriptor) {
  return std::make_unique<TABSCompressedBLOBStream>(Stored, Descriptor, false, true);
}

// Builds a stream over bytes already stored, described by Descriptor; the constructor checks the
// chain, so a damaged chain raises here unless Repair is set.
std::unique_ptr<TABSCompressedBLOBStream> reopen(TABSStream& Stored,
                                                 const TABSBLOBDescriptor& Descriptor,
                                                 bool Repair = false) {
  return std::make_unique<TABSCompressedBLOBStream>(Stored, Descriptor, Repair, false);
}

// Compares Expected.size() bytes starting at Offset, and reports the offset on a mismatch.
void expectBytes(const uint8_t* Buffer, size_t Offset, const TBytes& Expected) {
  EXPECT_EQ(TBytes(Buffer + Offset, Buffer + Offset + Expected.size()), Expected)
      << "at offset " << Offset;
}

// --- Records ----------------------------------------------------------------------------------

TEST(TABSBLOBDescriptor, LayoutOfTheThirtyTwoBytes) {
  // The 32-byte record is little-endian: BlockSize (4) at 0, NumBlocks (8) at 4, UncompressedSize
  // (8) at 12, StartPosition (8) at 20, then algorithm and mode bytes at 28 and 29 and two zero
  // bytes.
  TABSBLOBDescriptor d;
  d.BlockSize = 0x11223344;
  d.NumBlocks = 0x0102030405060708;
  d.UncompressedSize = 0x1112131415161718;
  d.StartPosition = 0x2122232425262728;
  d.CompressionAlgorithm = acaBZIP;
  d.CompressionMode = 9;
  // One byte more than the record, preset to 0xEE, shows that Store writes nothing past byte 31.
  uint8_t bytes[33];
  std::fill(std::begin(bytes), std::end(bytes), 0xEE);
  d.Store(bytes);
  EXPECT_EQ(TABSBLOBDescriptor::Size, 32u);
  expectBytes(bytes, 0, {0x44, 0x33, 0x22, 0x11});
  expectBytes(bytes, 4, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  expectBytes(bytes, 12, {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11});
  expectBytes(bytes, 20, {0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21});
  // acaBZIP is stored as 2; byte 32 must still be the 0xEE sentinel.
  expectBytes(bytes, 28, {2, 9, 0, 0, 0xEE});
  TABSBLOBDescriptor back;
  back.Load(bytes);
  EXPECT_EQ(back.BlockSize, d.BlockSize);
  EXPECT_EQ(back.NumBlocks, d.NumBlocks);
  EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(back.StartPosition, d.StartPosition);
  EXPECT_EQ(back.CompressionAlgorithm, acaBZIP);
  EXPECT_EQ(back.CompressionMode, 9);
}

TEST(TABSCompressedStreamBlockHeader, LayoutOfTheTwentyBytes) {
  TABSCompressedStreamBlockHeader h;
  h.CompressedSize = 0x01020304;
  // A negative length is stored in two's complement, FE FF FF FF.
  h.UncompressedSize = -2;
  h.Crc32 = 0xA1B2C3D4;
  h.OffsetToNextHeader = 0x0B0C0D0E0F101112;
  uint8_t bytes[21];
  bytes[20] = 0xEE;
  h.Store(bytes);
  EXPECT_EQ(TABSCompressedStreamBlockHeader::Size, 20u);
  expectBytes(bytes, 0, {0x04, 0x03, 0x02, 0x01});
  expectBytes(bytes, 4, {0xFE, 0xFF, 0xFF, 0xFF});
  expectBytes(bytes, 8, {0xD4, 0xC3, 0xB2, 0xA1});
  expectBytes(bytes, 12, {0x12, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0xEE});
  TABSCompressedStreamBlockHeader back;
  back.Load(bytes);
  EXPECT_EQ(back.CompressedSize, h.CompressedSize);
  EXPECT_EQ(back.UncompressedSize, -2);
  EXPECT_EQ(back.Crc32, h.Crc32);
  EXPECT_EQ(back.OffsetToNextHeader, h.OffsetToNextHeader);
}

TEST(TABSCompressedBLOBStream, DefaultBlockSizeByMode) {
  // Mode 0 gives 100 KiB, modes 1 to 3 give 512 KiB, 4 to 6 give 1 MiB, and 7 to 10 give 1.5 MiB.
  const int32_t expected[] = {102400,  524288,  524288,  524288,  1048576, 1048576,
                              1048576, 1572864, 1572864, 1572864, 1572864};
  for (uint8_t mode = 0; mode <= 10; ++mode)
    EXPECT_EQ(DefaultBLOBBlockSize(mode), expected[mode]) << int(mode);

  TABSMemoryStream stored;
  // A BlockSize of 0 in the descriptor is replaced with the default of mode 5, 1048576.
  auto byDefault = newBLOB(stored, descriptorOf(acaZLIB, 5, 0));
  EXPECT_EQ(byDefault->BLOBDescriptor().BlockSize, 1048576);
  EXPECT_EQ(byDefault->GetBlockSize(), 1048576);  // copies move whole blocks
  auto own = newBLOB(stored, descriptorOf(acaZLIB, 5, 777));
  EXPECT_EQ(own->BLOBDescriptor().BlockSize, 777);
}

// --- Writing and reading ----------------------------------------------------------------------

class BLOBRoundTrip : public testing::TestWithParam<TABSCompressionAlgorithm> {};

// Odd-sized appends behind a prefix that the BLOB leaves alone, then reads at arbitrary
// positions through a stream reopened from the descriptor.
TEST_P(BLOBRoundTrip, AppendsThenReadsAnywhereAfterReopening) {
  const TABSCompressionAlgorithm algorithm = GetParam();
  const TBytes prefix = {'P', 'R', 'E', 'F', 'I', 'X', '_'};
  TABSMemoryStream stored;
  stored.WriteBuffer(prefix.data(), 7);
  const TBytes data = pattern(3500);
  TABSBLOBDescriptor descriptor;
  {
    // StartPosition 7 puts the BLOB just behind the 7-byte prefix, which must stay intact.
    auto blob = newBLOB(stored, descriptorOf(algorithm, 9, 1000, 7));
    size_t done = 0;
    // The pieces total 3500. After 1 + 999 the data ends exactly on a block boundary, after 1000
    // more on the next one, and the single byte then opens block 3, so the blocks hold 1000, 1000,
    // 1000 and 500 bytes.
    for (const size_t piece : {1, 999, 1000, 1, 1499}) {
      EXPECT_EQ(blob->Write(data.data() + done, static_cast<int64_t>(piece)),
                static_cast<int64_t>(piece));
      done += piece;
    }
    descriptor = blob->BLOBDescriptor();
    // CompressedSize counts everything the BLOB stored behind the prefix.
    EXPECT_EQ(blob->CompressedSize(), stored.GetSize() - 7);
  }
  EXPECT_EQ(descriptor.UncompressedSize, 3500);
  // Raw storage has no block headers, so NumBlocks stays 0 and the data follows the prefix byte
  // for byte.
  EXPECT_EQ(descriptor.NumBlocks, algorithm == acaNone ? 0 : 4);
  const TBytes storedBytes = bytesOf(stored);
  EXPECT_EQ(TBytes(storedBytes.begin(), storedBytes.begin() + 7), prefix);
  if (algorithm == acaNone) {
    EXPECT_EQ(TBytes(storedBytes.begin() + 7, storedBytes.end()), data);
  } else {
    const auto headers = headersOf(storedBytes, 7);
    ASSERT_EQ(headers.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const int32_t length = i < 3 ? 1000 : 500;
      EXPECT_EQ(headers[i].UncompressedSize, length);
      EXPECT_EQ(headers[i].Crc32, CalcCRC32(0, data.data() + i * 1000, length));
    }
    // The last header points to the end of the stored stream, which is also the end of the chain.
    EXPECT_EQ(headers.back().OffsetToNextHeader, stored.GetSize());
  }

  auto blob = reopen(stored, descriptor);
  EXPECT_EQ(blob->GetSize(), 3500);
  std::mt19937 random(5);
  for (int i = 0; i < 40; ++i) {
    // Positions reach up to 3599 and counts up to 2499. For position 3400 and count 200 only 100
    // bytes exist; for position 3550 the read must be empty.
    const int64_t position = random() % 3600;
    const int64_t count = random() % 2500;
    const int64_t available = std::max<int64_t>(0, std::min<int64_t>(count, 3500 - position));
    EXPECT_EQ(readAt(*blob, position, count),
              TBytes(data.begin() + std::min<int64_t>(position, 3500),
                     data.begin() + std::min<int64_t>(position, 3500) + available))
        << position << " " << count;
  }
  TABSMemoryStream copy;
  // SaveToStream writes the uncompressed content, not the stored chain.
  blob->SaveToStream(copy);
  EXPECT_EQ(bytesOf(copy), data);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, BLOBRoundTrip,
                         testing::Values(acaZLIB, acaBZIP, acaPPM, acaNone),
                         [](const auto& Info) { return CompressionAlgorithmName(Info.param); });

TEST(TABSCompressedBLOBStream, OneBlockExactlyThenOneByteMore) {
  TABSMemoryStream stored;
  auto blob = newBLOB(stored, descriptorOf(acaZLIB, 1, 64));
  const TBytes data = pattern(65);
  // Exactly 64 bytes fill one block, which gets one header.
  blob->WriteBuffer(data.data(), 64);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 1);
  EXPECT_EQ(headersOf(bytesOf(stored), 0).size(), 1u);
  // One more byte starts a second block of 1 byte; the first block stays a full 64.
  blob->WriteBuffer(data.data() + 64, 1);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 2);
  const auto headers = headersOf(bytesOf(stored), 0);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].UncompressedSize, 64);
  EXPECT_EQ(headers[1].UncompressedSize, 1);
  EXPECT_EQ(headers[1].Crc32, CalcCRC32(0, &data[64], 1));
  EXPECT_EQ(contentOf(*blob), data);
}

// A compressed BLOB is only appended to: before the end nothing happens, past the end the gap
// is filled with zeros first.
TEST(TABSCompressedBLOBStream, WritesBeforeTheEndAreRefusedAndPastTheEndGrowIt) {
  for (const TABSCompressionAlgorithm algorithm : {acaZLIB, acaBZIP}) {
    // Blocks of 4 spread the 10 bytes over three blocks (4, 4, 2), so the gap and the appended
    // bytes cross block boundaries.
    for (const int32_t blockSize : {100, 4}) {
      SCOPED_TRACE(CompressionAlgorithmName(algorithm) + " blocks of " + std::to_string(blockSize));
      TABSMemoryStream stored;
      auto blob = newBLOB(stored, descriptorOf(algorithm, 9, blockSize));
      const TBytes ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
      blob->WriteBuffer(ten.data(), 10);
      const TBytes before = bytesOf(stored);

      blob->SetPosition(0);
      // Writing before the end returns 0 and leaves both the size and the stored bytes unchanged.
      EXPECT_EQ(blob->Write("VWXYZ", 5), 0);
      EXPECT_EQ(blob->GetSize(), 10);
      EXPECT_EQ(bytesOf(stored), before);

      // Position 12 lies 2 bytes past the end of 10, so two zero bytes come first and the size
      // becomes 12 + 5 = 17.
      blob->SetPosition(12);
      EXPECT_EQ(blob->Write("VWXYZ", 5), 5);
      EXPECT_EQ(blob->GetSize(), 17);
      EXPECT_EQ(blob->GetPosition(), 17);
      TBytes expected = ten;
      // The explicit length 7 keeps the two leading NUL characters in the string.
      for (const char c : std::string("\0\0VWXYZ", 7)) expected.push_back(static_cast<uint8_t>(c));
      EXPECT_EQ(contentOf(*blob), expected);
      auto again = reopen(stored, blob->BLOBDescriptor());
      EXPECT_EQ(contentOf(*again), expected);
      // With blocks of 4, 17 bytes make blocks of 4, 4, 4, 4 and 1, which is five; with blocks of
      // 100 they make one.
      EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, blockSize == 4 ? 5 : 1);
    }
  }
}

TEST(TABSCompressedBLOBStream, SetSizeGrowsWithZerosAndCutsInsideABlock) {
  TABSMemoryStream stored;
  auto blob = newBLOB(stored, descriptorOf(acaZLIB, 6, 100, 3));
  // The prefix is written into the stored stream directly, while the BLOB begins its chain at
  // position 3.
  stored.WriteBuffer("abc", 3);
  const TBytes start = pattern(30);
  blob->WriteBuffer(start.data(), 30);
  blob->SetPosition(5);

  // 350 bytes in blocks of 100 make four blocks, the last holding 50, and bytes 30 to 349 are
  // zero.
  blob->SetSize(350);
  TBytes expected = start;
  expected.resize(350, 0);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 4);
  EXPECT_EQ(contentOf(*blob), expected);

  blob->SetSize(150);  // inside the second block
  expected.resize(150);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(blob->GetSize(), 150);
  // Cutting at 150 rewrites the second block to 50 bytes, and its header now points at the new end
  // of the stored stream.
  auto headers = headersOf(bytesOf(stored), 3);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].UncompressedSize, 50);
  EXPECT_EQ(headers[1].OffsetToNextHeader, stored.GetSize());
  EXPECT_EQ(contentOf(*blob), expected);

  blob->SetSize(100);  // on a block boundary
  expected.resize(100);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 1);
  EXPECT_EQ(headersOf(bytesOf(stored), 3).size(), 1u);

  // Writing at 100, right at the end, opens a new block after the single full one.
  writeAt(*blob, 100, {'+', '+'});
  expected.push_back('+');
  expected.push_back('+');
  auto again = reopen(stored, blob->BLOBDescriptor());
  EXPECT_EQ(contentOf(*again), expected);

  // Size 0 leaves only the 3-byte prefix in the stored stream.
  blob->SetSize(0);
  EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, 0);
  EXPECT_EQ(blob->CompressedSize(), 0);
  EXPECT_EQ(stored.GetSize(), 3);
  // A negative size raises; the message reports position 102, which the write of 2 bytes at 100
  // left, and the stream size of 0.
  EXPECT_EQ(errorOf([&] { blob->SetSize(-1); }),
            "Cannot write to stream. Position = 102, Stream size = 0, Block size = -1, Bytes Write "
            "= 0 - Native error: 10093");
}

TEST(TABSCompressedBLOBStream, PlainBLOBIsReadAndWrittenInPlace) {
  TABSMemoryStream stored;
  stored.WriteBuffer("hdr", 3);
  // With acaNone the BLOB is a plain byte range starting at 3, so bytes inside it can be
  // overwritten.
  auto blob = newBLOB(stored, descriptorOf(acaNone, 0, 0, 3));
  writeAt(*blob, 0, {'a', 'b', 'c', 'd', 'e', 'f'});
  writeAt(*blob, 2, {'X', 'Y'});  // plain bytes may be overwritten
  EXPECT_EQ(bytesOf(stored), (TBytes{'h', 'd', 'r', 'a', 'b', 'X', 'Y', 'e', 'f'}));
  // Shrinking to 4 truncates the stored stream to 3 + 4 = 7, and growing again to 6 pads with
  // zeros.
  blob->SetSize(4);
  EXPECT_EQ(stored.GetSize(), 7);
  blob->SetSize(6);
  EXPECT_EQ(contentOf(*blob), (TBytes{'a', 'b', 'X', 'Y', 0, 0}));
  // Raw bytes count as their own compressed size, and the rate is 0.
  EXPECT_EQ(blob->CompressedSize(), 6);
  EXPECT_EQ(blob->CompressionRate(), 0);
}

TEST(TABSCompressedBLOBStream, CompressedSizeAndRate) {
  TABSMemoryStream stored;
  auto blob = newBLOB(stored, descriptorOf(acaZLIB, 9, 1000));
  // An empty BLOB reports a rate of 0, with no division by its zero size.
  EXPECT_EQ(blob->CompressionRate(), 0);
  const TBytes data(5000, 'a');
  blob->WriteBuffer(data.data(), 5000);
  EXPECT_EQ(blob->CompressedSize(), stored.GetSize());
  EXPECT_LT(blob->CompressedSize(), 5000);
  // The rate is the percentage saved: 50 stored bytes out of 5000 would give 100 * (1 - 0.01) =
  // 99.
  EXPECT_DOUBLE_EQ(blob->CompressionRate(),
                   100.0 * (1.0 - static_cast<double>(blob->CompressedSize()) / 5000.0));
}

TEST(TABSCompressedBLOBStream, CompressionFailureRaisesAndChangesNothing) {
  const struct {
    TABSCompressionAlgorithm Algorithm;
    uint8_t Mode;
    const char* Message;
  } cases[] = {{acaZLIB, 10,
                "Compress buffer failed. CompAlg = 1, CompMode = 10, InSize = 5, OutSize = 0 - "
                "Native error: 10085"}};
  for (const auto& c : cases) {
    TABSMemoryStream stored;
    auto blob = newBLOB(stored, descriptorOf(c.Algorithm, c.Mode, 100));
    // The write raises with the compression message, and neither the BLOB nor the stored stream
    // grows.
    EXPECT_EQ(errorOf([&] { blob->Write("abcde", 5); }), c.Message);
    EXPECT_EQ(blob->GetSize(), 0);
    EXPECT_EQ(stored.GetSize(), 0);
  }
}

// --- Damaged and short streams ----------------------------------------------------------------

// Reads decompress only the blocks they touch: a damaged first block does not stop a read of
// the third.
TEST(TABSCompressedBLOBStream, DamagedBlocksRaiseTheirMessageWhenRead) {
  const TBytes data = pattern(250);
  TABSMemoryStream stored;
  TABSBLOBDescriptor descriptor;
  {
    auto blob = newBLOB(stored, descriptorOf(acaZLIB, 6, 100));
    blob->WriteBuffer(data.data(), 250);
    descriptor = blob->BLOBDescriptor();
  }
  // The CRC of the first 100 bytes is what the stream computes when it decodes block 0.
  const uint32_t realCrc = CalcCRC32(0, data.data(), 100);
  // Bytes 8 to 11 of the first header hold Crc32, following the header layout test.
  writeAt(stored, 8, {0x01, 0x00, 0x00, 0x00});  // block 0's Crc32
  auto blob = reopen(stored, descriptor);
  // Bytes 200 to 249 lie wholly in block 2, so block 0 is never decoded.
  EXPECT_EQ(readAt(*blob, 200, 50), TBytes(data.begin() + 200, data.end()));
  // A read inside block 0 decodes it and compares the CRC it computes with the stored value of 1.
  EXPECT_EQ(errorOf([&] { readAt(*blob, 10, 5); }),
            "Decompress buffer failed. CheckSum = " + std::to_string(realCrc) +
                ", Header.Crc32 = 1 - Native error: 10086");
}

TEST(TABSCompressedBLOBStream, BlockThatDecompressesWrongRaises) {
  const TBytes ten = pattern(10);
  const TBytes eight(ten.begin(), ten.begin() + 8);
  THandBlock garbled = zlibBlock(ten);
  // The two leading bytes are kept, so the zlib header still parses while the rest no longer
  // decodes.
  for (size_t i = 2; i < garbled.Compressed.size(); ++i) garbled.Compressed[i] ^= 0x55;
  THandBlock shorter = zlibBlock(eight);
  // Data of 8 bytes under a header that claims 10.
  shorter.UncompressedSize = 10;
  const struct {
    THandBlock Block;
    std::string Message;
  } cases[] = {
      {shorter,
       "Decompress buffer failed. UncompSize = 8, Header.UncompSize = 10 - Native error: "
       "10084"},
      {garbled, "Decompress buffer failed. CompAlg = 1, InSize = " +
                    std::to_string(garbled.Compressed.size()) +
                    ", OutSize = 10 - Native error: 10083"},
  };
  for (const auto& c : cases) {
    TABSMemoryStream stored;
    replaceContent(stored, chainOf({c.Block}));
    TABSBLOBDescriptor descriptor = descriptorOf(acaZLIB, 6, 100);
    // The descriptor describes the one-block, 10-byte chain by hand, since no stream wrote it.
    descriptor.NumBlocks = 1;
    descriptor.UncompressedSize = 10;
    auto blob = reopen(stored, descriptor);
    EXPECT_EQ(errorOf([&] { contentOf(*blob); }), c.Message);
  }
}

// A stored chain cut short: outside repair mode the opening fails, in repair mode the BLOB
// keeps the whole blocks found and goes on from there.
TEST(TABSCompressedBLOBStream, StreamTooShortForTheChain) {
  const TBytes data = pattern(350);
  TABSMemoryStream original;
  TABSBLOBDescriptor descriptor;
  {
    auto blob = newBLOB(original, descriptorOf(acaBZIP, 1, 100));
    blob->WriteBuffer(data.data(), 350);
    descriptor = blob->BLOBDescriptor();
  }
  const TBytes full = bytesOf(original);
  const auto headers = headersOf(full, 0);
  ASSERT_EQ(headers.size(), 4u);
  // block2 and block3 are the positions where the third and fourth headers begin.
  const int64_t block2 = headers[1].OffsetToNextHeader;
  const int64_t block3 = headers[2].OffsetToNextHeader;
  const struct {
    int64_t CutAt;
    int64_t NeededSize;
    int64_t BlocksKept;
  } cases[] = {
      {block3 + 10, block3 + 20, 3},                    // inside the last header
      {block2 + 23, headers[2].OffsetToNextHeader, 2},  // inside block 2's data
      {block3, block3 + 20, 3},                         // the last block missing
      {0, 20, 0},                                       // nothing at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cut at " + std::to_string(c.CutAt));
    TABSMemoryStream stored;
    replaceContent(stored, TBytes(full.begin(), full.begin() + c.CutAt));
    EXPECT_EQ(errorOf([&] { reopen(stored, descriptor); }),
              "Stream size = " + std::to_string(c.CutAt) + " too small. Should be at least = " +
                  std::to_string(c.NeededSize) + " - Native error: 10082");

    auto blob = reopen(stored, descriptor, /*Repair*/ true);
    // Repair keeps only whole blocks before the cut; each holds 100 bytes.
    EXPECT_EQ(blob->BLOBDescriptor().NumBlocks, c.BlocksKept);
    EXPECT_EQ(blob->GetSize(), c.BlocksKept * 100);
    TBytes expected(data.begin(), data.begin() + c.BlocksKept * 100);
    EXPECT_EQ(contentOf(*blob), expected);
    // Appending after a repair replaces the broken tail.
    writeAt(*blob, blob->GetSize(), {'e', 'n', 'd'});
    expected.insert(expected.end(), {'e', 'n', 'd'});
    auto again = reopen(stored, blob->BLOBDescriptor());
    EXPECT_EQ(contentOf(*again), expected);
  }
}

TEST(TABSCompressedBLOBStream, PlainStreamTooShort) {
  TABSMemoryStream stored;
  replaceContent(stored, pattern(50));
  // The BLOB needs start + 100 stored bytes, but only 50 exist.
  for (const int64_t start : {0, 20}) {
    TABSBLOBDescriptor descriptor = descriptorOf(acaNone, 0, 0, start);
    descriptor.UncompressedSize = 100;
    EXPECT_EQ(errorOf([&] { reopen(stored, descriptor); }),
              "Stream size = 50 too small. Should be at least = " + std::to_string(start + 100) +
                  " - Native error: 10081");
    // Repair trims the BLOB to what the stored stream holds: 50 - start bytes.
    auto blob = reopen(stored, descriptor, /*Repair*/ true);
    EXPECT_EQ(blob->GetSize(), 50 - start);
    const TBytes all = pattern(50);
    EXPECT_EQ(contentOf(*blob), TBytes(all.begin() + start, all.end()));
  }
}

TEST(TABSCompressedBLOBStream, ChainThatContradictsItselfOrItsDescriptor) {
  const TBytes data = pattern(150);
  const THandBlock full = zlibBlock(TBytes(data.begin(), data.begin() + 100));
  const THandBlock half = zlibBlock(TBytes(data.begin() + 100, data.end()));
  TBytes badOffset = chainOf({full, half});
  // Byte 12 is the low byte of block 0's OffsetToNextHeader, so the offset is off by one.
  badOffset[12] ^= 0x01;  // block 0's OffsetToNextHeader
  const struct {
    const char* Name;
    TBytes Stored;
    int64_t UncompressedSize;
    std::string Message;
    int64_t RepairedSize;
  } cases[] = {
      {"partial block in the middle", chainOf({half, full}), 150,
       "Decompress buffer failed. CompAlg = 1, InSize = " + std::to_string(full.Compressed.size()) +
           ", OutSize = 100 - Native error: 10087",
       50},
      {"offset to the next header off", badOffset, 150,
       "Decompress buffer failed. CompAlg = 1, InSize = " + std::to_string(full.Compressed.size()) +
           ", OutSize = 100 - Native error: 10087",
       0},
      {"descriptor size off", chainOf({full, half}), 151,
       "Decompress buffer failed. UncompSize = 151, Header.UncompSize = 150 - Native error: 10088",
       150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TABSMemoryStream stored;
    replaceContent(stored, c.Stored);
    TABSBLOBDescriptor descriptor = descriptorOf(acaZLIB, 6, 100);
    descriptor.NumBlocks = 2;
    descriptor.UncompressedSize = c.UncompressedSize;
    EXPECT_EQ(errorOf([&] { reopen(stored, descriptor); }), c.Message);
    auto blob = reopen(stored, descriptor, /*Repair*/ true);
    EXPECT_EQ(blob->GetSize(), c.RepairedSize);
    // Repair also rewrites UncompressedSize in the descriptor to the size it kept.
    EXPECT_EQ(blob->BLOBDescriptor().UncompressedSize, c.RepairedSize);
  }
}

}  // namespace
