// Feeds arbitrary bytes to the PPM decoder as a compressed buffer with its header word.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/ZEVCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  // The first two bytes choose the expected length, as a BLOB block header would give it.
  const int64_t expected = 1 + (Data[0] | (Data[1] << 8)) % 65536;
  std::vector<uint8_t> out;
  int64_t outSize = expected;
  zev::DecompressBuffer(zev::acaPPM, Data + 2, static_cast<int64_t>(Size - 2), outSize, out);
  (void)outSize;
  return 0;
}
