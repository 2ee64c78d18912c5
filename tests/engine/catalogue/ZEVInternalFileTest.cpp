/*
 * Exercises the engine's chained internal files on a real test database. Transacted files keep
 * their writes in a session until the page manager applies them. Direct files write their bytes in
 * place, and those bytes also serve as lock bytes. The fixture creates or rewrites a file through
 * a fresh handle and applies the change. It then checks the result three ways: reading it back,
 * walking the page chain through each page's next-page link, and looking at raw bytes of the
 * database file. Damage is written straight into page regions of the file, and the engine must
 * answer it with its own errors.
 */
#include "engine/catalogue/ZEVInternalFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/pagecache/ZEVPageCounters.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/support/TestSupport.h"

namespace {

using enginetest::FormattedTextOf;
using zev::TABSInternalDBDirectAccessFile;
using zev::TABSInternalDBTransactedAccessFile;
using zev::kSystemSessionID;

// Session used for ordinary writes and reads; creating files uses kSystemSessionID instead.
constexpr int32_t kSession = 0;
// Content bytes a page carries after its 40-byte page header. The first page of a file also gives
// 10 of them to the file header, so it holds 462.
constexpr int32_t kDataSize = 512 - 40;

// Deterministic bytes that change with Seed, so a read that returns an older write fails the
// comparison; values wrap modulo 256.
std::vector<uint8_t> pattern(size_t Size, uint8_t Seed = 1) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 7);
  return bytes;
}

class InternalFileTest : public ::testing::Test {
 protected:
  // A transacted file of the metadata page type, created and applied; answers its first page.
  int32_t createTransacted() {
    TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
    file.CreateFile(kSystemSessionID);
    // Applied at once, so handles opened afterwards find the new first page in the file.
    FManager->ApplyChanges(kSystemSessionID);
    return file.StartPageNo();
  }
  // Rewrites the whole content through a new handle and applies it, so each call is a separate
  // committed change that grows or cuts the chain to the new size.
  void write(int32_t StartPageNo, const std::vector<uint8_t>& Content,
             zev::TABSCompressionAlgorithm Algorithm = zev::acaNone) {
    TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
    file.OpenFile(StartPageNo);
    file.WriteFile(kSession, Content.data(), static_cast<int32_t>(Content.size()), Algorithm);
    FManager->ApplyChanges(kSession);
  }
  // Reads through the given manager, so a caller can pass a freshly opened one. The buffer is
  // sized by GetSize first because ReadFile refuses to read more than the content.
  std::vector<uint8_t> read(zev::TABSDiskPageManager& Manager, int32_t StartPageNo) {
    TABSInternalDBTransactedAccessFile file(Manager, zev::ptTableMetaData);
    file.OpenFile(StartPageNo);
    std::vector<uint8_t> content(static_cast<size_t>(file.GetSize(kSession)));
    file.ReadFile(kSession, content.data(), static_cast<int32_t>(content.size()));
    return content;
  }
  std::vector<int32_t> chainOf(int32_t StartPageNo) {
    std::vector<int32_t> chain;
    // Follows next-page links until a negative number ends the chain; the cap of 100 pages keeps a
    // looped chain from running forever.
    for (int32_t pageNo = StartPageNo; pageNo >= 0 && chain.size() < 100;) {
      chain.push_back(pageNo);
      zev::TABSPinnedPage page(FManager->GetPage(kSession, pageNo));
      pageNo = page->GetNextPageNo();
    }
    return chain;
  }
  // Points the chain's page PageNo back at Target, straight in the file.
  void linkInFile(int32_t PageNo, int32_t Target) {
    // Cached pages are dropped first, so the next read of the chain meets the altered link in the
    // file.
    FManager->FreeAllPages();
    uint8_t next[4];
    // Target is stored as four little-endian bytes in the page header's next-page field.
    zev::PutInt32LE(next, Target);
    FManager->WritePageRegion(next, PageNo, zev::TABSDiskPageHeader::NextPageNoOffset, 4);
  }

