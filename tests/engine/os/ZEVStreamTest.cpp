/*
 * Tests the engine's byte streams: a memory stream's read, write, seek and size rules, the
 * exact-count wrappers that raise with a caller-chosen native error code, block-wise copies
 * between streams and files with progress callbacks, a file stream's open modes and temporary
 * files, and a temporary stream that keeps its data in memory up to a limit and then moves it into
 * a file. The helpers build repeatable byte patterns, fill a stream at its current position and
 * read a whole stream back from offset 0. TTempDirectoryOverride points TMPDIR at a test folder,
 * so the files a temporary stream creates can be listed and counted. Each test builds its own
 * streams and folders and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "engine/os/ZEVStream.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace zev;

// Byte i is Seed + 31*i + (i >> 9), cut to 8 bits, so neighbouring bytes differ and the run shifts
// every 512 bytes. With Seed 1, byte 2 is 63, and byte 512 is 2 rather than the 1 of byte 0, so a
// block copied to the wrong offset shows up.
std::vector<uint8_t> pattern(size_t Size, uint8_t Seed = 1) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 31 + (i >> 9));
  return bytes;
}

// Sizes the buffer from GetSize, rewinds to 0 and uses the exact-count ReadBuffer, so a short read
// raises instead of returning partial data; the stream is left positioned at its end.
std::vector<uint8_t> contentOf(TABSStream& Stream) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Stream.GetSize()));
  Stream.SetPosition(0);
  Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Writes at the stream's current position, not at 0, and raises through WriteBuffer if not every
// byte is written.
void fill(TABSStream& Stream, const std::vector<uint8_t>& Bytes) {
  Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// Returns bare file names without their folder; the order is whatever directory_iterator gives, so
// callers only check for an empty list or a single entry.
std::vector<std::string> filesIn(const std::string& Directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// Points TMPDIR at a folder for the life of the object.
class TTempDirectoryOverride {
 public:
  // Saves the current TMPDIR, if one is set, before overwriting it.
  explicit TTempDirectoryOverride(const std::string& Directory) {
    if (const char* old = std::getenv("TMPDIR")) FOld = old;
    setenv("TMPDIR", Directory.c_str(), 1);
  }
  // Puts the saved value back, or removes TMPDIR if it was unset, so later tests see the
  // environment they started with.
  ~TTempDirectoryOverride() {
    if (FOld)
      setenv("TMPDIR", FOld->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  // Empty when TMPDIR was not set at construction.
  std::optional<std::string> FOld;
};

// --- TABSStream through a memory stream -------------------------------------------------------

TEST(TABSMemoryStream, ReadsWritesAndSeeksWithGapsFilledWithZeros) {
  // Seeking past the end leaves the size alone; only the later write grows it, and bytes 5 to 7
  // become zeros.
  TABSMemoryStream s;
  EXPECT_EQ(s.Write("abcde", 5), 5);
  EXPECT_EQ(s.GetPosition(), 5);
  EXPECT_EQ(s.Seek(8, soBeginning), 8);  // past the end
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(s.GetSize(), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 9),
            std::string("abcde\0\0\0z", 9));
  // Seeking 3 back from the end of 9 bytes gives 6, so a 10-byte read returns only the 3 bytes
  // that remain.
  EXPECT_EQ(s.Seek(-3, soEnd), 6);
  char buffer[10] = {};
  EXPECT_EQ(s.Read(buffer, 10), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0z", 3));
  // Plain Read reports 0 at the end instead of raising.
  EXPECT_EQ(s.Read(buffer, 10), 0);
  // 9 - 2 = 7 from the position the reads left at the end.
  EXPECT_EQ(s.Seek(-2, soCurrent), 7);
  EXPECT_EQ(s.Seek(-8, soCurrent), -1);  // before the start: refused, position kept
  EXPECT_EQ(s.GetPosition(), 7);
  // Shrinking to 2 leaves the position at 7, past the end, so the next read returns 0.
  s.SetSize(2);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(s.GetPosition(), 7);  // a size change does not move the position
  EXPECT_EQ(s.Read(buffer, 1), 0);
}

// Without a code argument ReadBuffer raises 10090; the message gives the position before the read
// (2), the size (5), the count asked (10) and the count read (5 - 2 = 3).
TEST(TABSStream, ExactCountReadRaisesWithTheCallersCode) {
  TABSMemoryStream s;
  fill(s, pattern(5));
  s.SetPosition(2);
  char buffer[10];
  int code = 0;
  EXPECT_EQ(errorOf([&] { s.ReadBuffer(buffer, 10); }, &code),
            "Cannot read from stream. Position = 2, Stream size = 5, Block size = 10, Bytes Read = "
            "3 - Native error: 10090");
  EXPECT_EQ(code, 10090);
  s.SetPosition(0);
  // The third argument replaces the default code in both the message and NativeError.
  EXPECT_EQ(errorOf([&] { s.ReadBuffer(buffer, 6, 10159); }, &code),
            "Cannot read from stream. Position = 0, Stream size = 5, Block size = 6, Bytes Read = "
            "5 - Native error: 10159");
  EXPECT_EQ(code, 10159);
  s.SetPosition(1);
  // Reading exactly the 4 remaining bytes from position 1 raises nothing, and neither does a zero
  // count; errorOf gives an empty string when nothing is raised.
  EXPECT_EQ(errorOf([&] { s.ReadBuffer(buffer, 4); }), "");
  EXPECT_EQ(errorOf([&] { s.ReadBuffer(buffer, 0); }), "");
}

// A refused position raises 10092, or the caller's code when one is passed, and keeps the old
// position 3.
TEST(TABSStream, SeekAndSizeErrors) {
  TABSMemoryStream s;
  fill(s, pattern(5));
  s.SetPosition(3);
  int code = 0;
  EXPECT_EQ(errorOf([&] { s.SetPosition(-1); }, &code),
            "Cannot set stream position to -1. Position = 3, Size = 5 - Native error: 10092");
  EXPECT_EQ(code, 10092);
  EXPECT_EQ(errorOf([&] { s.SetPosition(-4, 20001); }, &code),
            "Cannot set stream position to -4. Position = 3, Size = 5 - Native error: 20001");
  EXPECT_EQ(s.GetPosition(), 3);
  // A negative size is reported as a failed write with code 10093 and block size -1, and the size
  // stays 5.
  EXPECT_EQ(errorOf([&] { s.SetSize(-1); }, &code),
            "Cannot write to stream. Position = 3, Stream size = 5, Block size = -1, Bytes Write = "
            "0 - Native error: 10093");
  EXPECT_EQ(s.GetSize(), 5);
}

// --- Copy operations --------------------------------------------------------------------------

TEST(TABSStream, SaveToStreamCopiesTheWholeContentInBlocksWithProgress) {
  // 250000 bytes give three blocks at the default size of 102400: 102400, 204800, then 45200 more
  // to reach 250000.
  TABSMemoryStream source;
  const std::vector<uint8_t> data = pattern(250000);
  fill(source, data);
  source.SetPosition(1234);  // the copy starts from the beginning whatever the position
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The callback gets the cumulative count copied and the total, once per block.
  source.OnProgress = [&](int64_t Done, int64_t Total) { progress.emplace_back(Done, Total); };
  TABSMemoryStream dest;
  // Two bytes already in dest show that the copy is written at dest's current position, after
  // them, rather than replacing its content.
  fill(dest, {'>', '>'});
  source.SaveToStream(dest);
  EXPECT_EQ(source.GetPosition(), 250000);
  std::vector<uint8_t> expected = {'>', '>'};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_TRUE(contentOf(dest) == expected);
  const std::vector<std::pair<int64_t, int64_t>> pieces = {
      {102400, 250000}, {204800, 250000}, {250000, 250000}};
  EXPECT_EQ(progress, pieces);
}

TEST(TABSStream, LoadFromStreamReplacesTheContent) {
  // The 10000 old bytes of dest are replaced by the 3000 of source; with a block size of 1000 the
  // progress callback of dest, the loading stream, runs three times.
  TABSMemoryStream source;
  const std::vector<uint8_t> data = pattern(3000, 9);
  fill(source, data);
  TABSMemoryStream dest;
  fill(dest, pattern(10000, 3));
  dest.SetBlockSize(1000);
  int calls = 0;
  dest.OnProgress = [&](int64_t, int64_t) { ++calls; };
  dest.LoadFromStream(source);
  EXPECT_EQ(dest.GetPosition(), 0);
  EXPECT_TRUE(contentOf(dest) == data);
  EXPECT_EQ(calls, 3);

  // Takes 50 bytes from offset 100 of source and replaces the whole content of dest with them.
  dest.LoadFromStreamWithPosition(source, 100, 50);
  EXPECT_TRUE(contentOf(dest) == std::vector<uint8_t>(data.begin() + 100, data.begin() + 150));
  // 2990 + 20 passes the 3000-byte end, so only 10 bytes are read and the default read code 10090
  // is raised.
  EXPECT_EQ(errorOf([&] { dest.LoadFromStreamWithPosition(source, 2990, 20); }),
            "Cannot read from stream. Position = 2990, Stream size = 3000, Block size = 20, Bytes "
            "Read = 10 - Native error: 10090");
}

TEST(TABSStream, SaveToFileAndLoadFromFile) {
  testsupport::TTempDir dir;
  TABSMemoryStream source;
  const std::vector<uint8_t> data = pattern(120000);
  fill(source, data);
  // SaveToFile writes the whole memory content into a new file.
  source.SaveToFile(dir.File("copy.bin"));
  const std::string onDisk = testsupport::ReadFile(dir.File("copy.bin"));
  EXPECT_EQ(onDisk, std::string(data.begin(), data.end()));

  testsupport::WriteFile(dir.File("other.bin"), "le contenu d'un autre fichier");
  TABSMemoryStream loaded;
  // 500000 bytes loaded beforehand show that LoadFromFile shrinks the stream to the 29 bytes of
  // the file instead of overwriting its start.
  fill(loaded, pattern(500000));
  loaded.LoadFromFile(dir.File("other.bin"));
  const std::vector<uint8_t> other = contentOf(loaded);
  EXPECT_EQ(std::string(other.begin(), other.end()), "le contenu d'un autre fichier");
  // The open failure raises 10105, and the message shows the open mode LoadFromFile uses as the
  // number 32.
  EXPECT_EQ(errorOf([&] { loaded.LoadFromFile(dir.File("missing.bin")); }),
            "Cannot open file. FileName = " + dir.File("missing.bin") +
                ", Mode = 32 - Native error: 10105");
}

// --- TABSFileStream ---------------------------------------------------------------------------

TEST(TABSFileStream, CreatesWritesAndReopens) {
  testsupport::TTempDir dir;
  const std::string name = dir.File("data.bin");
  {
    // Seeking to 10000 and writing one byte grows the file to 10001; SetSize(6000) then cuts it.
    // The inner scope closes the file before it is opened again.
    TABSFileStream s(name, fmCreate);
    fill(s, pattern(5000));
    EXPECT_EQ(s.GetSize(), 5000);
    EXPECT_EQ(s.Seek(10000, soBeginning), 10000);
    EXPECT_EQ(s.Write("!", 1), 1);
    EXPECT_EQ(s.GetSize(), 10001);
    s.SetSize(6000);
    EXPECT_EQ(s.FileName(), name);
  }
  // The first 5000 bytes are the pattern and bytes 5000 to 5999 are the zero gap left by the seek.
  TABSFileStream s(name, fmOpenRead | fmShareDenyNone);
  std::vector<uint8_t> expected = pattern(5000);
  expected.resize(6000, 0);
  EXPECT_TRUE(contentOf(s) == expected);
  EXPECT_EQ(s.Seek(-1, soEnd), 5999);
  EXPECT_TRUE(std::filesystem::exists(name));  // an ordinary file stays
}

TEST(TABSFileStream, OpeningErrors) {
  // A missing folder makes fmCreate fail with 10104; opening a missing file with fmOpenReadWrite
  // fails with 10105 and shows mode 2.
  testsupport::TTempDir dir;
  int code = 0;
  EXPECT_EQ(
      errorOf([&] { TABSFileStream s(dir.File("no/such/dir.bin"), fmCreate); }, &code),
      "Cannot create file. FileName = " + dir.File("no/such/dir.bin") + " - Native error: 10104");
  EXPECT_EQ(code, 10104);
  EXPECT_EQ(errorOf([&] { TABSFileStream s(dir.File("missing.bin"), fmOpenReadWrite); }, &code),
            "Cannot open file. FileName = " + dir.File("missing.bin") +
                ", Mode = 2 - Native error: 10105");
  EXPECT_EQ(code, 10105);

  testsupport::WriteFile(dir.File("held.bin"), "x");
  // While this exclusive handle lives, a later shared read-only open of the same file fails, and
  // its message shows mode 64.
  TABSFileStream holder(dir.File("held.bin"), fmOpenReadWrite | fmShareExclusive);
  EXPECT_EQ(
      errorOf([&] { TABSFileStream s(dir.File("held.bin"), fmOpenRead | fmShareDenyNone); }),
      "Cannot open file. FileName = " + dir.File("held.bin") + ", Mode = 64 - Native error: 10105");
}

TEST(TABSFileStream, WritingThroughAReadOnlyStreamRaises) {
  testsupport::TTempDir dir;
  testsupport::WriteFile(dir.File("ro.bin"), "abcd");
  // Plain Write on a read-only stream returns 0 without raising; WriteBuffer raises 10091 or the
  // code it is given, and the file keeps its 4 bytes.
  TABSFileStream s(dir.File("ro.bin"), fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(s.Write("xyz", 3), 0);
  EXPECT_EQ(errorOf([&] { s.WriteBuffer("xyz", 3); }),
            "Cannot write to stream. Position = 0, Stream size = 4, Block size = 3, Bytes Write = "
            "0 - Native error: 10091");
  EXPECT_EQ(errorOf([&] { s.WriteBuffer("xyz", 3, 10158); }),
            "Cannot write to stream. Position = 0, Stream size = 4, Block size = 3, Bytes Write = "
            "0 - Native error: 10158");
  EXPECT_EQ(testsupport::ReadFile(dir.File("ro.bin")), "abcd");
}

TEST(TABSFileStream, TemporaryFileIsRemovedWithTheStream) {
  testsupport::TTempDir dir;
  std::string name;
  {
    // The file is created at once inside the given folder, its name starting with the folder, a
    // slash and the prefix, and it is removed when the stream is destroyed.
    auto s = TABSFileStream::CreateTemporary(dir.Path(), "ZEV");
    name = s->FileName();
    EXPECT_EQ(name.rfind(dir.Path() + "/ZEV", 0), 0u) << name;
    EXPECT_TRUE(std::filesystem::exists(name));
    fill(*s, pattern(100));
    EXPECT_EQ(s->GetSize(), 100);
  }
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(filesIn(dir.Path()).empty());
  // For a missing folder the message names the folder joined with the prefix and the code is
  // 10104.
  EXPECT_EQ(errorOf([&] { TABSFileStream::CreateTemporary(dir.File("gone"), "ZEV"); }),
            "Cannot create file. FileName = " + dir.File("gone") + "/ZEV - Native error: 10104");
}

// --- TABSTemporaryStream ----------------------------------------------------------------------

TEST(TABSTemporaryStream, MovesIntoAFileOnlyPastOneMebibyte) {
  testsupport::TTempDir dir;
  // TMPDIR must point at the test folder so the temporary file lands where it can be listed; the
  // override is declared before the stream, so it is restored only after the stream has removed
  // its file.
  TTempDirectoryOverride tmpdir(dir.Path());
  std::string fileName;
  {
    TABSTemporaryStream s;
    // 1048576 bytes, exactly the limit, stay in memory; overwriting byte 1000 keeps the size and
    // so keeps it there.
    const std::vector<uint8_t> data = pattern(1048576);
    fill(s, data);
    EXPECT_TRUE(s.InMemory());  // exactly the limit still fits
    EXPECT_TRUE(filesIn(dir.Path()).empty());
    s.SetPosition(1000);
    fill(s, {0xAB});  // a write inside does not grow it
    EXPECT_TRUE(s.InMemory());

    // One byte written at the end makes the size 1048577, one past the limit: the content moves
    // into a file whose name starts with ZEV, the position stays after the write, and the earlier
    // change at byte 1000 is carried over.
    s.SetPosition(1048576);
    fill(s, {0xCD});
    ASSERT_FALSE(s.InMemory());
    fileName = s.FileName();
    EXPECT_EQ(s.GetPosition(), 1048577);
    const std::vector<std::string> files = filesIn(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("ZEV", 0), 0u) << files[0];
    EXPECT_EQ(dir.File(files[0]), fileName);

    std::vector<uint8_t> expected = data;
    expected[1000] = 0xAB;
    expected.push_back(0xCD);
    EXPECT_TRUE(contentOf(s) == expected);
    EXPECT_EQ(std::filesystem::file_size(fileName), 1048577u);
    // Shrinking to 10 does not bring it back into memory; the file is removed only when the stream
    // is destroyed.
    s.SetSize(10);  // once in a file, it stays there
    EXPECT_FALSE(s.InMemory());
  }
  EXPECT_FALSE(std::filesystem::exists(fileName));
  EXPECT_TRUE(filesIn(dir.Path()).empty());
}

TEST(TABSTemporaryStream, SizeChangePastTheLimitMovesItToo) {
  testsupport::TTempDir dir;
  TTempDirectoryOverride tmpdir(dir.Path());
  TABSTemporaryStream s;
  fill(s, pattern(100));
  s.SetPosition(40);
  // Growing the size past kMemoryLimit moves the content into a file as a write does; position 40
  // is kept and the added bytes read as zeros.
  s.SetSize(TABSTemporaryStream::kMemoryLimit + 1);
  ASSERT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetPosition(), 40);
  std::vector<uint8_t> expected = pattern(100);
  expected.resize(TABSTemporaryStream::kMemoryLimit + 1, 0);
  EXPECT_TRUE(contentOf(s) == expected);
}

TEST(TABSTemporaryStream, StaysInMemoryWhenTemporaryFilesAreDisabled) {
  testsupport::TTempDir dir;
  TTempDirectoryOverride tmpdir(dir.Path());
  // With temporary files turned off, more than twice the limit stays in memory, FileName is empty
  // and no file is created.
  TABSTemporaryStream s(/*DisableTempFiles*/ true);
  const std::vector<uint8_t> data = pattern(2 * 1048576 + 3);
  fill(s, data);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.FileName(), "");
  EXPECT_TRUE(filesIn(dir.Path()).empty());
  EXPECT_TRUE(contentOf(s) == data);
}

}  // namespace
