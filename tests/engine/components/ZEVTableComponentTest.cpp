/*
 * Tests the table component's basic cycle on the fixture's Companies table: appending and walking
 * rows, key searches, cancelled key and edit entries, engine errors from refused posts, ranges,
 * checks made on opening, and tables created from field and index definitions. Each test works
 * through the fixture's FTable and FDatabase and its append, ids and companies helpers. Raised
 * errors are compared through errorOf or componentErrorOf with TextOf or FormattedTextOf of a text
 * and code. Definition tests read the created table back through Handle() and through the
 * database's table data, which they reach only while holding its CSect lock.
 */
#include "engine/components/ZEVTableComponent.h"

#include <gtest/gtest.h>

#include "engine/components/ZEVEngineError.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/components/ComponentErrorOf.h"
#include "tests/engine/components/TableComponentTestSupport.h"

using namespace zev;

namespace {

using enginetest::TextOf;
using componenttest::TableComponentTest;

TEST_F(TableComponentTest, RowsAreAppendedWalkedAndGivenTheirIdAtPost) {
  // The fixture's table starts empty with its seven fields.
  EXPECT_TRUE(FTable->IsEmpty());
  EXPECT_EQ(FTable->FieldCount(), 7);
  append("Valeco");
  EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), 1) << "the posted row shows its Id";
  // The second argument of append fills Ville.
  append("Sorval", "Paris");
  append("Pamvert");
  // After three appends the last autoinc value is 3, matching the Ids 1, 2, 3.
  EXPECT_EQ(FTable->LastAutoincValue("Id"), 3);
  EXPECT_EQ(FTable->RecordCount(), 3);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3}));
  // First then Next lands on the second row, Sorval, the only one given a town; Rue1 was never
  // set, so it stays null.
  FTable->First();
  FTable->Next();
  EXPECT_EQ(FTable->FieldByName("Ville").AsString(), "Paris");
  EXPECT_TRUE(FTable->FieldByName("Rue1").IsNull());
}

TEST_F(TableComponentTest, GotoKeyFindsTheRowOrKeepsTheCurrentOne) {
  for (const char* nom : {"A", "B", "C"}) append(nom);
  FTable->First();
  // SetKey opens key entry: the value set next is the search key on the current index, here Id.
  FTable->SetKey();
  FTable->FieldByName("Id").SetAsInteger(3);
  ASSERT_TRUE(FTable->GotoKey());
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "C");
  FTable->SetKey();
  FTable->FieldByName("Id").SetAsInteger(42);
  // No row has Id 42, so GotoKey fails and the cursor stays on C.
  EXPECT_FALSE(FTable->GotoKey());
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "C") << "a miss keeps the row";
  // FindKey takes the key as text, so "2" is matched against the Id field.
  EXPECT_TRUE(FTable->FindKey({"2"}));
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "B");
  FTable->SetKey();
  int code = 0;
  // In key entry only fields of the current index can be set; the second argument of errorOf
  // receives the code.
  EXPECT_EQ(errorOf([&] { FTable->FieldByName("Nom").SetAsString("x"); }, &code),
            enginetest::FormattedTextOf("Field Nom is not in the current index", 20019));
  // Cancel leaves key entry, so the table is back in browse for the next test step.
  FTable->Cancel();
}

TEST_F(TableComponentTest, CancellingAKeyEntryRestoresTheKey) {
  for (const char* nom : {"A", "B"}) append(nom);
  FTable->SetKey();
  FTable->FieldByName("Id").SetAsInteger(2);
  // Posting in key entry keeps 2 as the key; the later entry of 1 is cancelled, so GotoKey
  // searches for 2 and finds B.
  FTable->Post();
  FTable->SetKey();
  FTable->FieldByName("Id").SetAsInteger(1);
  FTable->Cancel();
  ASSERT_TRUE(FTable->GotoKey());
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "B");
}

TEST_F(TableComponentTest, ClosingDuringAnEditLeavesTheFileAsItWas) {
  append("Original");
  FTable->Edit();
  FTable->FieldByName("Nom").SetAsString("Changé");
  // Closing during the edit drops the change, so the reopened table still shows "Original"; only
  // the posted edit after it reaches the file.
  FTable->Close();
  FTable = companies();
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "Original");
  FTable->Edit();
  FTable->FieldByName("Nom").SetAsString("Changé");
  FTable->Post();
  FTable->Close();
  FTable = companies();
  EXPECT_EQ(FTable->FieldByName("Nom").AsString(), "Changé");
}