  enginetest::TTestDatabase FDatabase;
  // Opened with false, unlike the multi-user handles some tests open with true on the same path.
  std::unique_ptr<zev::TABSDiskPageManager> FManager = FDatabase.Open(false);
};

// --- Transacted files -----------------------------------------------------------------------

TEST_F(InternalFileTest, EmptyFileIsOnePageStartingWithItsHeader) {
  const int32_t start = createTransacted();
  const std::string page = FDatabase.Bytes().substr(FDatabase.PagePosition(start), 512);
  zev::TABSDiskPageHeader header;
  header.Load(reinterpret_cast<const uint8_t*>(page.data()));
  EXPECT_EQ(header.PageType, zev::ptTableMetaData);
  EXPECT_EQ(header.NextPageNo, -1);
  // The file header follows the 40-byte page header, and only its 10 bytes are compared, as stored
  // for an empty file.
  EXPECT_EQ(page.substr(40, 10), std::string("\x0A\0\0\0\0\0\0\0\0\0", 10));
}

// Content size to write and the number of pages the chain must have afterwards.
struct TSizeCase {
  int32_t Size;
  size_t Pages;
};

class TransactedSizeTest : public InternalFileTest,
                           public ::testing::WithParamInterface<TSizeCase> {};

TEST_P(TransactedSizeTest, NeedsAPageForEveryStartedDataArea) {
  const int32_t start = createTransacted();
  const std::vector<uint8_t> content = pattern(static_cast<size_t>(GetParam().Size));
  write(start, content);
  // The chain walk and the page-count formula must agree on the same count.
  EXPECT_EQ(chainOf(start).size(), GetParam().Pages);
  EXPECT_EQ(zev::InternalFilePageCount(GetParam().Size, kDataSize),
            static_cast<int32_t>(GetParam().Pages));
  EXPECT_EQ(read(*FDatabase.Open(false), start), content) << "read through another handle";
}

// Boundary cases: 462 bytes fill the first page exactly, and 463 spill one byte onto a second.
// 1416 = 462 + 472 + 472 + 10 needs four pages.
INSTANTIATE_TEST_SUITE_P(Cases, TransactedSizeTest,
                         ::testing::Values(TSizeCase{0, 1}, TSizeCase{kDataSize - 10, 1},
                                           TSizeCase{kDataSize - 9, 2},
                                           TSizeCase{3 * kDataSize, 4}));

TEST_F(InternalFileTest, ShorterRewriteReadsBackExactlyAndFreesTheCutPages) {
  const int32_t start = createTransacted();
  write(start, pattern(3 * kDataSize, 3));
  const std::vector<int32_t> longChain = chainOf(start);
  ASSERT_EQ(longChain.size(), 4u);
  const std::vector<uint8_t> shorter = pattern(kDataSize, 9);
  // 472 bytes need two pages (462 + 10), so the rewrite keeps the first two pages of the old chain
  // and gives up the other two.
  write(start, shorter);
  EXPECT_EQ(read(*FManager, start), shorter);
  EXPECT_EQ(chainOf(start), std::vector<int32_t>(longChain.begin(), longChain.begin() + 2));

  // The pages cut off went back to the map: the next pages handed out are those.
  zev::TABSPinnedPage page(FManager->AddPage(kSession, zev::ptTableRecord));
  // Either cut page may be handed out first, so both are accepted; the allocation is then
  // cancelled so it does not disturb the next write.
  EXPECT_TRUE(page->PageNo() == longChain[2] || page->PageNo() == longChain[3]);
  page.Release();
  FManager->CancelChanges(kSession);

  // Growing again links new pages after the new end.
  const std::vector<uint8_t> longer = pattern(2 * kDataSize, 5);
  write(start, longer);
  EXPECT_EQ(read(*FManager, start), longer);
  // 944 bytes = 462 + 472 + 10 need three pages.
  EXPECT_EQ(chainOf(start).size(), 3u);
}

