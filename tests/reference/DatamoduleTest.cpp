/*
 * Exercises the TdmKestrevaud data module against a reference database file made for each test:
 * the values of its design-time components, a single opening however often OuvrirBase is called,
 * failures on a missing file or a mismatched schema, tables lent by OuvrirTable and given back by
 * LibererTable, and a second process reading what this one stores. SetUp also points the global
 * dmKestrevaud at the module, so that code reaching the module through that global finds this one,
 * and TearDown closes the base and clears the global.
 */
#include "reference/Datamodule.h"

#include <gtest/gtest.h>

#include "engine/base/DBError.h"
#include "reference/Tmatiere.h"
#include "tests/engine/components/ComponentErrorOf.h"
#include "tests/reference/ReferenceTestDatabase.h"

using namespace zev;

namespace {

using namespace referencetest;

class DatamoduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createReferenceDatabase(FPath);
    dmKestrevaud = &FModule;
  }
  void TearDown() override {
    FModule.FermerBase();
    dmKestrevaud = nullptr;
  }

  // FDir is declared before FPath, whose initializer calls FDir.File, because members are built in
  // declaration order.
  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("kestrevaud.zev");
  TdmKestrevaud FModule{nullptr};
};

TEST_F(DatamoduleTest, DesignTimeComponentsHaveTheirValues) {
  EXPECT_EQ(FModule.dbKestrevaud->DatabaseName(), "Kestrevaud");
  EXPECT_EQ(FModule.dbKestrevaud->Password(), "#Tprazmolyk47");
  EXPECT_TRUE(FModule.dbKestrevaud->MultiUser());
  EXPECT_EQ(FModule.dbKestrevaud->MaxConnections(), 1000);
  EXPECT_EQ(FModule.dbKestrevaud->SessionName(), "Default");
  // The three tables share the database name and the primary key index.
  const std::pair<TABSTable*, const char*> tables[] = {
      {FModule.tblEntreprise, "ENTREPRISE"}, {FModule.tblMatiere, "MATIERE"}, {FModule.tblUnite, "UNITE"}};
  for (const auto& [table, name] : tables) {
    EXPECT_EQ(table->TableName(), name);
    EXPECT_EQ(table->IndexName(), "idxPrimaryKey");
    EXPECT_EQ(table->DatabaseName(), "Kestrevaud");
  }
  EXPECT_EQ(FModule.tblEntreprise->FieldCount(), 7);
  EXPECT_EQ(FModule.tblMatiereNom->Size(), 30);
}

TEST_F(DatamoduleTest, OpeningTwiceWithTheSamePathChangesNothing) {
  int opened = 0;
  // AfterOpen counts how often tblMatiere opens, to show that the second call does not reopen it.
  FModule.tblMatiere->AfterOpen = [&](zev::TDataSet&) { ++opened; };
  FModule.OuvrirBase(FPath);
  zev::TABSLocalSession* connection = FModule.dbKestrevaud->Handle();
  FModule.OuvrirBase(FPath);
  // The connection handle is the same, so the second call with the same path does not reconnect.
  EXPECT_EQ(FModule.dbKestrevaud->Handle(), connection);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(FModule.tblEntreprise->Active() && FModule.tblMatiere->Active() &&
              FModule.tblUnite->Active());
}

TEST_F(DatamoduleTest, AMissingFileRaisesTheComponentErrorAndOpensNoTable) {
  const std::string missing = FDir.File("absent.zev");
  // The component's own message passes through, prefixed with the component name.
  EXPECT_EQ(componentErrorOf([&] { FModule.OuvrirBase(missing); }),
            "dbKestrevaud: Database file '" + missing + "' does not exist");
  EXPECT_FALSE(FModule.dbKestrevaud->Connected());
  EXPECT_FALSE(FModule.tblEntreprise->Active() || FModule.tblMatiere->Active() ||
               FModule.tblUnite->Active());
}