TEST_F(TableComponentTest, RefusedRowsRaiseTheEngineError) {
  append("Valeco");
  FTable->Append();
  // Setting Id 1 by hand repeats Valeco's key, so the post is refused by the primary key
  // constraint.
  FTable->FieldByName("Id").SetAsInteger(1);
  try {
    FTable->Post();
    FAIL() << "a duplicate key was posted";
  } catch (const EABSEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), -8);
    EXPECT_EQ(error.ErrorMessage(),
              enginetest::FormattedTextOf(
                  "Primary Key constraint 'PK_Companies' violated. Duplicate found.", 30319));
  }
  EXPECT_EQ(FTable->State(), zev::dsInsert) << "a failed post keeps the insert";
  // Cancelling the kept insert leaves only Valeco.
  FTable->Cancel();
  EXPECT_EQ(FTable->RecordCount(), 1);
}

TEST_F(TableComponentTest, RangesShowOnlyTheirKeys) {
  // The towns get Ids 1 to 4, so Lyon is at Ids 1 and 3, and a range from Lyon to Lyon shows just
  // those rows.
  for (const char* town : {"Lyon", "Paris", "Lyon", "Annecy"}) append("X", town);
  FTable->SetIndexName("idxVille");
  FTable->SetRangeStart();
  FTable->FieldByName("Ville").SetAsString("Lyon");
  FTable->SetRangeEnd();
  FTable->FieldByName("Ville").SetAsString("Lyon");
  FTable->ApplyRange();
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(FTable->RecordCount(), 2);
  FTable->CancelRange();
  EXPECT_EQ(FTable->RecordCount(), 4);
  // Switching to SetIndexFieldNames clears IndexName, and the rows come back in Id order.
  FTable->SetIndexFieldNames("Id");
  EXPECT_EQ(FTable->IndexName(), "");
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(TableComponentTest, OpeningNeedsATableNameAndAKnownStore) {
  TABSTable blank(nullptr);
  blank.SetName("tblBlank");
  blank.SetDatabaseName("Kestrevaud");
  // A TableName of spaces counts as missing.
  blank.SetTableName("   ");
  EXPECT_EQ(componentErrorOf([&] { blank.Open(); }), "tblBlank: Missing TableName property");
  EXPECT_FALSE(blank.Active());

  TABSTable memory(nullptr);
  // The database name "memory" makes InMemory true; opening such a table must raise, of any
  // exception type.
  memory.SetDatabaseName("memory");
  EXPECT_TRUE(memory.InMemory());
  memory.SetTableName("T");
  EXPECT_ANY_THROW(memory.Open());
  TABSTable noDatabase(nullptr);
  noDatabase.SetName("tblNone");
  // With no DatabaseName at all, the component refuses before looking for a database.
  EXPECT_EQ(componentErrorOf([&] { noDatabase.Open(); }), "tblNone: DatabaseName property is blank");
}

TEST_F(TableComponentTest, MatiereFromFrameworkDefinitions) {
  TABSTable matiere(nullptr);
  matiere.SetDatabaseName("Kestrevaud");
  matiere.SetTableName("MATIERE");
  matiere.FieldDefs().Add("Id", zev::ftAutoInc);
  matiere.FieldDefs().Add("Nom", zev::ftString, 30);
  matiere.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
  matiere.CreateTable();

  matiere.SetIndexName("idxPrimaryKey");
  matiere.Open();
  const zev::TABSFieldDefs& fields = matiere.Handle()->FieldDefs();
  ASSERT_EQ(fields.Count(), 2);
  EXPECT_EQ(fields.Items(0)->FName, "Id");
  EXPECT_EQ(fields.Items(0)->FAdvancedFieldType, zev::aftAutoInc);
  EXPECT_EQ(fields.Items(1)->FName, "Nom");
  EXPECT_EQ(fields.Items(1)->FAdvancedFieldType, zev::aftString);
  EXPECT_EQ(fields.Items(1)->FFieldSize, 30);
  const zev::TABSIndexDefs& indexes = matiere.Handle()->IndexDefs();
  ASSERT_EQ(indexes.Count(), 1);
  const zev::TABSIndexDef& index = *indexes.Items(0);
  EXPECT_EQ(index.FName, "idxPrimaryKey");
  EXPECT_TRUE(index.FPrimary);
  EXPECT_EQ(index.FIndexType, zev::itBTree);
  ASSERT_EQ(index.FIndexColumns.size(), 1u);
  EXPECT_EQ(index.FIndexColumns[0].FFieldName, "Id");
  EXPECT_FALSE(index.FIndexColumns[0].FDescending);
  EXPECT_FALSE(index.FIndexColumns[0].FCaseInsensitive);
  // An index column given no size gets an indexed size of 20.
  EXPECT_EQ(index.FIndexColumns[0].FMaxIndexedSize, 20);
  {
    // The shared table data is reached only under the database's CSect lock, held until the block
    // ends.
    std::lock_guard<std::recursive_mutex> guard(FDatabase->Handle()->DatabaseData().CSect());
    auto& data =
        zev::TABSDiskTableData::FindOrCreate(FDatabase->Handle()->DatabaseData(), "MATIERE");
    ASSERT_EQ(data.ConstraintDefs().Count(), 1);
    // The primary index is kept as a constraint named after its field.
    EXPECT_EQ(data.ConstraintDefs().Items(0)->FName, "C_PK$Id");
  }

  matiere.Append();
  matiere.FieldByName("Nom").SetAsString("Verre");
  matiere.Post();
  // The first appended row gets Id 1 from the autoinc field.
  EXPECT_EQ(matiere.FieldByName("Id").AsInteger(), 1);
}

TEST_F(TableComponentTest, IndexListsSizesAndConstraintsFromTheDefinitions) {
  TABSTable table(nullptr);
  table.SetDatabaseName("Kestrevaud");
  table.SetTableName("Sites");
  table.FieldDefs().Add("Id", zev::ftAutoInc);
  table.FieldDefs().Add("Nom", zev::ftString, 60, true);
  table.FieldDefs().Add("Ville", zev::ftString, 40);
  table.FieldDefs().Add("Ouverture", zev::ftDate);
  table.FieldDefs().Add("Heure", zev::ftTime);
  table.FieldDefs().Add("Passage", zev::ftDateTime);
  table.IndexDefs().Add("idxPrimaryKey", "Id", {zev::ixPrimary});
  table.IndexDefs().Add("idxNomVille", "Nom, Ville", {zev::ixDescending});
  table.IndexDefs().Add("idxVille", "Ville", {zev::ixUnique});
  table.CreateTable();
  // With no sizes given, the two-column index records one size of 20 for each column.
  EXPECT_EQ(table.AdvIndexDefs().Find("idxNomVille")->FMaxIndexedSizes, "20;20");

  table.SetIndexName("idxNomVille");
  table.Open();
  const zev::TABSIndexDef& byName = *table.Handle()->IndexDefs().GetIndexDefByName("idxNomVille");
  ASSERT_EQ(byName.FIndexColumns.size(), 2u);
  // ixDescending applies to every column of the index, not only to the first.
  EXPECT_TRUE(byName.FIndexColumns[0].FDescending && byName.FIndexColumns[1].FDescending);
  EXPECT_EQ(byName.FIndexColumns[1].FFieldName, "Ville");
  std::vector<AnsiString> names;
  {
    std::lock_guard<std::recursive_mutex> guard(FDatabase->Handle()->DatabaseData().CSect());
    auto& data = zev::TABSDiskTableData::FindOrCreate(FDatabase->Handle()->DatabaseData(), "Sites");
    for (int i = 0; i < data.ConstraintDefs().Count(); ++i)
      names.push_back(data.ConstraintDefs().Items(i)->FName);
  }
  // Only key constraints are named.
  EXPECT_EQ(names, (std::vector<AnsiString>{"", "C_PK$Id", "C_Unique$Ville"}));

  // Dates and times travel through the dataset's forms and back.
  const zev::TDateTime day = 46000.0, noon = 0.5, moment = 46000.75;
  table.Append();
  table.FieldByName("Nom").SetAsString("Centre de tri");
  table.FieldByName("Ville").SetAsString("Lyon");
  table.FieldByName("Ouverture").SetAsDateTime(day);
  table.FieldByName("Heure").SetAsDateTime(noon);
  table.FieldByName("Passage").SetAsDateTime(moment);
  table.Post();
  // Closing and reopening reads the row back from the file; it is the only row, so it is current
  // after Open.
  table.Close();
  table.Open();
  EXPECT_DOUBLE_EQ(table.FieldByName("Ouverture").AsDateTime(), day);
  EXPECT_DOUBLE_EQ(table.FieldByName("Heure").AsDateTime(), noon);
  EXPECT_DOUBLE_EQ(table.FieldByName("Passage").AsDateTime(), moment);

  // The required field and the unique index refuse rows.
  const struct {
    const char* Nom;
    const char* Ville;
    std::string Message;
  } refusals[] = {
      {nullptr, "Paris",
       enginetest::FormattedTextOf(
           "Constraint '' violated. Value in field 'Nom' cannot be null", 30026)},
      {"Autre", "Lyon",
       enginetest::FormattedTextOf("Constraint unique 'C_Unique$Ville' violated. Duplicate found.",
                                   30320)},
  };
  // The first refusal leaves the required Nom null; the second repeats Lyon, which the unique
  // idxVille already holds.
  for (const auto& refusal : refusals) {
    table.Append();
    if (refusal.Nom) table.FieldByName("Nom").SetAsString(refusal.Nom);
    table.FieldByName("Ville").SetAsString(refusal.Ville);
    try {
      // The contract's own required check comes first for a required framework field.
      table.Post();
      ADD_FAILURE() << "posted";
    } catch (const EABSEngineError& error) {
      EXPECT_EQ(error.ErrorMessage(), refusal.Message);
    } catch (const zev::EDatabaseError& error) {
      EXPECT_EQ(refusal.Nom, nullptr) << error.Message();
    }
    // Cancel returns to browse so the next Append starts clean.
    table.Cancel();
  }
}

TEST_F(TableComponentTest, CreationRefusesBadDefinitions) {
  struct {
    const char* Field;
    zev::TFieldType Type;
    int32_t Size;
    const char* IndexFields;
    std::string Expected;
    // An empty IndexSizes sends the index through IndexDefs; a non-empty one goes through
    // AdvIndexDefs so the sizes can be set.
    const char* IndexSizes = "";
  } cases[] = {
      {"", zev::ftInteger, 0, "", enginetest::FormattedTextOf("Missing field name. FieldNo=0, table 'T'", 30499)},
      {"Nom", zev::ftString, 0, "",
       enginetest::FormattedTextOf("Cannot create table 'T' with field: Nom STRING(0)", 30453)},
      {"Nom", zev::ftString, 10, "Nom;Autre",
       enginetest::FormattedTextOf("Cannot find index field 'Autre'", 20050)},
      // A size list item that is no whole number is the engine's error, not the library's.
      {"Nom", zev::ftString, 40, "Nom",
       enginetest::FormattedTextOf(
           "Invalid size 'dix' of field 'Nom' in index 'idx': a whole number is expected", 30463),
       "dix"},
      {"Nom", zev::ftString, 40, "Nom",
       enginetest::FormattedTextOf(
           "Invalid size '12x' of field 'Nom' in index 'idx': a whole number is expected", 30463),
       "12x"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Expected);
    TABSTable table(nullptr);
    table.SetDatabaseName("Kestrevaud");
    table.SetTableName("T");
    table.FieldDefs().Add(test.Field, test.Type, test.Size);
    if (*test.IndexSizes)
      table.AdvIndexDefs().Add("idx", test.IndexFields).FMaxIndexedSizes = test.IndexSizes;
    else if (*test.IndexFields)
      table.IndexDefs().Add("idx", test.IndexFields);
    EXPECT_EQ(errorOf([&] { table.CreateTable(); }), test.Expected);
    // A refused creation leaves no table T behind, so each case can reuse the name.
    EXPECT_FALSE(FDatabase->TableExists("T"));
  }
}

}  // namespace