// In multi-user mode a whole read checks each page of the chain against the file once, and
// sees what another page manager of the file wrote since.
TEST_F(InternalFileTest, AWholeReadChecksEachPageOnceAndSeesAnotherWriter) {
  const int32_t start = createTransacted();
  write(start, pattern(3 * kDataSize, 3));
  // A multi-user handle on the same file, which reads the first write before the second arrives.
  auto reader = FDatabase.Open(true);
  TABSInternalDBTransactedAccessFile file(*reader, zev::ptTableMetaData);
  file.OpenFile(start);
  EXPECT_EQ(file.ReadAll(kSession), pattern(3 * kDataSize, 3));
  write(start, pattern(3 * kDataSize, 7));  // another page manager of the file
  std::vector<uint8_t> content(3 * kDataSize);
  // The counters are global, so only the difference across this one read is checked: one state
  // check per page of the four-page chain.
  const zev::TPageCounts before = zev::TPageCounters::Snapshot();
  file.ReadFile(kSession, content.data(), static_cast<int32_t>(content.size()));
  EXPECT_EQ((zev::TPageCounters::Snapshot() - before).StateChecks, 4u);
  EXPECT_EQ(content, pattern(3 * kDataSize, 7));
}

TEST_F(InternalFileTest, ChangesStayInTheSessionUntilApplied) {
  const int32_t start = createTransacted();
  write(start, pattern(100, 1));
  TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
  file.OpenFile(start);
  const std::vector<uint8_t> changed = pattern(600, 2);
  file.WriteFile(kSession, changed.data(), static_cast<int32_t>(changed.size()));
  // Opened before ApplyChanges, this handle must still see the 100 applied bytes, not the 600
  // pending in the session.
  auto other = FDatabase.Open(false);
  EXPECT_EQ(read(*other, start), pattern(100, 1));
  FManager->ApplyChanges(kSession);
  // Opened again, so the read goes through a handle created after the changes were applied.
  other = FDatabase.Open(false);
  EXPECT_EQ(read(*other, start), changed);
}

TEST_F(InternalFileTest, CompressedContentKeepsBothSizesAndTheAlgorithm) {
  const int32_t start = createTransacted();
  const std::vector<uint8_t> content(5000, 'x');
  write(start, content, zev::acaZLIB);
  TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
  file.OpenFile(start);
  int32_t stored = 0, size = 0;
  zev::TABSCompressionAlgorithm algorithm = zev::acaNone;
  bool reloaded = false;
  // Stored is the compressed length kept in the chain; size is the length a reader gets back.
  file.GetFileSize(kSession, true, stored, size, algorithm, reloaded);
  EXPECT_EQ(size, 5000);
  // 5000 equal bytes compress below 100 stored bytes, which fit the first page, hence a one-page
  // chain.
  EXPECT_LT(stored, 100);
  EXPECT_EQ(algorithm, zev::acaZLIB);
  EXPECT_EQ(chainOf(start).size(), 1u);
  EXPECT_EQ(read(*FManager, start), content);
}

TEST_F(InternalFileTest, ReadingMoreThanTheContentIsRefused) {
  const int32_t start = createTransacted();
  write(start, pattern(20));
  TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
  file.OpenFile(start);
  std::vector<uint8_t> buffer(21);
  // Asking for 21 bytes of a 20-byte content fails with both sizes in the message instead of
  // reading past the end.
  EXPECT_EQ(errorOf([&] { file.ReadFile(kSession, buffer.data(), 21); }),
            FormattedTextOf("Cannot Read internal file. FileSize=20. ReadSize=21", 30387));
}

