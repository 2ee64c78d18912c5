// The rest of the component interface: transactions on the database component, whole-row
// inserts, calculated fields (and lookup fields refused), indexes added over existing rows and
// dropped, fields renamed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/components/ZEVEngineError.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/components/ComponentErrorOf.h"
#include "tests/engine/components/TableComponentTestSupport.h"

using namespace zev;

namespace {

using componenttest::noms;
using componenttest::TableComponentTest;
using enginetest::TextOf;

// --- Transactions ---------------------------------------------------------------------------------

TEST_F(TableComponentTest, RowsOfATransactionStayUntilCommitAndGoOnRollback) {
  append("Before");
  EXPECT_FALSE(FDatabase->InTransaction());
  FDatabase->StartTransaction();
  EXPECT_TRUE(FDatabase->InTransaction());
  append("Dropped");
  EXPECT_EQ(FTable->RecordCount(), 2);
  FDatabase->Rollback();
  EXPECT_FALSE(FDatabase->InTransaction());
  FTable->Refresh();
  EXPECT_EQ(noms(*FTable), (std::vector<std::string>{"Before"}));

  FDatabase->StartTransaction();
  append("Kept");
  FDatabase->Commit();
  FTable->Close();
  FTable = companies();
  EXPECT_EQ(noms(*FTable), (std::vector<std::string>{"Before", "Kept"}));
  for (auto call : {&TABSDatabase::Rollback}) {
    EXPECT_EQ(errorOf([&] { (FDatabase.get()->*call)(); }),
              TextOf("Database is not within a transaction. Cannot perform operation", 20229));
  }
  EXPECT_EQ(errorOf([&] { FDatabase->Commit(); }),
            TextOf("Database is not within a transaction. Cannot perform operation", 20229));
}

// A transaction's rows keep their counters (row count, last Id) in memory until the commit,
// which writes them once: whatever comes between, the file gets the counters of the rows it
// keeps, and the sequence goes on from them.
TEST_F(TableComponentTest, TheCountersOfATransactionsRowsReachTheFileWithItsCommit) {
  // Each case runs the same transaction of three rows, runs Between after them, ends with Commit
  // or Rollback as Rollback says, then reopens the database and appends one row.
  struct TCase {
    const char* Name;
    void (*Between)(TableComponentTest&);
    bool Rollback;
    int ExpectedRows;  // rows after the transaction and one more row, the Id of that row
  };
  // The steps are static functions of a class derived from the fixture, so they can reach its
  // members through the fixture reference each case passes in.
  struct TSteps : TableComponentTest {
    static void nothing(TableComponentTest&) {}
    static void closeTheTable(TableComponentTest& Test) {
      static_cast<TSteps&>(Test).FTable->Close();
    }
    // Id 1 already belongs to "Un", so the post raises. Cancel drops the refused row, and one more
    // row is appended after it, which gives the fifth row once "Next" is added.
    static void aRefusedRow(TableComponentTest& Test) {
      TSteps& self = static_cast<TSteps&>(Test);
      self.FTable->Append();
      self.FTable->FieldByName("Id").SetAsInteger(1);
      self.FTable->FieldByName("Nom").SetAsString("Twice");
      EXPECT_THROW(self.FTable->Post(), zev::Exception);
      self.FTable->Cancel();
      self.append("After the refusal");
    }
  };
  // Traced counts: commit gives 3 rows plus "Next", so 4 rows with Id 4. Closing the table changes
  // nothing. The refused step adds one row, so 5. Rollback keeps no row, so "Next" is row 1 with
  // Id 1.
  const TCase cases[] = {
      {"commit", &TSteps::nothing, false, 4},
      {"the table closed before the commit", &TSteps::closeTheTable, false, 4},
      {"a row refused in between", &TSteps::aRefusedRow, false, 5},
      {"rollback", &TSteps::nothing, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The table is released before the database, and SetUp runs again so each case starts from the
    // fixture's state rather than from the previous case's rows.
    FTable.reset();
    FDatabase.reset();
    SetUp();
    FDatabase->StartTransaction();
    for (const char* nom : {"Un", "Deux", "Trois"}) append(nom);
    c.Between(*this);
    if (c.Rollback)
      FDatabase->Rollback();
    else
      FDatabase->Commit();
    // Closing and reopening the database makes the next row take its count and Id from what the
    // commit or rollback left in the file.
    FTable.reset();
    FDatabase->Close();
    FDatabase->Open();
    FTable = companies();
    append("Next");
    EXPECT_EQ(FTable->RecordCount(), c.ExpectedRows);
    // The sequence goes on from the last kept Id, so the new row's Id equals the row count, for
    // example Ids 1 to 3 then 4.
    EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), c.ExpectedRows);
    // A second reopen checks that the row appended after the transaction also reached the file.
    FTable.reset();
    FDatabase->Close();
    FDatabase->Open();
    FTable = companies();
    // ids() walks the rows, while RecordCount is the stored counter; both must agree.
    EXPECT_EQ(static_cast<int>(ids().size()), c.ExpectedRows);
    EXPECT_EQ(FTable->RecordCount(), c.ExpectedRows);
  }
}

