#include "engine/codecs/ZEVChecksum.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zev {

namespace {

// The raw register update over Length bytes through zlib: its crc32() inverts the register
// before and after, so inverting around it leaves the bare update, with zlib's table lanes.
uint32_t tableUpdate(uint32_t Register, const uint8_t* Bytes, size_t Length) {
  uLong crc = ~Register & 0xFFFFFFFFu;
  while (Length > 0) {
    const uInt chunk = static_cast<uInt>(std::min<size_t>(Length, 1u << 30));
    crc = crc32(crc, Bytes, chunk);
    Bytes += chunk;
    Length -= chunk;
  }
  return ~static_cast<uint32_t>(crc);
}

#if defined(__x86_64__)

// The published folding of a CRC with carry-less multiplication (Gopal et al., "Fast CRC
// computation for generic polynomials using PCLMULQDQ", Intel 2009), with the constants of the
// reflected polynomial 0xEDB88320: four 128-bit lanes folded 64 bytes at a time, folded into
// one, then 16 bytes at a time, reduced to 64 and then 32 bits by Barrett reduction. Length is
// at least 64 and a multiple of 16; the result is the register after those bytes.
#define ZEV_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ZEV_FOLD_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x times the constant's low and high halves, folded onto y.
ZEV_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i y) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), y);
}

ZEV_FOLD_TARGET uint32_t foldUpdate(uint32_t Register, const uint8_t* Bytes, size_t Length) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(load(Bytes), _mm_cvtsi32_si128(static_cast<int>(Register)));
  __m128i x2 = load(Bytes + 16), x3 = load(Bytes + 32), x4 = load(Bytes + 48);
  Bytes += 64;
  Length -= 64;
  for (; Length >= 64; Bytes += 64, Length -= 64) {
    x1 = fold(x1, k1k2, load(Bytes));
    x2 = fold(x2, k1k2, load(Bytes + 16));
    x3 = fold(x3, k1k2, load(Bytes + 32));
    x4 = fold(x4, k1k2, load(Bytes + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; Length >= 16; Bytes += 16, Length -= 16) x1 = fold(x1, k3k4, load(Bytes));

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool canFold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

// The engine's checksum is the CRC-32 register without its inversions. Where the processor
// multiplies without carries, the whole 16-byte blocks of a long buffer (a page's data area)
// are folded, and the rest goes through the table.
uint32_t CalcCRC32(uint32_t Seed, const void* Buffer, size_t Length) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  uint32_t crc = Seed;
#if defined(__x86_64__)
  if (Length >= 64 && canFold()) {
    const size_t folded = Length & ~size_t{15};
    crc = foldUpdate(crc, bytes, folded);
    bytes += folded;
    Length -= folded;
  }
#endif
  return tableUpdate(crc, bytes, Length);
}

}  // namespace zev
