// Auto-increment keys through the table component: keys in use are stepped over, each width
// stops at its maximum (or cycles), and two processes share one sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/components/ZEVDatabaseComponent.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/components/ZEVTableComponent.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/cursors/CursorTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

// The key column of the table: its type, sequence settings and the index over it.
enum class TKeyIndex { Primary, Unique, None };

struct TKeyColumn {
  zev::TABSAdvancedFieldType Type = zev::aftAutoInc;
  int64_t Initial = 0;
  int64_t Min = 0;
  bool Cycled = false;
  TKeyIndex Index = TKeyIndex::Primary;
};

// One step of a case: an insert given its key by the sequence, an insert with its own key, or a
// key edited; Expected is the key the insert stored, or for kRefused the post failing with
// native error 20160.
enum class TStepKind { Insert, InsertKey, EditKey };
constexpr int64_t kRefused = INT64_MIN;

struct TStep {
  TStepKind Kind;
  int64_t Key = 0;  // InsertKey: the key given; EditKey: the key edited
  int64_t To = 0;   // EditKey: its new value
  int64_t Expected = 0;
};

TStep insert(int64_t Expected) { return {TStepKind::Insert, 0, 0, Expected}; }
TStep insertKey(int64_t Key) { return {TStepKind::InsertKey, Key, 0, Key}; }
TStep editKey(int64_t Key, int64_t To) { return {TStepKind::EditKey, Key, To, 0}; }

const std::string kMaxExceeded =
    enginetest::FormattedTextOf("Autoinc max value exceeded for field 'Id'", 20160);

class AutoincFixture {
 protected:
  std::unique_ptr<TABSDatabase> database() {
    auto db = std::make_unique<TABSDatabase>(nullptr);
    db->SetDatabaseName("Autoinc");
    db->SetDatabaseFileName(FPath);
    db->PageManagerSettings = enginetest::InstantSettings();
    return db;
  }

  // Creates the file and the table Items (Id, Nom) in it; leaves FTable open.
  void createItems(const TKeyColumn& Key) {
    FDatabase = database();
    FDatabase->CreateDatabase();
    FDatabase->Open();
    FTable = std::make_unique<TABSTable>(nullptr);
    FTable->SetDatabaseName("Autoinc");
    FTable->SetTableName("Items");
    TABSAdvFieldDef& id = FTable->AdvFieldDefs().Add("Id", Key.Type);
    id.FAutoincInitialValue = Key.Initial;
    id.FAutoincMinValue = Key.Min;
    id.FAutoincCycled = Key.Cycled;
    FTable->AdvFieldDefs().Add("Nom", zev::aftString, 20);
    if (Key.Index == TKeyIndex::Primary)
      FTable->AdvIndexDefs().Add("idxId", "Id", {zev::ixPrimary});
    else if (Key.Index == TKeyIndex::Unique)
      FTable->AdvIndexDefs().Add("idxId", "Id", {zev::ixUnique});
    FTable->CreateTable();
    FTable->Open();
  }

  // The key the sequence (or Key) gave the new row; kRefused for a post refused with 20160.
  int64_t post(const int64_t* Key = nullptr) {
    FTable->Append();
    FTable->FieldByName("Nom").SetAsString("x");
    if (Key) FTable->FieldByName("Id").SetAsLargeInt(*Key);
    try {
      FTable->Post();
    } catch (const EABSEngineError& error) {
      FTable->Cancel();
      EXPECT_EQ(error.ErrorMessage(), kMaxExceeded);
      return kRefused;
    }
    return storedKey();
  }

  // The key of the cursor's row as the engine stores it: the dataset shows an unsigned 32-bit
  // key as a signed one.
  int64_t storedKey() {
    zev::TABSVariant key;
    FTable->Handle()->FieldAccess().GetFieldValue(key, 0, FTable->Handle()->CurrentRecordBuffer());
    return key.AsInt64();
  }

  void edit(int64_t Key, int64_t To) {
    for (FTable->First(); !FTable->Eof(); FTable->Next()) {
      if (FTable->FieldByName("Id").AsLargeInt() != Key) continue;
      FTable->Edit();
      FTable->FieldByName("Id").SetAsLargeInt(To);
      FTable->Post();
      return;
    }
    ADD_FAILURE() << "no row with the key " << Key;
  }

