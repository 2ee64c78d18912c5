// Rules of the table component and its cursor that guard the rows: a read-only table writes
// nothing, creating a table that is open here leaves the open one working, a ranged view finds
// and keeps to the rows of its range, key searches fire their events and wait as long as they
// should, a dropped table leaves no lock behind, and an index cuts every part longer than its
// indexed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/pages/ABSBTreeKeys.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/components/ComponentErrorOf.h"
#include "tests/engine/components/TableComponentTestSupport.h"

using namespace zev;

namespace {

using componenttest::TableComponentTest;
using enginetest::TextOf;

// --- Read-only tables ---------------------------------------------------------------------------

class ReadOnlyTableTest : public TableComponentTest {
 protected:
  void SetUp() override {
    TableComponentTest::SetUp();
    for (const char* nom : {"A", "B", "C"}) append(nom);
    FTable->Close();
    FTable->SetReadOnly(true);
    FTable->Open();
  }
};

TEST_F(ReadOnlyTableTest, EveryWriteIsRefusedAndNoRowChanges) {
  const struct {
    const char* Name;
    std::function<void(TABSTable&)> Write;
    const char* Component;  // the component error, or "" for an engine error
    const char* Engine;
    int Code;
  } cases[] = {
      {"Delete", [](TABSTable& T) { T.Delete(); }, "", "Dataset is in read only mode", 10069},
      {"Edit", [](TABSTable& T) { T.Edit(); }, "tblEntreprise: Cannot modify a read-only dataset",
       "", 0},
      {"Insert", [](TABSTable& T) { T.Insert(); },
       "tblEntreprise: Cannot modify a read-only dataset", "", 0},
      {"Append", [](TABSTable& T) { T.Append(); },
       "tblEntreprise: Cannot modify a read-only dataset", "", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    FTable->First();
    if (*test.Component) {
      EXPECT_EQ(componentErrorOf([&] { test.Write(*FTable); }), test.Component);
    } else {
      int code = 0;
      EXPECT_EQ(errorOf([&] { test.Write(*FTable); }, &code), TextOf(test.Engine, test.Code));
    }
    EXPECT_EQ(FTable->State(), zev::dsBrowse);
    EXPECT_EQ(FTable->RecordCount(), 3);
  }
}

// A table made read-only after its edit began still refuses the post.
TEST_F(TableComponentTest, APostOfATableMadeReadOnlyIsRefused) {
  append("A");
  FTable->Edit();
  FTable->FieldByName("Nom").SetAsString("B");
  FTable->SetReadOnly(true);
  EXPECT_EQ(errorOf([&] { FTable->Post(); }), TextOf("Dataset is in read only mode", 10032));
  FTable->Cancel();
  FTable->SetReadOnly(false);
  FTable->Close();
  FTable = companies();
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "A");
}

// Below the component, a read-only cursor refuses the row operations itself.
TEST(ReadOnlyCursorTest, RowOperationsRaiseAndTheTableKeepsItsRows) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("ro.abs");
  cursortest::createCompanyDatabase(path);
  auto session = cursortest::openSession(path, false);
  auto writer = cursortest::openCompanies(*session);
  ASSERT_EQ(cursortest::insertCompany(*writer, "A"), 0);
  writer.reset();
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Companies");
  cursor.SetReadOnly(true);
  cursor.OpenTable();
  cursor.SetIndexName("idxPrimaryKey");
  ASSERT_TRUE(cursortest::findCompany(cursor, 1));
  EXPECT_EQ(errorOf([&] { cursor.InternalDelete(); }),
            TextOf("Dataset is in read only mode", 10069));
  EXPECT_EQ(errorOf([&] { cursor.InternalEdit(); }), TextOf("Dataset is in read only mode", 10032));
  EXPECT_EQ(errorOf([&] { cursor.InternalPost(true); }),
            TextOf("Dataset is in read only mode", 10032));
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

// --- Creating a table that is open --------------------------------------------------------------

TEST_F(TableComponentTest, CreatingATableOpenHereFailsAndTheOpenOneGoesOn) {
  for (const char* nom : {"A", "B", "C"}) append(nom);
  FTable->First();
  TABSTable other(nullptr);
  other.SetDatabaseName("Kestrevaud");
  other.SetTableName("Companies");
  other.FieldDefs().Add("Id", zev::ftAutoInc);
  other.FieldDefs().Add("Nom", zev::ftString, 10);
  EXPECT_EQ(errorOf([&] { other.CreateTable(); }),
            enginetest::FormattedTextOf("Cannot create table. Table 'Companies' already exists",
                                        30395));
  FTable->Next();
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "B");
  EXPECT_EQ(FTable->FieldCount(), 7);
  FTable->Close();
  FTable = companies();
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3}));
}

