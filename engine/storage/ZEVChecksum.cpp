#include "engine/storage/ZEVChecksum.h"

#include <zlib.h>

#include <algorithm>

// The engine's checksum is the CRC-32 register without its inversions: zlib's crc32() inverts
// the register before and after, so inverting around it gives the raw register update, with
// zlib's fast table lanes instead of one table look-up per byte.
uint32_t CalcCRC32(uint32_t Seed, const void* Buffer, size_t Length) {
  const auto* p = static_cast<const Bytef*>(Buffer);
  uLong crc = ~Seed & 0xFFFFFFFFu;
  while (Length > 0) {
    const uInt chunk = static_cast<uInt>(std::min<size_t>(Length, 1u << 30));
    crc = crc32(crc, p, chunk);
    p += chunk;
    Length -= chunk;
  }
  return ~static_cast<uint32_t>(crc);
}
