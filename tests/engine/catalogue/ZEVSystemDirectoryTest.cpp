/*
 * Checks the system directory, a list of internal files by type with their first pages, stored in
 * its own file on page 2. One test writes two entries and applies them. It compares the raw bytes
 * after page 2's header, then reloads the entries through a new manager. The other test shows that
 * creation fails when page 2 is already taken.
 */
#include "engine/catalogue/ZEVSystemDirectory.h"

#include <gtest/gtest.h>

#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/catalogue/EngineTestDatabase.h"

namespace {

using zev::TABSSystemDirectory;

TEST(SystemDirectory, KeepsItsEntriesInOrderOnPage2) {
  enginetest::TTestDatabase database;
  {
    auto manager = database.Open(false);
    TABSSystemDirectory directory(*manager);
    directory.CreateDirectory();
    directory.CreateFile(zev::dbftActiveSessionsList, 3);
    directory.CreateFile(zev::dbftTablesList, 4);
    directory.SaveDirectory();
    manager->ApplyChanges(zev::kSystemSessionID);
  }
  const std::string bytes = database.Bytes();
  // The directory's stored form right after the 40-byte page header, compared byte for byte.
  EXPECT_EQ(bytes.substr(database.PagePosition(2) + 40, 20),
            std::string("\x0A\x0A\0\0\0\x0A\0\0\0\0"
                        "\x02\x03\0\0\0\x01\x04\0\0\0",
                        20));
  auto manager = database.Open(false);
  TABSSystemDirectory directory(*manager);
  directory.LoadDirectory();
  EXPECT_EQ(directory.GetFileFirstPageNo(zev::dbftActiveSessionsList), 3);
  EXPECT_EQ(directory.GetFileFirstPageNo(zev::dbftTablesList), 4);
  // A type with no entry answers -1 instead of failing.
  EXPECT_EQ(directory.GetFileFirstPageNo(zev::dbftUnknown), -1);
}

TEST(SystemDirectory, MustBeTheFirstFileOfADatabase) {
  enginetest::TTestDatabase database;
  auto manager = database.Open(false);
  // Takes page 2 before the directory is created; CreateDirectory then refuses and names both page
  // numbers.
  zev::TABSPinnedPage taken(manager->AddPage(zev::kSystemSessionID, zev::ptTableRecord));
  ASSERT_EQ(taken->PageNo(), 2);
  TABSSystemDirectory directory(*manager);
  EXPECT_EQ(errorOf([&] { directory.CreateDirectory(); }),
            enginetest::FormattedTextOf(
                "Error Creating SystemDirectory. SystemDirectoryPageNo=3. Real PageNo=2.",
                30392));
}

}  // namespace