// --- Ranged views ---------------------------------------------------------------------------------

TEST_F(TableComponentTest, ARangedViewFindsKeysInItsRangeAndKeepsToIt) {
  for (int i = 1; i <= 12; ++i) append("R" + std::to_string(i));
  FTable->SetRangeStart();
  FTable->FieldByName("Id").SetAsInteger(5);
  FTable->SetRangeEnd();
  FTable->FieldByName("Id").SetAsInteger(9);
  FTable->ApplyRange();
  FTable->FindNearest({"3"});
  EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), 5) << "the nearest row of the range";
  FTable->FindNearest({"7"});
  EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), 7);
  for (const char* outside : {"3", "12"}) {
    EXPECT_FALSE(FTable->FindKey({outside})) << outside;
    EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), 7) << "a miss keeps the row";
  }
  ASSERT_TRUE(FTable->FindKey({"9"}));
  FTable->Delete();
  EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), 8) << "the view's last row, not 10";
  EXPECT_EQ(ids(), (std::vector<int32_t>{5, 6, 7, 8}));
}

// --- Key searches: events and waits ---------------------------------------------------------------

TEST_F(TableComponentTest, AMissedGotoKeyFiresBeforeScrollOnly) {
  for (const char* nom : {"A", "B"}) append(nom);
  int before = 0, after = 0;
  FTable->BeforeScroll = [&](zev::TDataSet&) { ++before; };
  FTable->AfterScroll = [&](zev::TDataSet&) { ++after; };
  EXPECT_FALSE(FTable->FindKey({"7"}));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(FTable->FindKey({"1"}));
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
}

// In multi-user mode a range change re-reads the rows under a shared lock, asked 900 times with
// the table-lock back-off of half to one of 100 ms; refused, it reads without (the read's own,
// shorter waits then begin, and the other session gives its lock up there).
TEST(KeySearchLockTest, AsksTheSharedLockNineHundredTimesAHundredMillisecondsApart) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("shared.abs");
  cursortest::createCompanyDatabase(path);
  std::unique_ptr<zev::TABSLocalSession> other;
  std::unique_ptr<zev::TABSLocalCursor> writer;
  std::vector<uint32_t> searchWaits;
  TABSDatabase database(nullptr);
  database.SetDatabaseName("Shared");
  database.SetDatabaseFileName(path);
  database.SetMultiUser(true);
  database.PageManagerSettings = enginetest::InstantSettings();
  database.PageManagerSettings.SleepFunction = [&](uint32_t Ms) {
    if (Ms >= 50) {
      searchWaits.push_back(Ms);
    } else if (writer) {
      writer->UnlockTable(zev::ltRW);
      writer.reset();
    }
  };
  database.Open();
  auto table = std::make_unique<TABSTable>(nullptr);
  table->SetDatabaseName("Shared");
  table->SetTableName("Companies");
  table->SetIndexName("idxPrimaryKey");
  table->Open();
  for (const char* nom : {"A", "B"}) {
    table->Append();
    table->FieldByName("Nom").SetAsString(nom);
    table->Post();
  }
  // Another session of this process holds the writers' lock, which refuses a shared one.
  other = cursortest::openSession(path, true);
  writer = cursortest::openCompanies(*other);
  ASSERT_TRUE(writer->LockTable(zev::ltRW, 1, 0));
  table->SetRangeStart();
  table->FieldByName("Id").SetAsInteger(2);
  table->ApplyRange();
  EXPECT_EQ(table->FieldByName("Nom").AsString(), "B");
  ASSERT_EQ(searchWaits.size(), 899u);
  for (uint32_t ms : searchWaits) EXPECT_LT(ms, 100u);
  EXPECT_EQ(writer, nullptr) << "the read waited for the lock and got it";
  table.reset();
}