// --- Whole-row inserts ----------------------------------------------------------------------------

TEST_F(TableComponentTest, AWholeRowIsInsertedAtOnceOrRefusedWithItsCode) {
  // Id, Nom, Rue1, Rue2, CP, Ville, Type; an empty Id is left to the sequence.
  FTable->AppendRecord({"", "Sorval", "1 rue Haute", "", "74000", "Annecy", "Collecteur"});
  // On an empty table the sequence starts at 1.
  EXPECT_EQ(FTable->FieldByName("Id").AsInteger(), 1);
  EXPECT_EQ(FTable->FieldByName("Ville").AsString(), "Annecy");
  // Only Id and Nom are given here; the other fields are left out of the list.
  FTable->InsertRecord({"", "Pamvert"});
  EXPECT_EQ(FTable->RecordCount(), 2);
  // Id 1 is Sorval's, so the insert must raise the engine error with code -8.
  try {
    FTable->InsertRecord({"1", "Twice"});
    FAIL() << "a duplicate key was inserted";
  } catch (const EABSEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), -8);
  }
  EXPECT_EQ(FTable->State(), zev::dsBrowse) << "the refused insert is cancelled";
  EXPECT_EQ(FTable->RecordCount(), 2);

  FTable->Close();
  // A closed table refuses the whole-row insert before any row is built.
  EXPECT_EQ(errorOf([&] { FTable->InsertRecord({"", "Closed"}); }),
            TextOf("Dataset is not opened", 10075));
  // Read-only is set while the table is closed and takes effect from this Open.
  FTable->SetReadOnly(true);
  FTable->Open();
  EXPECT_EQ(errorOf([&] { FTable->AppendRecord({"", "Read only"}); }),
            TextOf("Dataset is in read only mode", 10077));
  // Neither refused call added a row.
  EXPECT_EQ(FTable->RecordCount(), 2);
}

// --- Calculated and lookup fields -----------------------------------------------------------------

