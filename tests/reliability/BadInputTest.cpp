// Bad input never loses data: a database with a damaged page, opened and read as the program
// reads it, raises the engine's error and leaves every byte of the file as it was; so does a
// wrong password, for each cipher; so does opening a file that is no database at all. Each is
// run in the open modes of the program (shared read-write), read-only and exclusive; the folder
// must hold no new file afterwards, and a read-only open must leave the file's time as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "engine/pagecache/ZEVPage.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"
#include "tests/fuzz/SampleDatabase.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr int32_t kPageSize = 512;
// Where page 0 starts: the database header, crypto header, lock bytes and last object id.
constexpr size_t kFirstPagePosition = 380;

enum class TOpenMode { SharedReadWrite, ReadOnly, Exclusive };

const char* modeName(TOpenMode Mode) {
  switch (Mode) {
    case TOpenMode::SharedReadWrite:
      return "Shared";
    case TOpenMode::ReadOnly:
      return "ReadOnly";
    case TOpenMode::Exclusive:
      return "Exclusive";
  }
  return "?";
}

// What is on disk: the file's bytes, its modification time and the folder's file names.
struct TSnapshot {
  std::string Bytes;
  fs::file_time_type ModificationTime;
  std::set<std::string> FolderFiles;

  static TSnapshot Of(const std::string& Path) {
    TSnapshot snapshot;
    snapshot.Bytes = ReadFile(Path);
    snapshot.ModificationTime = fs::last_write_time(Path);
    for (const auto& entry : fs::directory_iterator(fs::path(Path).parent_path()))
      snapshot.FolderFiles.insert(entry.path().filename().string());
    return snapshot;
  }
};

// Mode: a read-only open must not even touch the file (its time stays); the read-write opens
// may rewrite what they find, but byte for byte as it was.
void expectUnchanged(const TSnapshot& Before, const std::string& Path, TOpenMode Mode) {
  const TSnapshot after = TSnapshot::Of(Path);
  ASSERT_EQ(after.Bytes.size(), Before.Bytes.size()) << "the file changed size";
  const auto mismatch =
      std::mismatch(Before.Bytes.begin(), Before.Bytes.end(), after.Bytes.begin());
  EXPECT_TRUE(mismatch.first == Before.Bytes.end())
      << "first changed byte at " << (mismatch.first - Before.Bytes.begin());
  if (Mode == TOpenMode::ReadOnly) {
    EXPECT_TRUE(after.ModificationTime == Before.ModificationTime) << "the file was written";
  }
  EXPECT_EQ(after.FolderFiles, Before.FolderFiles);
}

// Opens the file the way Mode says and reads all of it; answers the native code of the
// EABSException raised (0 when nothing was raised). Any other exception fails the test.
int openAndReadAll(const std::string& Path, const AnsiString& Password, TOpenMode Mode,
                   std::string* Message = nullptr) {
  TABSDatabase database(nullptr);
  database.SetDatabaseName(sampledb::kDatabaseName);
  database.SetDatabaseFileName(Path);
  database.SetPassword(Password);
  database.SetSilentMode(true);
  database.SetReadOnly(Mode == TOpenMode::ReadOnly);
  database.SetExclusive(Mode == TOpenMode::Exclusive);
  database.SetMultiUser(Mode != TOpenMode::Exclusive);
  database.PageManagerSettings = enginetest::InstantSettings();
  try {
    database.Open();
    sampledb::ReadAllTables(database);
    database.Close();
  } catch (const EABSException& E) {
    if (Message) *Message = E.Message();
    return E.NativeError();
  } catch (const std::exception& E) {
    ADD_FAILURE() << "not the engine's error: " << E.what();
    return -1;
  }
  return 0;
}