TEST_F(InternalFileTest, DamagedChainsGiveEngineErrors) {
  const int32_t start = createTransacted();
  write(start, pattern(3 * kDataSize));
  const std::vector<int32_t> chain = chainOf(start);
  linkInFile(chain[1], chain[0]);  // the second page points back at the first

  TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
  file.OpenFile(start);
  std::vector<uint8_t> buffer(3 * kDataSize);
  int code = 0;
  // A read over the loop fails with 30388, while growing the file along the same chain fails with
  // 20300.
  EXPECT_NE(errorOf([&] { file.ReadFile(kSession, buffer.data(), 3 * kDataSize); }, &code), "");
  EXPECT_EQ(code, 30388);
  EXPECT_NE(errorOf([&] { file.SetFileSize(kSession, 6 * kDataSize, 6 * kDataSize,
                                           zev::acaNone); }, &code), "");
  EXPECT_EQ(code, 20300);
  // Discards whatever the failed resize left in the session before the delete is tried.
  FManager->CancelChanges(kSession);
  EXPECT_NO_THROW(file.DeleteFile(kSession)) << "deleting stops at the loop";
  // The delete is cancelled too, so the same chain can be damaged differently below.
  FManager->CancelChanges(kSession);

  linkInFile(chain[1], -1);  // cut after the second page
  file.OpenFile(start);
  const std::string cut =
      errorOf([&] { file.ReadFile(kSession, buffer.data(), 3 * kDataSize); }, &code);
  EXPECT_EQ(code, 30388);
  // The message must begin with its own template, literal % included, and must not be the text of
  // a failed argument format.
  EXPECT_EQ(cut.rfind("Cannot Read % bytes from internal file. FileSize=", 0), 0u) << cut;
  EXPECT_EQ(cut.find("Arguments are invalid"), std::string::npos) << cut;

  linkInFile(chain[0], 1);  // into the free-space map
  EXPECT_NE(errorOf([&] { file.ReadFile(kSession, buffer.data(), 3 * kDataSize); }), "");

  linkInFile(chain[0], 100000);  // beyond the end of the file
  EXPECT_NE(errorOf([&] { file.ReadFile(kSession, buffer.data(), 3 * kDataSize); }), "");
  EXPECT_NE(errorOf([&] { file.SetFileSize(kSession, 6 * kDataSize, 6 * kDataSize,
                                           zev::acaNone); }), "");
  FManager->CancelChanges(kSession);
}

// Sizes in a damaged first page fail before a caller sizes a buffer by them.
TEST_F(InternalFileTest, ImpossibleHeadersFailBeforeAnythingIsSizedByThem) {
  const int32_t start = createTransacted();
  write(start, pattern(100));
  struct THeaderCase {
    int32_t Stored, Content;
    uint8_t Algorithm;
    bool Accepted;
  };
  // Each case writes a first-page header with the given stored size, content size and algorithm
  // byte; Accepted says whether GetSize must answer Content or fail with 30388. Uncompressed
  // content must match the stored size (100 against 101 fails), and each compressed size has an
  // upper bound: 104232 passes for ZLIB, 104233 does not.
  const THeaderCase cases[] = {
      {100, 100, zev::acaNone, true},
      {100, 5000, zev::acaBZIP, true},
      {100, 104232, zev::acaZLIB, true},  // deflate's largest ratio
      {-1, 100, zev::acaNone, false},
      {100, -1, zev::acaZLIB, false},
      {100, 101, zev::acaNone, false},
      {100, 104233, zev::acaZLIB, false},
      {100, 100, 9, false},  // names no algorithm
      {100, 1 << 30, zev::acaBZIP, false},
      {100, (256 << 20) + 1, zev::acaPPM, false},
      {100 * kDataSize, 100 * kDataSize, zev::acaNone, false},  // more pages than the chain
  };
  for (const THeaderCase& c : cases) {
    // Each case starts from the file's own bytes rather than a cached page.
    FManager->FreeAllPages();
    zev::TABSInternalFileHeader header;
    header.StoredSize = c.Stored;
    header.ContentSize = c.Content;
    header.CompressionAlgorithm = c.Algorithm;
    uint8_t bytes[zev::TABSInternalFileHeader::Size];
    header.Store(bytes);
    // Written just after the page header, where the file header sits on the first page.
    FManager->WritePageRegion(bytes, start, FManager->PageHeaderSize(), sizeof bytes);
    TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
    file.OpenFile(start);
    int code = 0;
    // -2 is no possible answer, so an accepted case proves GetSize really returned a value.
    int32_t size = -2;
    const std::string error = errorOf([&] { size = file.GetSize(kSession); }, &code);
    if (c.Accepted) {
      EXPECT_EQ(size, c.Content) << error;
    } else {
      EXPECT_EQ(code, 30388) << c.Stored << " " << c.Content << " " << int{c.Algorithm};
    }
  }
}