// --- Dropping a table ------------------------------------------------------------------------------

TEST(DropTableTest, ADroppedTableLeavesNoLockInItsSessionsList) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("drop.abs");
  cursortest::createCompanyDatabase(path);
  auto session = cursortest::openSession(path, true);
  auto cursor = cursortest::openCompanies(*session);
  cursor->DeleteTable();
  zev::TABSDatabaseTableLockManager& locks = *session->DatabaseData().TableLockManager();
  EXPECT_EQ(locks.SessionLockList(session->SessionID()).Count(), 0);
  EXPECT_FALSE(session->DatabaseData().TableExists("Companies"));
}

// --- Cut index parts ----------------------------------------------------------------------------

// A part longer than its indexed size is cut whatever its type: a 64-bit integer indexed on 4
// bytes keeps a marker, 4 value bytes and 2 added bytes in its short key.
TEST(IndexedSizeTest, AnyPartLongerThanItsIndexedSizeIsCut) {
  zev::TABSRecordKeyRef key;
  key.AddPart(0, 0, 8, zev::bftSignedInt64, false, false, 4);
  key.AddPart(1, 8, 4, zev::bftSignedInt32, false, false, 20);
  EXPECT_EQ(key.Parts[0].ShortSize, 7);
  EXPECT_EQ(key.Parts[0].AddedSize, 2);
  EXPECT_EQ(key.Parts[1].ShortSize, 5);
  EXPECT_EQ(key.ShortKeySize(), 12);
  EXPECT_EQ(key.FullKeySize(), 14);
}

// Rows whose 64-bit values share their first bytes, or whose little-endian prefix orders them
// the other way, still walk in value order through such an index.
TEST(IndexedSizeTest, ACutNumberStillOrdersItsRows) {
  testsupport::TTempDir dir;
  const std::string path = dir.File("cut.abs");
  auto session = std::make_unique<zev::TABSLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetDatabaseSettings(cursortest::databaseSettings(false));
  session->CreateDatabase();
  session->SetConnected(true);
  zev::TABSFieldDefs fields;
  cursortest::addField(fields, "Id", zev::aftAutoInc, 0);
  cursortest::addField(fields, "Big", zev::aftLargeint, 0);
  zev::TABSIndexDefs indexes;
  zev::TABSIndexDef* byBig = indexes.AddCreated();
  byBig->FName = "idxBig";
  zev::TABSIndexColumn column;
  column.FFieldName = "Big";
  column.FMaxIndexedSize = 4;
  byBig->FIndexColumns.push_back(column);
  {
    zev::TABSLocalCursor creator(*session);
    creator.SetTableName("Numbers");
    creator.CreateTable(fields, indexes, zev::TABSConstraintDefs());
  }
  zev::TABSLocalCursor cursor(*session);
  cursor.SetTableName("Numbers");
  cursor.OpenTable();
  cursor.SetIndexName("idxBig");
  std::vector<int64_t> values;
  std::mt19937_64 random(7);
  for (int i = 0; i < 300; ++i) {
    int64_t value = static_cast<int64_t>(random());
    if (i % 3 == 0) value = (value & ~int64_t{0xFFFFFFFF}) | 0x12345678;  // equal low bytes
    values.push_back(value);
    cursor.InternalInitRecord(cursor.CurrentRecordBuffer(), true);
    zev::TABSVariant big;
    big.SetAsInt64(value);
    cursor.FieldAccess().SetFieldValue(big, 1, cursor.CurrentRecordBuffer());
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.ErrorCode(), 0);
  }
  std::sort(values.begin(), values.end());
  std::vector<int64_t> walked;
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(zev::grmNext) == zev::grrOK) {
    zev::TABSVariant big;
    cursor.FieldAccess().GetFieldValue(big, 1, cursor.CurrentRecordBuffer());
    walked.push_back(big.AsInt64());
  }
  EXPECT_EQ(walked, values);
}

}  // namespace
