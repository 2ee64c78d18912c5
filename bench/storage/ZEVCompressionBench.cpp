// Throughput of the buffer compression a BLOB block or a metadata file goes through: zlib at
// modes 1, 6 and 9 and bzip2 at modes 1 and 9, compressing and decompressing a 100 KiB block of
// French-like text. Bytes per second count the uncompressed bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/codecs/ZEVCompression.h"

namespace {

using namespace zev;

// One block is 102400 bytes.
constexpr size_t kBlockSize = 100 * 1024;

const std::vector<uint8_t>& frenchText() {
  // The text is built once, on the first call; the fixed seed makes it the same bytes for every
  // benchmark and every run.
  static const std::vector<uint8_t> text = [] {
    static const char* const kWords[] = {
        "collecte", "des",      "déchets",      "la",      "benne",     "matière", "tonne",
        "prix",     "unitaire", "et",           "le",      "transport", "devis",   "société",
        "de",       "pour",     "enlèvement",   "carton",  "ferraille", "bois",    "verre",
        "quantité", "total",    "main-d'œuvre", "Valider", "entreprise"};
    std::mt19937 random(2024);
    std::vector<uint8_t> t;
    while (t.size() < kBlockSize) {
      // Picks one of the 26 words; strlen counts bytes, so each accented letter adds its UTF-8
      // bytes.
      const char* word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
      t.insert(t.end(), word, word + std::strlen(word));
      // About one separator in nine is a newline, the rest are spaces.
      t.push_back(random() % 9 == 0 ? '\n' : ' ');
    }
    // Cuts the last word so the block is exactly kBlockSize bytes long.
    t.resize(kBlockSize);
    return t;
  }();
  return text;
}

void BM_Compress(benchmark::State& State) {
  const auto algorithm = static_cast<TABSCompressionAlgorithm>(State.range(0));
  const auto mode = static_cast<uint8_t>(State.range(1));
  const std::vector<uint8_t>& text = frenchText();
  std::vector<uint8_t> out;
  int64_t outSize = 0;
  for (auto _ : State) {
    // The output vector is reused from one iteration to the next, and outSize keeps the last
    // call's size for the ratio.
    if (!CompressBuffer(algorithm, mode, text.data(), kBlockSize, out, outSize)) {
      State.SkipWithError("compression failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kBlockSize);
  // The ratio is the compressed size over the uncompressed size: 30720 compressed bytes give 0.3.
  State.counters["ratio"] = static_cast<double>(outSize) / kBlockSize;
}

void BM_Decompress(benchmark::State& State) {
  const auto algorithm = static_cast<TABSCompressionAlgorithm>(State.range(0));
  const auto mode = static_cast<uint8_t>(State.range(1));
  const std::vector<uint8_t>& text = frenchText();
  std::vector<uint8_t> packed;
  int64_t packedSize = 0;
  // The input is compressed once, before the timed loop, so only decompression is measured.
  if (!CompressBuffer(algorithm, mode, text.data(), kBlockSize, packed, packedSize)) {
    State.SkipWithError("compression failed");
    return;
  }
  std::vector<uint8_t> out;
  for (auto _ : State) {
    // The size is set again on every iteration because the call takes it by reference.
    int64_t outSize = kBlockSize;  // the expected length, as the engine always passes it
    if (!DecompressBuffer(algorithm, packed.data(), packedSize, outSize, out)) {
      State.SkipWithError("decompression failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kBlockSize);
}

void compressionArguments(benchmark::internal::Benchmark* Bench) {
  Bench->ArgNames({"algorithm", "mode"});
  // Gives five argument pairs in all: zlib at modes 1, 6 and 9, then bzip2 at modes 1 and 9.
  for (const int mode : {1, 6, 9}) Bench->Args({acaZLIB, mode});
  for (const int mode : {1, 9}) Bench->Args({acaBZIP, mode});
}

BENCHMARK(BM_Compress)->Apply(compressionArguments);
BENCHMARK(BM_Decompress)->Apply(compressionArguments);

}  // namespace
