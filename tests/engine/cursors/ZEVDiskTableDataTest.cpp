/*
 * Inserts 21 companies, then reads the Companies table's files directly through the database's
 * page manager: the most-updated state block, the compressed metadata and the record page index.
 * It reads the state block again after the table is emptied. The database's recursive mutex is
 * held from the table look-up to the end of the test, across every direct read.
 */
#include "engine/cursors/ZEVDiskTableData.h"

#include <gtest/gtest.h>

#include "engine/base/ZEVEndian.h"
#include "tests/engine/cursors/CursorTestSupport.h"

namespace {

using namespace cursortest;

// The table's files as the table object keeps them: the state block of 4 + 8n + 8 bytes, the
// metadata compressed, and the counters after inserts and after emptying.
TEST(DiskTableDataTest, MostUpdatedStateAndMetadataFiles) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("t.abs");
  createCompanyDatabase(path);
  auto session = openSession(path, false);
  auto cursor = openCompanies(*session);
  for (int i = 0; i < 21; ++i) ASSERT_EQ(insertCompany(*cursor, "N" + std::to_string(i)), 0);

  zev::TABSDiskDatabaseData& database = session->DatabaseData();
  std::lock_guard<std::recursive_mutex> guard(database.CSect());
  zev::TABSDiskTableData& table = zev::TABSDiskTableData::FindOrCreate(database, "Companies");
  int32_t tableID = -1, metadataPageNo = -1, mostUpdatedPageNo = -1, locksPageNo = -1;
  // Fills the table id and the first pages of the table's metadata, most-updated and locks files;
  // the id must match the table object's own.
  database.OpenTable("Companies", tableID, metadataPageNo, mostUpdatedPageNo, locksPageNo);
  EXPECT_EQ(tableID, table.TableID());

  zev::TABSInternalDBTransactedAccessFile mostUpdated(*database.DiskPageManager(),
                                                      zev::ptTableMostUpdated);
  mostUpdated.OpenFile(mostUpdatedPageNo);
  // With the leading count of 7 read below, 4 + 8 × 7 + 8 gives the 68 bytes.
  ASSERT_EQ(mostUpdated.GetSize(session->SessionID()), 68);
  std::vector<uint8_t> block(68);
  mostUpdated.ReadFile(session->SessionID(), block.data(), 68);
  EXPECT_EQ(zev::GetInt32LE(block.data()), 7);
  // The 8-byte slots start at offset 4, after the 4-byte count.
  EXPECT_EQ(zev::GetInt64LE(block.data() + 4), 21) << "Id's last value";
  // 60 is 4 + 8 × 7, just past the slots; the state and the record count take 4 bytes each from
  // there.
  EXPECT_EQ(zev::GetInt32LE(block.data() + 60), 21) << "table state";
  EXPECT_EQ(zev::GetInt32LE(block.data() + 64), 21) << "record count";

  zev::TABSInternalDBTransactedAccessFile metadata(*database.DiskPageManager(),
                                                   zev::ptTableMetaData);
  metadata.OpenFile(metadataPageNo);
  int32_t stored = 0, content = 0;
  zev::TABSCompressionAlgorithm algorithm = zev::acaNone;
  bool reloaded = false;
  metadata.GetFileSize(session->SessionID(), true, stored, content, algorithm, reloaded);
  EXPECT_EQ(algorithm, zev::acaZLIB);
  EXPECT_LT(stored, content);

  // 21 rows of 196 bytes: one full page of 20 and a page of 1.
  int32_t first = -1, second = -1, none = -1;
  zev::TABSBTreeRecordPageIndex& pages = table.RecordManager().RecordPageIndex();
  ASSERT_TRUE(pages.GetFirstRecordPage(session->SessionID(), first));
  ASSERT_TRUE(pages.GetNextRecordPage(session->SessionID(), first, second));
  EXPECT_FALSE(pages.GetNextRecordPage(session->SessionID(), second, none));
  uint16_t count = 0;
  ASSERT_TRUE(pages.FindPage(session->SessionID(), first, count));
  EXPECT_EQ(count, 20);
  ASSERT_TRUE(pages.FindPage(session->SessionID(), second, count));
  EXPECT_EQ(count, 1);

  cursor->EmptyTable();
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_EQ(table.TableState(), 22) << "raised: a state is never met again";
  // Rereads through the same opened file, so the block now shows what EmptyTable left for this
  // session.
  mostUpdated.ReadFile(session->SessionID(), block.data(), 68);
  // Emptying resets the autoincrement slot to 0, while the state moves on to 22.
  EXPECT_EQ(zev::GetInt64LE(block.data() + 4), 0);
  EXPECT_EQ(zev::GetInt32LE(block.data() + 60), 22);
  EXPECT_EQ(zev::GetInt32LE(block.data() + 64), 0);
}

}  // namespace
