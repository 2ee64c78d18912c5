// ppm_bench: PPM against zlib and bzip2 on one text, and PPM speed at every level.
//
// Usage: ppm_bench [text file]. The file may be gzip-compressed (it is read through zlib's
// gzread, which passes plain files through); the default is the public-domain Jargon File
// that the jargon-text package installs. Prints the compressed sizes and bits per character
// at PPM level 5, zlib level 9 and bzip2 level 9, then compression and decompression speed in
// MB/s (10^6 bytes) for PPM levels 1..9, each checked to decode back to the input.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/codecs/ZEVCompression.h"

namespace {

using zev::TABSCompressionAlgorithm;

constexpr const char* kDefaultText = "/usr/share/doc/jargon-text/jargon.txt.gz";

bool readText(const char* Path, std::vector<uint8_t>& Text) {
  gzFile file = gzopen(Path, "rb");
  if (!file) return false;
  uint8_t chunk[1 << 16];
  int n;
  while ((n = gzread(file, chunk, sizeof chunk)) > 0) Text.insert(Text.end(), chunk, chunk + n);
  const bool ok = n == 0;
  gzclose(file);
  return ok;
}

double seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

struct TRun {
  int64_t Size = 0;
  double CompressSeconds = 0, DecompressSeconds = 0;
  bool Ok = false;
};

TRun run(TABSCompressionAlgorithm Algorithm, uint8_t Mode, const std::vector<uint8_t>& Text) {
  TRun r;
  std::vector<uint8_t> packed, back;
  int64_t packedSize = 0;
  auto start = std::chrono::steady_clock::now();
  if (!zev::CompressBuffer(Algorithm, Mode, Text.data(), static_cast<int64_t>(Text.size()),
                           packed, packedSize))
    return r;
  r.CompressSeconds = seconds(start);
  int64_t outSize = static_cast<int64_t>(Text.size());
  start = std::chrono::steady_clock::now();
  const bool ok = zev::DecompressBuffer(Algorithm, packed.data(), packedSize, outSize, back);
  r.DecompressSeconds = seconds(start);
  r.Size = packedSize;
  r.Ok = ok && back == Text;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : kDefaultText;
  std::vector<uint8_t> text;
  if (!readText(path, text) || text.empty()) {
    std::fprintf(stderr, "ppm_bench: cannot read %s\n", path);
    return 2;
  }
  const double n = static_cast<double>(text.size());
  std::printf("text: %s, %zu bytes\n\n", path, text.size());
  std::printf("%-16s %12s %8s %10s %10s\n", "method", "size", "bpc", "comp MB/s", "dec MB/s");
  const struct {
    const char* Name;
    TABSCompressionAlgorithm Algorithm;
    uint8_t Mode;
  } rivals[] = {{"PPM level 5", zev::acaPPM, 5},
                {"zlib level 9", zev::acaZLIB, 9},
                {"bzip2 level 9", zev::acaBZIP, 9}};
  bool allOk = true;
  for (const auto& c : rivals) {
    const TRun r = run(c.Algorithm, c.Mode, text);
    allOk = allOk && r.Ok;
    std::printf("%-16s %12lld %8.3f %10.2f %10.2f%s\n", c.Name, static_cast<long long>(r.Size),
                8.0 * static_cast<double>(r.Size) / n, n / 1e6 / r.CompressSeconds,
                n / 1e6 / r.DecompressSeconds, r.Ok ? "" : "  ROUND TRIP FAILED");
  }
  std::printf("\n%-6s %6s %6s %12s %8s %10s %10s\n", "level", "order", "MiB", "size", "bpc",
              "comp MB/s", "dec MB/s");
  for (uint8_t level = 1; level <= 9; ++level) {
    const zev::TPPMParameters p = zev::PPMParametersOfMode(level);
    const TRun r = run(zev::acaPPM, level, text);
    allOk = allOk && r.Ok;
    std::printf("%-6d %6d %6d %12lld %8.3f %10.2f %10.2f%s\n", level, p.Order, p.MemoryMiB,
                static_cast<long long>(r.Size), 8.0 * static_cast<double>(r.Size) / n,
                n / 1e6 / r.CompressSeconds, n / 1e6 / r.DecompressSeconds,
                r.Ok ? "" : "  ROUND TRIP FAILED");
  }
  return allOk ? 0 : 1;
}
