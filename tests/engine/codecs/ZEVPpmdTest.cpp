// PPM (PPMd variant G) through CompressBuffer / DecompressBuffer: the streams of the format's
// author byte for byte, the author's encoder step by step, round trips at every level, the
// header word, restarts of the model when its memory runs out, and damaged streams.
//
// The author's streams and traces lie in the shared folder beside the repository
// (ZEV_PPMD_REFERENCE_DIR). Setting ZEV_PPM_TRACE_DIR makes a reference case whose bytes
// differ write our encoder's trace there, in the line format of the author's traces, so that
// the first differing step can be found.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVEndian.h"
#include "engine/codecs/ZEVCompression.h"
#include "engine/codecs/ZEVPpmdModel.h"

namespace {

using namespace zev;
using TBytes = std::vector<uint8_t>;

// Windows-1252 French prose: sentences drawn pseudo-randomly, the same on every run.
TBytes frenchText(size_t Size, uint32_t Seed = 7) {
  static const char* const kSentences[] = {
      "Le camion de collecte passe chaque mardi matin devant l'entrepôt.",
      "La société a reçu une commande de deux bennes pour les déchets verts.",
      "Où faut-il déposer les cartons après l'enlèvement des palettes ?",
      "Le devis comprend la main-d'œuvre, le transport et la mise en décharge.",
      "Nous étions déjà à la déchetterie quand la pluie a commencé.",
      "Les ferrailles triées sont revendues au prix du marché.",
      "Veuillez noter que la tonne de bois traité coûte plus cher.",
      "Le responsable du site a signé le bordereau à midi.",
      "Une benne de quinze mètres cubes suffit pour ce chantier.",
      "Les matières dangereuses exigent un conditionnement spécial.",
      "Ça ne change rien au délai : la livraison reste prévue à jeudi.",
      "L'élève a écrit une rédaction sur le recyclage du verre.",
      "Après la réunion, chacun est reparti avec son exemplaire du contrat.",
      "Le garçon a noté la quantité exacte de plâtre évacué.",
      "Les tarifs unitaires sont révisés au début de chaque année.",
      "Elle préfère être prévenue la veille de chaque intervention.",
      "Le maître d'ouvrage exige un rapport détaillé sur les gravats.",
      "Nous avons dû reporter l'enlèvement à cause de la grève.",
      "Les déchets électroniques partent vers une filière agréée.",
      "Il reste trois bennes à récupérer chez le client de Besançon.",
      "Le coût total, hors taxes, s'élève à mille deux cents euros.",
      "Cette entreprise familiale a été créée il y a quarante ans.",
      "Même le dimanche, le gardien surveille l'accès au dépôt.",
      "La facture sera envoyée dès réception du bon de pesée.",
      "Les employés portent des gants et des chaussures de sécurité.",
      "Un cœur de métier : trier, transporter, valoriser.",
      "Le chauffeur s'est arrêté à la station pour faire le plein.",
      "Noël approche et les emballages s'accumulent près des magasins.",
      "L'hôpital a demandé un ramassage hebdomadaire supplémentaire.",
      "À partir du mois prochain, la collecte aura lieu le lundi.",
  };
  std::vector<AnsiString> sentences;
  for (const char* s : kSentences) sentences.push_back(AnsiFromUtf8(s));
  std::mt19937 random(Seed);
  TBytes text;
  text.reserve(Size + 100);
  while (text.size() < Size) {
    const AnsiString& s = sentences[random() % sentences.size()];
    text.insert(text.end(), s.begin(), s.end());
    text.push_back(random() % 5 == 0 ? '\n' : ' ');
  }
  text.resize(Size);
  return text;
}

TBytes randomBytes(size_t Size, uint32_t Seed) {
  std::mt19937 random(Seed);
  TBytes bytes(Size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Text, random runs and repeated runs in turns: many contexts quickly, so that a small model
// memory fills up several times.
TBytes mixedData(size_t Size) {
  std::mt19937 random(42);
  TBytes data;
  data.reserve(Size + 70000);
  uint32_t seed = 1;
  while (data.size() < Size) {
    switch (random() % 3) {
      case 0: {
        const TBytes t = frenchText(20000 + random() % 40000, seed++);
        data.insert(data.end(), t.begin(), t.end());
        break;
      }
      case 1: {
        const TBytes r = randomBytes(10000 + random() % 30000, seed++);
        data.insert(data.end(), r.begin(), r.end());
        break;
      }
      default:
        data.insert(data.end(), 1000 + random() % 5000, static_cast<uint8_t>(random()));
        break;
    }
  }
  data.resize(Size);
  return data;
}

bool ppmCompress(uint8_t Mode, const TBytes& Data, TBytes& Out) {
  int64_t outSize = -1;
  const bool ok =
      CompressBuffer(acaPPM, Mode, Data.data(), static_cast<int64_t>(Data.size()), Out, outSize);
  if (ok) {
    EXPECT_EQ(outSize, static_cast<int64_t>(Out.size()));
  }
  return ok;
}

// False, or true with the output; Detail gets the detail text.
bool ppmDecompress(const TBytes& Packed, int64_t Expected, TBytes& Out,
                   AnsiString* Detail = nullptr) {
  int64_t outSize = Expected;
  const bool ok = DecompressBuffer(acaPPM, Packed.data(), static_cast<int64_t>(Packed.size()),
                                   outSize, Out, Detail);
  EXPECT_EQ(outSize, ok ? static_cast<int64_t>(Out.size()) : 0);
  return ok;
}

// --- The author's streams ---------------------------------------------------------------------

std::string referencePath(const std::string& Name) {
  return std::string(ZEV_PPMD_REFERENCE_DIR) + "/" + Name;
}

// The file's bytes; an empty result for a missing file (no reference file is empty).
TBytes readFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> readLines(const std::string& Path) {
  std::ifstream in(Path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string streamName(const std::string& Input, int Level) {
  return Input + ".L" + std::to_string(Level) + ".ppm";
}

// Collects the encoder's calls in the author's trace format: "S low high total" and
// "B low high shift", with "# symbol N byte B", "# restart" and "# end" between them.
class TTraceLines : public TPpmdCoderTrace {
 public:
  void Coded(char Kind, uint32_t Low, uint32_t High, uint32_t Total) override {
    Lines.push_back(std::string(1, Kind) + " " + std::to_string(Low) + " " + std::to_string(High) +
                    " " + std::to_string(Total));
  }
  std::vector<std::string> Lines;
};

// Our encoder's trace of the first Symbols bytes of Input at Level, and of the end mark when
// that is the whole input.
std::vector<std::string> encoderTrace(const TBytes& Input, int Level, size_t Symbols) {
  const TPPMParameters p = PPMParametersOfMode(static_cast<uint8_t>(Level));
  const uint32_t size = static_cast<uint32_t>(p.MemoryMiB) << 20;
  std::vector<uint8_t> memory(TPpmdSubAllocator::BlockBytes(size));
  TPpmdModel model(memory.data(), size, p.Order);
  TBytes coded;
  TPpmdRangeEncoder coder(coded);
  TTraceLines trace;
  coder.SetTrace(&trace);
  for (size_t i = 0; i < Symbols && i < Input.size(); ++i) {
    trace.Lines.push_back("# symbol " + std::to_string(i) + " byte " + std::to_string(Input[i]));
    const uint64_t restarts = model.Restarts();
    model.EncodeSymbol(coder, Input[i]);
    if (model.Restarts() != restarts) trace.Lines.push_back("# restart");
  }
  if (Symbols >= Input.size()) {
    trace.Lines.push_back("# end");
    model.EncodeSymbol(coder, TPpmdModel::kEndMark);
  }
  return trace.Lines;
}

// The first line where two traces differ, with the symbol it belongs to; empty when equal.
std::string firstTraceDifference(const std::vector<std::string>& Ours,
                                 const std::vector<std::string>& Theirs) {
  std::string symbol = "(before the first symbol)";
  for (size_t i = 0; i < Ours.size() || i < Theirs.size(); ++i) {
    const std::string ours = i < Ours.size() ? Ours[i] : "(nothing)";
    const std::string theirs = i < Theirs.size() ? Theirs[i] : "(nothing)";
    if (ours != theirs)
      return "line " + std::to_string(i + 1) + ", in " + symbol + ": ours \"" + ours +
             "\", the author's \"" + theirs + "\"";
    if (theirs.rfind("# symbol", 0) == 0) symbol = theirs.substr(2);
  }
  return "";
}

// Restarts of the author's coder on mixed.bin by level; none on the other inputs.
constexpr uint64_t kMixedRestarts[9] = {13, 11, 4, 1, 1, 1, 1, 0, 0};

struct TReferenceCase {
  const char* Input;
  int Level;
};

void PrintTo(const TReferenceCase& c, std::ostream* Out) {
  *Out << c.Input << " at level " << c.Level;
}

std::vector<TReferenceCase> referenceCases() {
  std::vector<TReferenceCase> cases;
  for (const char* input : {"short.txt", "text64k.txt", "zeros4k.bin", "onebyte.bin", "mixed.bin"})
    for (int level = 1; level <= 9; ++level) cases.push_back({input, level});
  return cases;
}

std::string referenceCaseName(const testing::TestParamInfo<TReferenceCase>& Info) {
  std::string name = Info.param.Input;
  for (char& c : name)
    if (c == '.') c = '_';
  return name + "_level" + std::to_string(Info.param.Level);
}

void writeOurTrace(const TReferenceCase& c, const TBytes& Input) {
  const char* dir = std::getenv("ZEV_PPM_TRACE_DIR");
  if (dir == nullptr) return;
  const std::string path =
      std::string(dir) + "/" + c.Input + ".L" + std::to_string(c.Level) + ".ours.trace.txt";
  std::ofstream out(path);
  for (const std::string& line : encoderTrace(Input, c.Level, Input.size())) out << line << '\n';
}

class PpmReference : public testing::TestWithParam<TReferenceCase> {};

TEST_P(PpmReference, CompressesToTheAuthorsBytes) {
  const TReferenceCase& c = GetParam();
  const TBytes input = readFile(referencePath(c.Input));
  const TBytes expected = readFile(referencePath(streamName(c.Input, c.Level)));
  ASSERT_FALSE(input.empty()) << "missing " << referencePath(c.Input);
  ASSERT_FALSE(expected.empty()) << "missing " << referencePath(streamName(c.Input, c.Level));
  const uint64_t before = TPpmdModel::ProcessRestarts();
  TBytes packed;
  ASSERT_TRUE(ppmCompress(static_cast<uint8_t>(c.Level), input, packed));
  EXPECT_EQ(TPpmdModel::ProcessRestarts() - before,
            std::string(c.Input) == "mixed.bin" ? kMixedRestarts[c.Level - 1] : 0u);
  if (packed == expected) return;
  size_t at = 0;
  while (at < packed.size() && at < expected.size() && packed[at] == expected[at]) ++at;
  ADD_FAILURE() << "our " << packed.size() << " bytes differ from the author's " << expected.size()
                << " from byte " << at;
  writeOurTrace(c, input);
}

TEST_P(PpmReference, DecompressesTheAuthorsBytes) {
  const TReferenceCase& c = GetParam();
  const TBytes input = readFile(referencePath(c.Input));
  const TBytes coded = readFile(referencePath(streamName(c.Input, c.Level)));
  ASSERT_FALSE(input.empty()) << "missing " << referencePath(c.Input);
  ASSERT_FALSE(coded.empty()) << "missing " << referencePath(streamName(c.Input, c.Level));
  TBytes out;
  ASSERT_TRUE(ppmDecompress(coded, static_cast<int64_t>(input.size()), out));
  EXPECT_TRUE(out == input);
}

INSTANTIATE_TEST_SUITE_P(Streams, PpmReference, testing::ValuesIn(referenceCases()),
                         referenceCaseName);

// Our encoder against the author's, call by call: the same intervals in the same order.
TEST(PpmReferenceTrace, EncoderCodesTheAuthorsIntervals) {
  for (const auto& [input, level] :
       {std::pair{"short.txt", 1}, std::pair{"short.txt", 5}, std::pair{"text64k.txt", 5}}) {
    const std::string name = std::string(input) + ".L" + std::to_string(level) + ".trace.txt";
    const std::vector<std::string> theirs = readLines(referencePath(name));
    ASSERT_FALSE(theirs.empty()) << "missing " << referencePath(name);
    size_t symbols = 0;
    for (const std::string& line : theirs) symbols += line.rfind("# symbol", 0) == 0;
    const std::vector<std::string> ours =
        encoderTrace(readFile(referencePath(input)), level, symbols);
    EXPECT_EQ(firstTraceDifference(ours, theirs), "") << name;
  }
}

// --- Round trips ------------------------------------------------------------------------------

struct TPpmCase {
  const char* Data;  // "byte", "zeros", "random", "french", "mixed"
  size_t Size;
  uint8_t Mode;
};

void PrintTo(const TPpmCase& c, std::ostream* Out) {
  *Out << c.Data << ", " << c.Size << " bytes, level " << int{c.Mode};
}

TBytes dataOf(const TPpmCase& c) {
  const std::string kind = c.Data;
  if (kind == "byte") return TBytes(1, 0xE9);
  if (kind == "zeros") return TBytes(c.Size, 0);
  if (kind == "random") return randomBytes(c.Size, 99);
  if (kind == "french") return frenchText(c.Size);
  return mixedData(c.Size);
}

class PpmRoundTrip : public testing::TestWithParam<TPpmCase> {};

TEST_P(PpmRoundTrip, RestoresTheInputExactly) {
  const TPpmCase& c = GetParam();
  const TBytes data = dataOf(c);
  TBytes packed;
  ASSERT_TRUE(ppmCompress(c.Mode, data, packed));
  ASSERT_GE(packed.size(), 8u);
  const TPPMParameters level = PPMParametersOfMode(c.Mode);
  TPPMParameters header{};
  ASSERT_TRUE(DecodePPMHeader(GetUInt32LE(packed.data()), header));
  EXPECT_EQ(header.Order, level.Order);
  EXPECT_EQ(header.MemoryMiB, level.MemoryMiB);
  EXPECT_EQ(GetUInt32LE(packed.data()) >> 16, 0u);

  const std::string kind = c.Data;
  if (kind == "zeros") {
    EXPECT_LT(packed.size(), 200u);
  }
  // Random bytes cost little more than themselves.
  if (kind == "random") {
    EXPECT_LT(packed.size(), data.size() + data.size() / 25);
  }
  if (kind == "french" && c.Mode >= 4) {
    uLongf zSize = compressBound(data.size());
    TBytes z(zSize);
    ASSERT_EQ(compress2(z.data(), &zSize, data.data(), data.size(), 9), Z_OK);
    EXPECT_LT(packed.size(), zSize) << "no better than zlib 9";
  }

  TBytes out;
  AnsiString detail = "old";
  ASSERT_TRUE(ppmDecompress(packed, static_cast<int64_t>(data.size()), out, &detail));
  EXPECT_TRUE(out == data);
  EXPECT_EQ(detail, "");
}

std::vector<TPpmCase> roundTripCases() {
  std::vector<TPpmCase> cases;
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    cases.push_back({"byte", 1, mode});
    cases.push_back({"zeros", 64 << 10, mode});
    cases.push_back({"french", 1 << 20, mode});
  }
  // Random data is slow in every context: the lowest, a middle and the highest level.
  for (const uint8_t mode : {1, 5, 9}) cases.push_back({"random", 1 << 20, mode});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Levels, PpmRoundTrip, testing::ValuesIn(roundTripCases()),
                         [](const auto& Info) {
                           return std::string(Info.param.Data) + "_level" +
                                  std::to_string(Info.param.Mode);
                         });

TEST(PpmCompress, EmptyInputIsRefusedAtEveryLevel) {
  const uint8_t byte = 0;
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    TBytes out = {1, 2};
    int64_t outSize = 5;
    EXPECT_FALSE(CompressBuffer(acaPPM, mode, &byte, 0, out, outSize)) << int(mode);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(outSize, 0);
  }
}

// 5 MiB through the 2 MiB of level 1: the model restarts, and the decoder restarts at the
// same points, or the output would differ.
TEST(PpmCompress, ModelRestartsWhenItsMemoryIsExhausted) {
  const TBytes data = mixedData(5 << 20);
  const uint64_t before = TPpmdModel::ProcessRestarts();
  TBytes packed;
  ASSERT_TRUE(ppmCompress(1, data, packed));
  const uint64_t encoderRestarts = TPpmdModel::ProcessRestarts() - before;
  EXPECT_GE(encoderRestarts, 2u);
  TBytes out;
  ASSERT_TRUE(ppmDecompress(packed, static_cast<int64_t>(data.size()), out));
  EXPECT_EQ(TPpmdModel::ProcessRestarts() - before, 2 * encoderRestarts);
  EXPECT_TRUE(out == data);
}

// --- Header and damaged streams ---------------------------------------------------------------

TEST(PpmDecompress, RefusesAnotherVariantAndAMissingLength) {
  const TBytes data = frenchText(2000);
  TBytes packed;
  ASSERT_TRUE(ppmCompress(4, data, packed));
  TBytes out;
  AnsiString detail;
  EXPECT_FALSE(ppmDecompress(packed, 0, out, &detail));
  EXPECT_EQ(detail, "PPM DecpmpressBuf: OutSize must be set");
  for (const uint8_t variant : {0, 5, 7, 15}) {
    TBytes other = packed;
    other[1] = static_cast<uint8_t>((other[1] & 0x0F) | variant << 4);
    EXPECT_FALSE(ppmDecompress(other, 2000, out, &detail)) << int(variant);
    EXPECT_EQ(detail, "PPM Decompression error");
    EXPECT_TRUE(out.empty());
  }
}

// The length must be met exactly: one byte less or more than was coded fails.
TEST(PpmDecompress, WrongExpectedLengthFails) {
  const TBytes data = frenchText(3000);
  TBytes packed;
  ASSERT_TRUE(ppmCompress(5, data, packed));
  TBytes out;
  for (const int64_t expected : {int64_t{1}, int64_t{2999}, int64_t{3001}, int64_t{100000}}) {
    AnsiString detail;
    EXPECT_FALSE(ppmDecompress(packed, expected, out, &detail)) << expected;
    EXPECT_EQ(detail, "PPM Decompression error");
  }
}

TEST(PpmDecompress, EveryTruncationFails) {
  const TBytes data = frenchText(1500);
  TBytes packed;
  ASSERT_TRUE(ppmCompress(6, data, packed));
  TBytes out;
  for (size_t cut = 0; cut < packed.size(); ++cut) {
    const TBytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
    if (part.empty()) continue;  // no input at all is refused before any decoding
    EXPECT_FALSE(ppmDecompress(part, 1500, out)) << "cut at " << cut;
  }
}

// A flipped byte anywhere past the header either fails or gives other bytes; it never
// crashes, hangs or gives back the original by chance.
TEST(PpmDecompress, CorruptedStreamsFailOrDiffer) {
  const TBytes data = frenchText(4000, 11);
  for (const uint8_t mode : {1, 5, 9}) {
    TBytes packed;
    ASSERT_TRUE(ppmCompress(mode, data, packed));
    std::mt19937 random(mode);
    for (size_t pos = 4; pos < packed.size(); pos += 1 + pos / 16) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t(1 + random() % 255)}) {
        TBytes bad = packed;
        bad[pos] ^= flip;
        TBytes out;
        if (ppmDecompress(bad, 4000, out)) {
          EXPECT_EQ(out.size(), 4000u);
          EXPECT_FALSE(out == data) << "flip at " << pos;
        }
      }
    }
  }
}

// Streams that are not PPM data at all: random bytes behind a valid header.
TEST(PpmDecompress, RandomCodedDataNeverCrashes) {
  std::mt19937 random(5);
  for (int i = 0; i < 200; ++i) {
    TBytes junk = randomBytes(4 + random() % 300, random());
    PutUInt32LE(junk.data(), EncodePPMHeader(PPMParametersOfMode(1 + i % 9)));
    TBytes out;
    ppmDecompress(junk, 1 + random() % 5000, out);
  }
}

}  // namespace
