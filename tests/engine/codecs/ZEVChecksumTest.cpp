#include "engine/codecs/ZEVChecksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

using namespace zev;

namespace {

TEST(Checksum, KnownValues) {
  const struct {
    std::string Bytes;
    uint32_t Seed, Expected;
  } cases[] = {
      {"abc", 0, 0xCA6598D0u},
      {"", 0, 0},
      {"", 0x12345678u, 0x12345678u},  // nothing to fold in: the seed itself
      {std::string(1, '\0'), 0, 0},    // a zero byte on a zero register stays zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(CalcCRC32(c.Seed, c.Bytes.data(), c.Bytes.size()), c.Expected) << c.Bytes;
}

TEST(Checksum, IsTheStandardCrcWithoutItsInversions) {
  // The usual CRC-32 starts from 0xFFFFFFFF and inverts at the end: seeding with all ones and
  // inverting the result must give zlib's value.
  std::string text(1000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  const uLong zlibCrc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
  EXPECT_EQ(~CalcCRC32(0xFFFFFFFFu, text.data(), text.size()), zlibCrc);
}

TEST(Checksum, ChainsOverPieces) {
  const std::string text = "Gestion des d\xE9" "chets";
  const uint32_t whole = CalcCRC32(0, text.data(), text.size());
  const uint32_t first = CalcCRC32(0, text.data(), 5);
  EXPECT_EQ(CalcCRC32(first, text.data() + 5, text.size() - 5), whole);
}

// Long buffers take another path than short ones (whole 16-byte blocks folded, the rest through
// the table): every length around the blocks and the 64-byte lanes, a page's data area, every
// start within a 16-byte block and several seeds agree with the table computed byte by byte.
TEST(Checksum, EveryLengthAlignmentAndSeedAgreesWithTheBytewiseTable) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  auto bytewise = [&](uint32_t Crc, const uint8_t* p, size_t n) {
    while (n--) Crc = table[(Crc ^ *p++) & 0xFF] ^ (Crc >> 8);
    return Crc;
  };
  std::vector<uint8_t> bytes(4200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4056u, 4080u, 4095u, 4096u, 4100u}) lengths.push_back(n);
  int wrong = 0;
  for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x89ABCDEFu})
    for (size_t start = 0; start < 16; ++start)
      for (size_t n : lengths) {
        const uint8_t* p = bytes.data() + start;
        wrong += CalcCRC32(seed, p, n) != bytewise(seed, p, n);
      }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