TEST_F(InternalFileTest, ClosedTransactedFileNamesTheOperation) {
  TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
  uint8_t byte = 0;
  // Every call on a never-opened handle fails with 30389 and names its operation.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"SetSize", [&] { file.SetFileSize(kSession, 1, 1, zev::acaNone); }},
      {"GetSize", [&] { file.GetSize(kSession); }},
      {"ReadFile", [&] { file.ReadFile(kSession, &byte, 1); }},
      {"WriteFile", [&] { file.WriteFile(kSession, &byte, 1); }},
      {"LockFile", [&] { file.LockFile(); }},
      {"UnlockFile", [&] { file.UnlockFile(); }},
  };
  for (const auto& [operation, call] : cases)
    EXPECT_EQ(errorOf(call),
              FormattedTextOf(std::string("Cannot perform this operation (") + operation +
                                  ") on closed internal file",
                              30389));
  // InitFileHeader differs: it fails on the page number, with code 20301 and the plain text.
  EXPECT_EQ(errorOf([&] { file.InitFileHeader(kSession); }),
            enginetest::TextOf("Invalid page number", 20301));
  // CreateFile needs no open file; a second CreateFile on the same handle is refused with the
  // start page in the message.
  file.CreateFile(kSession);
  EXPECT_EQ(errorOf([&] { file.CreateFile(kSession); }),
            FormattedTextOf("Cannot create Internal file. File already exists. StartPageNo=" +
                                std::to_string(file.StartPageNo()),
                            30383));
}

TEST_F(InternalFileTest, InitFileHeaderRepairsADamagedFirstPage) {
  const int32_t start = createTransacted();
  write(start, pattern(50));
  FManager->FreeAllPages();
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Overwrites the first 8 bytes of the page header straight in the file.
  FManager->WritePageRegion(junk, start, 0, sizeof junk);
  TABSInternalDBTransactedAccessFile file(*FManager, zev::ptTableMetaData);
  file.OpenFile(start);
  // Rewrites the header of the opened page, so once applied the file reads back as empty.
  file.InitFileHeader(kSession);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(read(*FDatabase.Open(false), start), std::vector<uint8_t>{});
}

// --- Direct files ---------------------------------------------------------------------------

class DirectFileTest : public InternalFileTest {
 protected:
  // Creates a direct file of Size content bytes on lock-file pages, applied under the system
  // session.
  int32_t createDirect(int32_t Size) {
    TABSInternalDBDirectAccessFile file(*FManager, zev::ptTableLocks);
    file.CreateFile(Size);
    FManager->ApplyChanges(kSystemSessionID);
    return file.StartPageNo();
  }
};

