// Feeds the buffer decoders and the compressed BLOB stream with arbitrary bytes. The first
// input byte chooses (TDecoder of FuzzSeeds.h): zlib or bzip2 through DecompressBuffer, with
// the next two bytes as the expected length (0: none known); or a compressed BLOB stream whose
// descriptor is the next 32 bytes and whose underlying stream is the rest, opened normally or
// in repair mode, read through, read again from the middle, then appended to and cut, as a
// BLOB value being edited is. Decoder failures and engine errors are expected answers; a
// crash, a leak or an out-of-bounds access is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/ZEVCompressedBLOBStream.h"
#include "engine/codecs/ZEVCompression.h"
#include "engine/os/ZEVStream.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace {

using namespace zev;

// Bytes read from one BLOB: its size comes from the input and may be anything.
constexpr int64_t kMaxBlobRead = 4 << 20;

void decodeBuffer(TABSCompressionAlgorithm Algorithm, const uint8_t* Data, size_t Size) {
  if (Size < 2) return;
  int64_t outSize = Data[0] | (Data[1] << 8);
  std::vector<uint8_t> out;
  AnsiString detail;
  const bool ok = DecompressBuffer(Algorithm, Data + 2, static_cast<int64_t>(Size - 2), outSize,
                                   out, &detail);
  if (ok && static_cast<int64_t>(out.size()) != outSize) __builtin_trap();
  if (!ok && !out.empty()) __builtin_trap();  // a failure answers an empty output
}

void readBlobStream(const uint8_t* Data, size_t Size, bool Repair) {
  if (Size < TABSBLOBDescriptor::Size) return;
  TABSBLOBDescriptor descriptor;
  descriptor.Load(Data);
  TABSMemoryStream underlying;
  const size_t rest = Size - TABSBLOBDescriptor::Size;
  if (rest > 0) underlying.WriteBuffer(Data + TABSBLOBDescriptor::Size, static_cast<int64_t>(rest));
  underlying.SetPosition(0);
  TABSCompressedBLOBStream blob(underlying, descriptor, Repair, false);
  const int64_t size = blob.GetSize();
  std::vector<uint8_t> buffer(65536);
  int64_t total = 0;
  while (total < kMaxBlobRead) {
    const int64_t got = blob.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (got <= 0) break;
    total += got;
  }
  if (size > 0 && size < kMaxBlobRead) {
    blob.Seek(size / 2, soBeginning);
    blob.Read(buffer.data(), 100);
    (void)blob.CompressedSize();
    (void)blob.CompressionRate();
    blob.Seek(0, soEnd);
    const uint8_t tail[] = {'f', 'u', 'z', 'z'};
    blob.Write(tail, sizeof tail);
    blob.SetSize(size / 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t* rest = Data + 1;
  const size_t restSize = Size - 1;
  try {
    switch (Data[0] % fuzzseeds::dcDecoderCount) {
      case fuzzseeds::dcZlib:
        decodeBuffer(acaZLIB, rest, restSize);
        break;
      case fuzzseeds::dcBzip2:
        decodeBuffer(acaBZIP, rest, restSize);
        break;
      case fuzzseeds::dcCompressedBLOBStream:
        readBlobStream(rest, restSize, false);
        break;
      case fuzzseeds::dcCompressedBLOBRepair:
        readBlobStream(rest, restSize, true);
        break;
    }
  } catch (const std::exception&) {
    // EABSException for a damaged BLOB is the expected answer.
  }
  return 0;
}