TEST_F(DatamoduleTest, ATableOfAnotherSchemaStopsTheOpeningFromItOn) {
  const std::string damaged = FDir.File("autre.zev");
  // ftInteger gives the Nom field a type other than the one the module expects.
  createReferenceDatabase(damaged, zev::ftInteger);
  EXPECT_EQ(componentErrorOf([&] { FModule.OuvrirBase(damaged); }),
            "tblMatiere: Type mismatch for field 'Nom'");
  // The tables open in the order entreprise, matière, unité; the failure on tblMatiere leaves
  // tblEntreprise open and tblUnite never opened.
  EXPECT_TRUE(FModule.tblEntreprise->Active());
  EXPECT_FALSE(FModule.tblMatiere->Active());
  EXPECT_FALSE(FModule.tblUnite->Active());
}

TEST_F(DatamoduleTest, PrivateTablesAreHandedOutByExactNameAndGivenBack) {
  FModule.OuvrirBase(FPath);
  addNames(FModule, "MATIERE", {"Carton", "Verre", "Bois"});
  // Names are matched exactly, so Matiere in mixed case gives nullptr.
  EXPECT_EQ(FModule.OuvrirTable("Matiere"), nullptr);
  TABSTable* table = FModule.OuvrirTable("MATIERE");
  ASSERT_NE(table, nullptr);
  // The lent table is owned by the module, and it comes open on its first row.
  EXPECT_EQ(table->GetOwner(), &FModule);
  EXPECT_EQ(table->FieldByName("Nom").AsString(), "Carton") << "on its first row";
  // Identifiers 0, -1 and 99 match no row.
  for (int32_t id : {0, -1, 99}) EXPECT_FALSE(FModule.ChercherCle(table, 1, {id})) << id;
  EXPECT_EQ(table->FieldByName("Nom").AsString(), "Carton") << "a miss keeps the row";
  ASSERT_TRUE(FModule.ChercherCle(table, 1, {3}));
  EXPECT_EQ(table->FieldByName("Nom").AsString(), "Bois");
  FModule.LibererTable(table);
  // LibererTable closes the table without destroying it, so it can be reopened as below; a null
  // table is accepted.
  EXPECT_FALSE(table->Active());
  table->Open();  // the caller may open it again
  EXPECT_EQ(table->RecordCount(), 3);
  FModule.LibererTable(table);
  FModule.LibererTable(nullptr);
}

TEST_F(DatamoduleTest, ClosingBeforeAnyOpeningDoesNothing) {
  EXPECT_NO_THROW(FModule.FermerBase());
  FModule.OuvrirBase(FPath);
  FModule.FermerBase();
  EXPECT_FALSE(FModule.dbKestrevaud->Connected());
  EXPECT_FALSE(FModule.tblUnite->Active());
}

// Another process with the database open: Args[0] the path. Answers "lookup <Id>" with the
// material's name (or "missing").
TEST_HELPER(material_reader) {
  TdmKestrevaud module(nullptr);
  dmKestrevaud = &module;
  module.OuvrirBase(Args[0]);
  // Every message box is answered with OK at once, so the lookup of a missing material cannot
  // block the helper.
  SetMessageBoxHandler([](const TMessageBoxCall&) { return IDOK; });
  // ready tells the parent test that the base is open.
  testsupport::Signal("ready");
  for (;;) {
    const std::string command = testsupport::WaitCommand();
    // Any command other than lookup, such as quit, ends the loop.
    if (command.rfind("lookup ", 0) != 0) break;
    const TMatiere material(static_cast<int32_t>(std::stoi(command.substr(7))));
    // Only a positive identifier means that the row was found.
    testsupport::Signal(material.GetId() > 0 ? material.GetNom() : "missing");
  }
  module.FermerBase();
  return 0;
}

TEST_F(DatamoduleTest, AMaterialStoredHereIsFoundByAnotherProcess) {
  FModule.OuvrirBase(FPath);
  // Carton takes identifier 1, so identifier 2 is free.
  addNames(FModule, "MATIERE", {"Carton"});
  testsupport::THelperProcess other("material_reader", {FPath});
  ASSERT_EQ(other.ReadLine(), "ready");
  other.Send("lookup 2");
  EXPECT_EQ(other.ReadLine(), "missing");
  TMatiere material("Ferraille");
  // Saving gives the new material the next identifier, 2.
  material.Sauvegarder();
  ASSERT_EQ(material.GetId(), 2);
  other.Send("lookup 2");
  // The row stored here is seen by the other process without reopening its base.
  EXPECT_EQ(other.ReadLine(), "Ferraille");
  other.Send("quit");
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