TEST_F(DirectFileTest, ContentBytesFollowTheChainAndAreSeenAtOnce) {
  const int32_t start = createDirect(2 * kDataSize);
  TABSInternalDBDirectAccessFile file(*FManager, zev::ptTableLocks);
  file.OpenFile(start);
  // 944 content bytes: 462 on the first page, 472 on the second and the last 10 on a third.
  ASSERT_EQ(file.FilePages().size(), 3u);
  EXPECT_EQ(file.GetSize(), 2 * kDataSize);
  const uint8_t marker[2] = {0xAB, 0xCD};
  file.WriteBuffer(marker, 2, kDataSize - 11);  // the last byte of page 1, the first of page 2

  // Reads the database file itself, so the written bytes must be there without any ApplyChanges.
  const std::string bytes = FDatabase.Bytes();
  EXPECT_EQ(static_cast<uint8_t>(bytes[FDatabase.PagePosition(file.FilePages()[0]) + 511]), 0xAB);
  EXPECT_EQ(static_cast<uint8_t>(bytes[FDatabase.PagePosition(file.FilePages()[1]) + 40]), 0xCD)
      << "content byte D - 10 is at data offset 0 of the second page";

  // A multi-user handle of another manager sees the written bytes as well.
  auto other = FDatabase.Open(true);
  TABSInternalDBDirectAccessFile seen(*other, zev::ptTableLocks);
  seen.OpenFile(start);
  uint8_t read[2] = {};
  seen.ReadBuffer(read, 2, kDataSize - 11);
  EXPECT_EQ(read[0], 0xAB);
  EXPECT_EQ(read[1], 0xCD);
}

TEST_F(DirectFileTest, PositionsBeyondTheFileAreRefused) {
  const int32_t start = createDirect(100);
  TABSInternalDBDirectAccessFile file(*FManager, zev::ptTableLocks);
  file.OpenFile(start);
  EXPECT_EQ(file.FileSize(), kDataSize - 10) << "one page: its whole capacity";
  uint8_t buffer[8] = {};
  // Both messages quote FileSize, 462, together with the position and count asked for.
  EXPECT_EQ(errorOf([&] { file.WriteBuffer(buffer, 8, 96); }),
            FormattedTextOf(
                "Cannot write after end of file. FileSize=" + std::to_string(kDataSize - 10) +
                    ". Position=96, Count=8",
                20158));
  // Position 472 lies past the 462-byte FileSize.
  EXPECT_EQ(errorOf([&] { file.ReadBuffer(buffer, 1, kDataSize); }),
            FormattedTextOf("Seek position bigger then file size. FileSize=" +
                                std::to_string(kDataSize - 10) + ". Position=" +
                                std::to_string(kDataSize),
                            20159));
}

TEST_F(DirectFileTest, OpeningChecksThePageTypeAndStopsAtALoop) {
  const int32_t start = createDirect(3 * kDataSize);
  TABSInternalDBDirectAccessFile wrongType(*FManager, zev::ptActiveSessionList);
  // The first page's type must match the handle's; the message gives the found and expected type
  // numbers.
  EXPECT_EQ(errorOf([&] { wrongType.OpenFile(start); }),
            FormattedTextOf("Invalid PageType found: 7 but expecting: 5", 20155));

  TABSInternalDBDirectAccessFile file(*FManager, zev::ptTableLocks);
  file.OpenFile(start);
  const std::vector<int32_t> pages = file.FilePages();
  // The third page now points at the second and the second at the first, so the chain loops
  // between its first two pages.
  linkInFile(pages[2], pages[1]);
  linkInFile(pages[1], pages[0]);
  int code = 0;
  EXPECT_NE(errorOf([&] { file.OpenFile(start); }, &code), "");
  EXPECT_EQ(code, 20300) << "a loop is a broken chain";
  EXPECT_NO_THROW(file.DeleteFile(start)) << "deleting stops at the loop";
  // Cancels the delete so the damaged file can be used again below.
  FManager->CancelChanges(kSystemSessionID);

  // A page number beyond the file, or a page of another type, is an engine error too.
  linkInFile(pages[1], 100000);
  EXPECT_NE(errorOf([&] { file.OpenFile(start); }), "");
  linkInFile(pages[1], 1);  // the free-space map page
  EXPECT_NE(errorOf([&] { file.OpenFile(start); }, &code), "");
  // A link into the free-space map fails as a wrong page type, code 20155.
  EXPECT_EQ(code, 20155);
}