  void run(const std::vector<TStep>& Steps) {
    for (size_t i = 0; i < Steps.size(); ++i) {
      const TStep& step = Steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.Kind) {
        case TStepKind::Insert:
          EXPECT_EQ(post(), step.Expected);
          break;
        case TStepKind::InsertKey:
          EXPECT_EQ(post(&step.Key), step.Expected);
          break;
        case TStepKind::EditKey:
          edit(step.Key, step.To);
          break;
      }
    }
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("autoinc.abs");
  std::unique_ptr<TABSDatabase> FDatabase;
  std::unique_ptr<TABSTable> FTable;
};

// --- Keys in use and the width of the field ---------------------------------------------------

struct TAutoincCase {
  const char* Name;
  TKeyColumn Key;
  std::vector<TStep> Steps;
};

void PrintTo(const TAutoincCase& Case, std::ostream* Out) { *Out << Case.Name; }

class AutoincTest : public AutoincFixture, public ::testing::TestWithParam<TAutoincCase> {
 protected:
  void TearDown() override {
    FTable.reset();
    FDatabase.reset();
  }
};

TEST_P(AutoincTest, InsertsStoreTheExpectedKeys) {
  createItems(GetParam().Key);
  run(GetParam().Steps);
}

// A key edited two above the counter: the next insert takes the free key below it, the one after
// steps over it.
std::vector<TStep> editedAboveCounter() {
  return {insert(1), insert(2), editKey(2, 4), insert(3), insert(5), insert(6)};
}

// The sequence starts two below the field's largest value.
TKeyColumn nearMax(zev::TABSAdvancedFieldType Type, int64_t Max, bool Cycled = false) {
  return {Type, Max - 2, 1, Cycled, TKeyIndex::Primary};
}

std::vector<TStep> upToMax(int64_t Max) { return {insert(Max - 1), insert(Max), insert(kRefused)}; }

// Key 1 is taken when the cycle comes back to it.
std::vector<TStep> cycledPastMax(int64_t Max) {
  return {insertKey(1), insert(Max - 1), insert(Max), insert(2), insert(3)};
}

using zev::aftAutoInc, zev::aftAutoIncShortint, zev::aftAutoIncByte, zev::aftAutoIncSmallint,
    zev::aftAutoIncWord, zev::aftAutoIncInteger, zev::aftAutoIncCardinal, zev::aftAutoIncLargeint;

INSTANTIATE_TEST_SUITE_P(
    Keys, AutoincTest,
    ::testing::Values(
        TAutoincCase{"EditedAboveShortint", {aftAutoIncShortint}, editedAboveCounter()},
        TAutoincCase{"EditedAboveByte", {aftAutoIncByte}, editedAboveCounter()},
        TAutoincCase{"EditedAboveSmallint", {aftAutoIncSmallint}, editedAboveCounter()},
        TAutoincCase{"EditedAboveWord", {aftAutoIncWord}, editedAboveCounter()},
        TAutoincCase{"EditedAboveAutoInc", {aftAutoInc}, editedAboveCounter()},
        TAutoincCase{"EditedAboveCardinal", {aftAutoIncCardinal}, editedAboveCounter()},
        TAutoincCase{"EditedAboveLargeint", {aftAutoIncLargeint}, editedAboveCounter()},
        TAutoincCase{"EditedAboveUniqueIndex",
                     {aftAutoInc, 0, 0, false, TKeyIndex::Unique},
                     editedAboveCounter()},
        // Without a unique index over the field nothing makes its values unique: the sequence
        // hands out its next value whether a row holds it or not.
        TAutoincCase{"EditedAboveNoUniqueIndex",
                     {aftAutoInc, 0, 0, false, TKeyIndex::None},
                     {insert(1), insert(2), editKey(2, 3), insert(3), insert(4)}},
        // An explicit key moves the counter: a key at the field's maximum ends the sequence.
        TAutoincCase{"ExplicitKeyAtTheMaximum",
                     {aftAutoInc},
                     {insert(1), insertKey(INT32_MAX), insert(kRefused), insert(kRefused)}},
        TAutoincCase{"MaxShortint", nearMax(aftAutoIncShortint, INT8_MAX), upToMax(INT8_MAX)},
        TAutoincCase{"MaxByte", nearMax(aftAutoIncByte, UINT8_MAX), upToMax(UINT8_MAX)},
        TAutoincCase{"MaxSmallint", nearMax(aftAutoIncSmallint, INT16_MAX), upToMax(INT16_MAX)},
        TAutoincCase{"MaxWord", nearMax(aftAutoIncWord, UINT16_MAX), upToMax(UINT16_MAX)},
        TAutoincCase{"MaxAutoInc", nearMax(aftAutoInc, INT32_MAX), upToMax(INT32_MAX)},
        TAutoincCase{"MaxCardinal", nearMax(aftAutoIncCardinal, UINT32_MAX), upToMax(UINT32_MAX)},
        TAutoincCase{"MaxLargeint", nearMax(aftAutoIncLargeint, INT64_MAX), upToMax(INT64_MAX)},
        TAutoincCase{"CycledShortint", nearMax(aftAutoIncShortint, INT8_MAX, true),
                     cycledPastMax(INT8_MAX)},
        TAutoincCase{"CycledByte", nearMax(aftAutoIncByte, UINT8_MAX, true),
                     cycledPastMax(UINT8_MAX)},
        TAutoincCase{"CycledAutoInc", nearMax(aftAutoInc, INT32_MAX, true),
                     cycledPastMax(INT32_MAX)},
        TAutoincCase{"CycledLargeint", nearMax(aftAutoIncLargeint, INT64_MAX, true),
                     cycledPastMax(INT64_MAX)},
        // Every key of the cycle 253..255 taken: the sequence stops rather than go round for ever.
        TAutoincCase{"CycleWithEveryKeyTaken",
                     {aftAutoIncByte, 252, 253, true, TKeyIndex::Primary},
                     {insert(253), insert(254), insert(255), insert(kRefused)}}),
    [](const ::testing::TestParamInfo<TAutoincCase>& Info) { return Info.param.Name; });