std::string randomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 generator(Seed);
  std::string bytes(Count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The number of the first page of that type in a file of kPageSize pages, or -1.
int32_t firstPageOfType(const std::string& Bytes, uint16_t PageType) {
  for (size_t position = kFirstPagePosition; position + kPageSize <= Bytes.size();
       position += kPageSize) {
    const auto* page = reinterpret_cast<const uint8_t*>(Bytes.data() + position);
    if (zev::GetUInt16LE(page + zev::TABSDiskPageHeader::PageTypeOffset) == PageType)
      return static_cast<int32_t>((position - kFirstPagePosition) / kPageSize);
  }
  return -1;
}

sampledb::TSampleOptions sampleOptions(const AnsiString& Password,
                                       zev::TABSCryptoAlgorithm Algorithm = zev::craRijndael_128) {
  sampledb::TSampleOptions options;
  options.Password = Password;
  options.CryptoAlgorithm = Algorithm;
  options.PageSize = kPageSize;
  return options;
}

// --- A damaged page met during a read ------------------------------------------------------

struct TDamageCase {
  const char* Name;
  uint16_t PageType;
  bool Encrypted;  // plain: the whole page is garbage; encrypted: its data area only
};

const TDamageCase kDamageCases[] = {
    {"RecordPage", zev::ptTableRecord, false},
    {"IndexPage", zev::ptTableIndex, false},
    {"BlobPage", zev::ptTableBlob, false},
    {"EncryptedRecordPage", zev::ptTableRecord, true},
    {"EncryptedIndexPage", zev::ptTableIndex, true},
    {"EncryptedBlobPage", zev::ptTableBlob, true},
};

class DamagedPageTest : public ::testing::TestWithParam<std::tuple<TDamageCase, TOpenMode>> {};

TEST_P(DamagedPageTest, RaisesTheEngineErrorAndChangesNoByte) {
  const auto& [damage, mode] = GetParam();
  testsupport::TTempDir dir;
  const std::string path = dir.File("damaged.abs");
  const AnsiString password = damage.Encrypted ? "Secret#7" : "";
  sampledb::CreateSampleDatabase(path, sampleOptions(password), enginetest::InstantSettings());
  ASSERT_EQ(openAndReadAll(path, password, TOpenMode::ReadOnly), 0) << "the intact copy reads";

  std::string bytes = ReadFile(path);
  const int32_t pageNo = firstPageOfType(bytes, damage.PageType);
  ASSERT_GE(pageNo, 0) << "the sample has a page of type " << damage.PageType;
  const size_t skip = damage.Encrypted ? zev::TABSDiskPageHeader::Size : 0;
  const size_t start = kFirstPagePosition + static_cast<size_t>(pageNo) * kPageSize + skip;
  bytes.replace(start, kPageSize - skip, randomBytes(kPageSize - skip, 20 + pageNo));
  WriteFile(path, bytes);
  const TSnapshot before = TSnapshot::Of(path);

  std::string message;
  const int code = openAndReadAll(path, password, mode, &message);
  EXPECT_NE(code, 0) << "the damage was met without an error";
  SCOPED_TRACE("raised " + std::to_string(code) + ": " + message);
  expectUnchanged(before, path, mode);
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedPageTest,
                         ::testing::Combine(::testing::ValuesIn(kDamageCases),
                                            ::testing::Values(TOpenMode::SharedReadWrite,
                                                              TOpenMode::ReadOnly,
                                                              TOpenMode::Exclusive)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_" +
                                  modeName(std::get<1>(Info.param));
                         });

// --- A wrong password ----------------------------------------------------------------------

class WrongPasswordTest
    : public ::testing::TestWithParam<std::tuple<zev::TABSCryptoAlgorithm, TOpenMode>> {};

TEST_P(WrongPasswordTest, NeverWritesToTheFile) {
  const auto& [algorithm, mode] = GetParam();
  testsupport::TTempDir dir;
  const std::string path = dir.File("secret.abs");
  sampledb::CreateSampleDatabase(path, sampleOptions("Right#Password", algorithm),
                                 enginetest::InstantSettings());
  const TSnapshot before = TSnapshot::Of(path);
  for (const char* wrong : {"wrong", "", "Right#Passwor", "right#password"}) {
    SCOPED_TRACE(wrong);
    std::string message;
    EXPECT_EQ(openAndReadAll(path, wrong, mode, &message), 30445) << message;
    expectUnchanged(before, path, mode);
  }
  EXPECT_EQ(openAndReadAll(path, "Right#Password", TOpenMode::ReadOnly), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, WrongPasswordTest,
    ::testing::Combine(::testing::Values(zev::craRijndael_128, zev::craRijndael_256,
                                         zev::craDES_Single, zev::craDES_Triple, zev::craBlowfish,
                                         zev::craTwofish_128, zev::craTwofish_256, zev::craSquare),
                       ::testing::Values(TOpenMode::SharedReadWrite, TOpenMode::ReadOnly,
                                         TOpenMode::Exclusive)),
    [](const auto& Info) {
      return "Cipher" + std::to_string(static_cast<int>(std::get<0>(Info.param))) + "_" +
             modeName(std::get<1>(Info.param));
    });

// --- Files that are no database ------------------------------------------------------------

// The header of a real database with one change.
std::string headerWith(size_t Offset, const std::string& Bytes) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("model.abs");
  sampledb::TSampleOptions options = sampleOptions("");
  options.WithTable = false;
  sampledb::CreateSampleDatabase(path, options, enginetest::InstantSettings());
  std::string content = ReadFile(path);
  content.replace(Offset, Bytes.size(), Bytes);
  return content;
}

std::string encodedDouble(double Value) {
  uint8_t bytes[8];
  zev::PutDoubleLE(bytes, Value);
  return std::string(reinterpret_cast<const char*>(bytes), 8);
}

struct TNotDatabaseCase {
  const char* Name;
  std::string (*Content)();
  bool Raises = true;  // false: the file opens (and must still not change)
};

const TNotDatabaseCase kNotDatabaseCases[] = {
    {"Empty", [] { return std::string(); }},
    {"OneByte", [] { return std::string("A"); }},
    {"ShortOfTheHeader", [] { return headerWith(0, "").substr(0, 60); }},
    {"RandomBytes", [] { return randomBytes(8192, 7); }},
    {"TextFile",
     [] { return std::string("[Database]\r\nPath=C:\\base.zev\r\n").append(600, 'x'); }},
    {"BadSignature",
     [] { return headerWith(zev::TABSDBHeader::SignatureOffset, "Not a database!!"); }},
    // An old format asks for a repair, which the silent dialogs refuse: the file opens as it is
    // and nothing is repaired.
    {"OldVersion", [] { return headerWith(zev::TABSDBHeader::VersionOffset, encodedDouble(2.5)); },
     false},
    {"ZeroPageSize",
     [] { return headerWith(zev::TABSDBHeader::PageSizeOffset, std::string(2, '\0')); }},
    {"HeaderOnly", [] { return headerWith(0, "").substr(0, kFirstPagePosition); }},
};

class NotADatabaseTest : public ::testing::TestWithParam<std::tuple<TNotDatabaseCase, TOpenMode>> {
};

TEST_P(NotADatabaseTest, RaisesTheEngineErrorAndChangesNoByte) {
  const auto& [input, mode] = GetParam();
  testsupport::TTempDir dir;
  const std::string path = dir.File("input.abs");
  WriteFile(path, input.Content());
  const TSnapshot before = TSnapshot::Of(path);
  std::string message;
  const int code = openAndReadAll(path, "", mode, &message);
  if (input.Raises) {
    EXPECT_NE(code, 0) << "opened without an error";
  } else {
    EXPECT_EQ(code, 0) << message;
  }
  SCOPED_TRACE("raised " + std::to_string(code) + ": " + message);
  expectUnchanged(before, path, mode);
}

INSTANTIATE_TEST_SUITE_P(Files, NotADatabaseTest,
                         ::testing::Combine(::testing::ValuesIn(kNotDatabaseCases),
                                            ::testing::Values(TOpenMode::SharedReadWrite,
                                                              TOpenMode::ReadOnly,
                                                              TOpenMode::Exclusive)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_" +
                                  modeName(std::get<1>(Info.param));
                         });

}  // namespace