TEST_F(TableComponentTest, CalculatedFieldsAreComputedForEveryRowRead) {
  append("Sorval", "Annecy");
  append("Pamvert", "Lyon");
  FTable->Close();
  // The table is built by hand with persistent fields, Id, Nom and Ville only, so a calculated
  // field can be declared next to them.
  TABSTable table(nullptr);
  table.SetDatabaseName("Kestrevaud");
  table.SetTableName("Companies");
  table.SetIndexName("idxPrimaryKey");
  for (const char* name : {"Id", "Nom", "Ville"}) {
    // Both branches of the conditional must have one type, so the autoinc field is wrapped as
    // unique_ptr<TField> and the string field converts to it.
    auto field = name == std::string("Id") ? std::unique_ptr<zev::TField>(
                                                 std::make_unique<zev::TAutoIncField>(&table, name))
                                           : std::make_unique<zev::TStringField>(&table, name, 40);
    table.AddField(std::move(field));
  }
  auto label = std::make_unique<zev::TStringField>(&table, "Label", 80);
  label->SetFieldKind(zev::fkCalculated);
  table.AddField(std::move(label));
  // Called for each row read: for example Nom "Sorval" and Ville "Annecy" give "Sorval (Annecy)".
  table.OnCalcFields = [](zev::TDataSet& DataSet) {
    DataSet.FieldByName("Label")
        .SetAsString(DataSet.FieldByName("Nom").AsString() + " (" +
                     DataSet.FieldByName("Ville").AsString() + ")");
  };
  table.Open();
  std::vector<std::string> labels;
  // The walk follows idxPrimaryKey, so Sorval (Id 1) comes before Pamvert.
  for (table.First(); !table.Eof(); table.Next())
    labels.push_back(table.FieldByName("Label").AsString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Sorval (Annecy)", "Pamvert (Lyon)"}));
  // After the walk the current row is the last one, Pamvert, so this edit changes Pamvert's town.
  table.Edit();
  table.FieldByName("Ville").SetAsString("Paris");
  table.Post();
  EXPECT_EQ(table.FieldByName("Label").AsString(), "Pamvert (Paris)") << "computed again";
  table.Close();
}

TEST_F(TableComponentTest, ALookupFieldIsRefusedWhenTheTableOpens) {
  FTable->Close();
  TABSTable table(nullptr);
  table.SetName("tblLookup");
  table.SetDatabaseName("Kestrevaud");
  table.SetTableName("Companies");
  auto town = std::make_unique<zev::TStringField>(&table, "Town", 40);
  // A lookup field makes Open fail with a component error prefixed by the table's name from
  // SetName.
  town->SetFieldKind(zev::fkLookup);
  table.AddField(std::move(town));
  EXPECT_EQ(componentErrorOf([&] { table.Open(); }),
            "tblLookup: Field 'Town': lookup fields are not supported");
  // The refused open leaves the table closed.
  EXPECT_FALSE(table.Active());
}

// --- Indexes and fields ---------------------------------------------------------------------------

TEST_F(TableComponentTest, AnIndexAddedOverExistingRowsOrdersThemAndGoesAgain) {
  for (const char* nom : {"Caille", "Abeille", "Bison"}) append(nom);
  // The empty option list makes a non-unique index, built over the three rows already stored.
  FTable->AddIndex("idxNom", "Nom", {});
  FTable->SetIndexName("idxNom");
  EXPECT_EQ(noms(*FTable), (std::vector<std::string>{"Abeille", "Bison", "Caille"}));
  // A row appended after the index exists is placed by it: Aigle sorts between Abeille and Bison.
  append("Aigle");
  EXPECT_EQ(noms(*FTable), (std::vector<std::string>{"Abeille", "Aigle", "Bison", "Caille"}));
  // FindKey searches the active index, idxNom, so the key is a name.
  EXPECT_TRUE(FTable->FindKey({"Bison"}));

  // A unique index cannot be built over rows that share a key; nothing is left of it.
  append("Bison");
  // The second Bison makes the unique index fail while it is built.
  EXPECT_EQ(errorOf([&] { FTable->AddIndex("idxNomUnique", "Nom", {zev::ixUnique}); }),
            enginetest::FormattedTextOf("Constraint unique 'idxNomUnique' violated. Duplicate found.",
                                        30320));
  // Deleting the active index also clears IndexName.
  FTable->DeleteIndex("idxNom");
  EXPECT_EQ(FTable->IndexName(), "");
  FTable->Close();
  // A new table with no index name reads the index list from the file: idxNom is gone and the
  // failed unique index left nothing.
  FTable = std::make_unique<TABSTable>(nullptr);
  FTable->SetDatabaseName("Kestrevaud");
  FTable->SetTableName("Companies");
  FTable->Open();
  std::vector<AnsiString> indexes;
  for (int i = 0; i < FTable->IndexDefs().Count(); ++i)
    indexes.push_back(FTable->IndexDefs().Items(i).Name());
  EXPECT_EQ(indexes, (std::vector<AnsiString>{"idxPrimaryKey", "idxVille"}));
  // Deleting the same index again fails because it no longer exists.
  EXPECT_EQ(errorOf([&] { FTable->DeleteIndex("idxNom"); }), TextOf("Index not found", 20018));
}

TEST_F(TableComponentTest, AFieldRenamedKeepsItsValuesIndexesAndConstraints) {
  append("Sorval", "Annecy");
  // The rename is made on the closed table.
  FTable->Close();
  FTable->RenameField("Ville", "Commune");
  // idxVille is chosen before opening, so FindKey below searches the renamed field.
  FTable->SetIndexName("idxVille");
  FTable->Open();
  EXPECT_EQ(FTable->FieldByName("Commune").AsString(), "Annecy");
  EXPECT_EQ(FTable->FindField("Ville"), nullptr);
  EXPECT_TRUE(FTable->FindKey({"Annecy"})) << "the index follows the new name";
  // Renaming Nom to the name Ville now has is refused.
  EXPECT_EQ(errorOf([&] { FTable->RenameField("Nom", "Commune"); }),
            enginetest::FormattedTextOf("Duplicate field name Commune", 10424));
}

}  // namespace