TEST_F(DirectFileTest, ClosedDirectFileNamesTheOperation) {
  TABSInternalDBDirectAccessFile file(*FManager, zev::ptTableLocks);
  uint8_t byte = 0;
  // A direct handle reports with its own code, 20156, and its own names for reads and writes.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"GetSize", [&] { file.GetSize(); }},
      {"DirectReadBuffer", [&] { file.ReadBuffer(&byte, 1, 0); }},
      {"DirectWriteBuffer", [&] { file.WriteBuffer(&byte, 1, 0); }},
      {"LockFile", [&] { file.LockFile(); }},
      {"UnlockFile", [&] { file.UnlockFile(); }},
      {"LockByte", [&] { file.LockByte(0); }},
      {"UnlockByte", [&] { file.UnlockByte(0); }},
      {"IsByteLocked", [&] { file.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { file.IsRegionLocked(0, 1); }},
  };
  for (const auto& [operation, call] : cases)
    EXPECT_EQ(errorOf(call),
              FormattedTextOf(std::string("Cannot perform this operation (") + operation +
                                  ") on closed internal file",
                              20156));
}

// Holds a content byte of a direct file locked in another process. Args: path, first page,
// byte number. Signals "locked", ends when told.
TEST_HELPER(direct_file_byte) {
  // Opens its own multi-user manager, so the lock is held by this process; Args[2] is a content
  // byte number, not a file position.
  zev::TABSDiskPageManager manager(enginetest::InstantSettings());
  manager.OpenDatabase(Args[0], zev::TABSPassword{}, {.MultiUser = true});
  TABSInternalDBDirectAccessFile file(manager, zev::ptTableLocks);
  file.OpenFile(std::stoi(Args[1]));
  // Tells the test whether LockByte succeeded, then keeps the lock until any command arrives.
  testsupport::Signal(file.LockByte(std::stoi(Args[2])) ? "locked" : "refused");
  testsupport::WaitCommand();
  return 0;
}

TEST_F(DirectFileTest, RegionTestsCrossPagesAndSeeOtherProcesses) {
  const int32_t start = createDirect(2 * kDataSize);
  TABSInternalDBDirectAccessFile file(*FManager, zev::ptTableLocks);
  file.OpenFile(start);
  // 462 + 3 = 465, the fourth content byte of the second page.
  const int32_t byteNo = kDataSize - 10 + 3;  // on the second page
  testsupport::THelperProcess other("direct_file_byte",
                                    {FDatabase.Path(), std::to_string(start),
                                     std::to_string(byteNo)});
  ASSERT_EQ(other.ReadLine(), "locked");
  // Bytes 452 to 481 include 465. Bytes 452 to 464 stop just short of it, and an empty region
  // reports nothing.
  EXPECT_TRUE(file.IsRegionLocked(kDataSize - 20, 30)) << "the range crosses into page 2";
  EXPECT_FALSE(file.IsRegionLocked(kDataSize - 20, 13));
  EXPECT_FALSE(file.IsRegionLocked(byteNo, 0));
  EXPECT_TRUE(file.IsByteLocked(byteNo));
  // The helper holds 465, so this process cannot take it, while the neighbour 466 is free.
  EXPECT_FALSE(file.LockByte(byteNo));
  EXPECT_TRUE(file.LockByte(byteNo + 1));
  EXPECT_TRUE(file.UnlockByte(byteNo + 1));
  // Any command ends the helper; once it has exited, its lock is gone and this process can take
  // the byte.
  other.Send("");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(file.LockByte(byteNo));
  EXPECT_TRUE(file.UnlockByte(byteNo));
}

}  // namespace