// --- Two processes, one sequence -----------------------------------------------------------

// Posts a new item through a cursor; answers "<error code> <key>".
std::string insertItem(zev::TABSLocalCursor& Cursor) {
  Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer(), true);
  cursortest::setString(Cursor, 1, "x");
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  zev::TABSVariant key;
  Cursor.FieldAccess().GetFieldValue(key, 0, Cursor.CurrentRecordBuffer());
  return std::to_string(Cursor.ErrorCode()) + " " + std::to_string(key.AsInt64());
}

std::unique_ptr<zev::TABSLocalCursor> openItems(zev::TABSLocalSession& Session) {
  auto cursor = std::make_unique<zev::TABSLocalCursor>(Session);
  cursor->SetTableName("Items");
  cursor->OpenTable();
  cursor->SetIndexName("idxId");
  return cursor;
}

// Opens the table of Args[0] in a multi-user session, then inserts an item on each command.
TEST_HELPER(autoinc_inserter) {
  auto session = cursortest::openSession(Args[0], true, true);
  auto cursor = openItems(*session);
  testsupport::Signal("ready");
  while (testsupport::WaitCommand() == "insert") testsupport::Signal(insertItem(*cursor));
  return 0;
}

class SharedAutoincTest : public AutoincFixture, public ::testing::Test {
 protected:
  // Finds the item Key through the primary index and gives it the key To.
  static void editItem(zev::TABSLocalCursor& Cursor, int64_t Key, int64_t To) {
    Cursor.InternalInitKeyBuffer();
    zev::TABSVariant value;
    value.SetAsInt64(Key);
    Cursor.FieldAccess().SetFieldValue(value, 0, Cursor.KeyBuffer());
    Cursor.SetKeyFieldCount(1);
    ASSERT_TRUE(Cursor.FindKey(zev::scEqual));
    Cursor.InternalEdit();
    ASSERT_EQ(Cursor.ErrorCode(), 0);
    value.SetAsInt64(To);
    Cursor.FieldAccess().SetFieldValue(value, 0, Cursor.CurrentRecordBuffer());
    Cursor.InternalPost(false);
    ASSERT_EQ(Cursor.ErrorCode(), 0);
  }
};

// The other process opened the table before any insert; the keys of both come from the counter
// in the table's file, which each insert reads again and moves past the keys in use.
TEST_F(SharedAutoincTest, TwoProcessesInsertingInTurnsGetDistinctKeys) {
  createItems({});
  FTable.reset();
  FDatabase.reset();
  testsupport::THelperProcess other("autoinc_inserter", {FPath});
  ASSERT_EQ(other.ReadLine(), "ready");
  auto session = cursortest::openSession(FPath, true, true);
  auto cursor = openItems(*session);
  const auto otherInserts = [&] {
    other.Send("insert");
    return other.ReadLine();
  };
  EXPECT_EQ(insertItem(*cursor), "0 1");
  EXPECT_EQ(otherInserts(), "0 2");
  editItem(*cursor, 2, 4);
  EXPECT_EQ(insertItem(*cursor), "0 3");
  EXPECT_EQ(otherInserts(), "0 5") << "4 is in use";
  EXPECT_EQ(insertItem(*cursor), "0 6");
  EXPECT_EQ(otherInserts(), "0 7");
  other.Send("quit");
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
