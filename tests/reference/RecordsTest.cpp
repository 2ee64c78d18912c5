/*
 * Checks the reference records against a fresh database. Companies, materials and units are read
 * by Id, units are also read by name, and companies and materials are saved. The fixture creates
 * the file, points the global data module at it, opens it and appends names whose Ids follow their
 * order: Verre is material 2 and m³ is unit 2. Each recorder lives only around the calls it
 * checks, so a box is counted against the step that raised it.
 */
#include <gtest/gtest.h>

#include "reference/Tentreprise.h"
#include "reference/Tmatiere.h"
#include "reference/Tunite.h"
#include "tests/reference/ReferenceTestDatabase.h"

using namespace zev;

namespace {

using namespace referencetest;

class RecordsTest : public ::testing::Test {
 protected:
  // Unit Ids run 1 to 5 in this order; TONNE ahead of tonne and the trailing blank in "Benne " are
  // what the name lookups rely on.
  void SetUp() override {
    createReferenceDatabase(FPath);
    dmKestrevaud = &FModule;
    FModule.OuvrirBase(FPath);
    addNames(FModule, "MATIERE", {"Carton", "Verre"});
    addNames(FModule, "UNITE", {"TONNE", "m\xB3", "M\xC8TRE", "Benne ", "tonne"});
  }
  void TearDown() override {
    FModule.FermerBase();
    dmKestrevaud = nullptr;
  }
  // ASSERT_EQ here leaves only this helper, not the calling test; the reads of Calls[0] below are
  // skipped with it.
  void expectOneError(const TMessageBoxRecorder& Boxes, const std::string& Text) {
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Kind, TMessageBoxKind::MessageBoxA);
    EXPECT_EQ(Boxes.Calls[0].Text, Text);
    EXPECT_EQ(Boxes.Calls[0].Caption, "ERREUR");
    EXPECT_EQ(Boxes.Calls[0].Flags, MB_ICONERROR);
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("kestrevaud.zev");
  TdmKestrevaud FModule{nullptr};
};

TEST_F(RecordsTest, DefaultsAndLookUps) {
  TMessageBoxRecorder boxes;
  const TEntreprise none;
  EXPECT_EQ(none.GetId(), -1);
  // A company with nothing loaded answers Id -1 and CP "0".
  EXPECT_EQ(none.GetCP(), "0");
  // Unlike a missing material or unit, a missing company raises no box.
  const TEntreprise unknown(42);
  EXPECT_EQ(unknown.GetId(), -1);
  EXPECT_EQ(unknown.GetCP(), "0");
  EXPECT_TRUE(boxes.Calls.empty()) << "an unknown company shows nothing";
  const TMatiere verre(2);
  EXPECT_EQ(verre.GetId(), 2);
  EXPECT_EQ(verre.GetNom(), "Verre");
  EXPECT_EQ(TUnite(2).GetNom(), "m\xB3");
}

TEST_F(RecordsTest, MissingMaterialsAndUnitsShowTheirMessage) {
  // Zero, a negative and an unseen Id all fail alike: Id -1, empty name and exactly one error box
  // each.
  for (int32_t id : {0, -1, 77}) {
    SCOPED_TRACE(id);
    TMessageBoxRecorder boxes;
    const TMatiere material(id);
    EXPECT_EQ(material.GetId(), -1);
    EXPECT_EQ(material.GetNom(), "");
    expectOneError(boxes, "Impossible de trouver la mati\xE8re demand\xE9" "e !");
  }
  TMessageBoxRecorder boxes;
  EXPECT_EQ(TUnite(99).GetId(), -1);
  expectOneError(boxes, "Impossible de trouver l'unit\xE9 demand\xE9" "e !");
}

TEST_F(RecordsTest, UnitsAreFoundByNameWithOnlyAsciiLettersFolded) {
  // "tonne" and "Tonne" both give 1 because TONNE is met first; "mÈtre" finds MÈTRE while "mètre"
  // and "MèTRE" do not, since only ASCII letters fold; blanks are compared as they are.
  struct {
    const char* Wanted;
    int32_t Id;  // -1: not found, with the message
  } cases[] = {
      {"tonne", 1},   // TONNE comes before tonne
      {"Tonne", 1},   {"M\xB3", 2}, {"m\xC8tre", 3}, {"m\xE8tre", -1}, {"M\xE8TRE", -1},
      {"Benne", -1},  // the stored name ends with a blank
      {"Benne ", 4},  {"litre", -1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Wanted);
    TMessageBoxRecorder boxes;
    const TUnite unit{AnsiString(test.Wanted)};
    EXPECT_EQ(unit.GetId(), test.Id);
    if (test.Id > 0) {
      EXPECT_TRUE(boxes.Calls.empty());
      continue;
    }
    // A name not found stays in the record and is quoted in the message, where a failed Id lookup
    // gives a fixed text.
    EXPECT_EQ(unit.GetNom(), test.Wanted);
    expectOneError(boxes, std::string("Impossible de trouver l'unit\xE9 ") + test.Wanted);
  }
}

TEST_F(RecordsTest, StoringAddsOnceThenUpdates) {
  TEntreprise company;
  company.SetNom("Valeco");
  company.SetVille("Lyon");
  company.Sauvegarder();
  // The first save appends a row and takes its autoincrement Id; the second save updates that same
  // row.
  ASSERT_EQ(company.GetId(), 1);
  company.SetVille("Annecy");
  company.Sauvegarder();
  EXPECT_EQ(rowCount(FModule, "ENTREPRISE"), 1);
  const TEntreprise stored(1);
  EXPECT_EQ(stored.GetVille(), "Annecy");
  EXPECT_EQ(stored.GetCP(), "0");

  TMatiere material("Bois");
  material.Sauvegarder();
  // After Carton and Verre, the new material gets Id 3; saving again adds no row.
  EXPECT_EQ(material.GetId(), 3);
  material.Sauvegarder();
  EXPECT_EQ(rowCount(FModule, "MATIERE"), 3);
}

TEST_F(RecordsTest, StoringARecordWhoseRowVanishedAddsARowAndKeepsTheId) {
  TEntreprise company;
  company.SetNom("Sorval");
  company.Sauvegarder();
  TMatiere material(2);  // Verre
  // Another user deletes both rows.
  for (const char* name : {"ENTREPRISE", "MATIERE"}) {
    TABSTable* table = FModule.OuvrirTable(name);
    ASSERT_TRUE(FModule.ChercherCle(table, 1, {std::string(name) == "MATIERE" ? 2 : 1}));
    table->Delete();
    FModule.LibererTable(table);
  }
  // Saving after the rows vanished appends new rows. The objects keep Ids 1 and 2, while the new
  // rows take the next values, 2 for ENTREPRISE and 3 for MATIERE, because deleted values are not
  // handed out again.
  company.Sauvegarder();
  material.Sauvegarder();
  EXPECT_EQ(company.GetId(), 1) << "a positive Id is not taken back";
  EXPECT_EQ(material.GetId(), 2);
  EXPECT_EQ(rowCount(FModule, "ENTREPRISE"), 1);
  EXPECT_EQ(rowCount(FModule, "MATIERE"), 2);
  // Catches any box the lookups below might raise.
  TMessageBoxRecorder boxes;
  EXPECT_EQ(TEntreprise(2).GetNom(), "Sorval") << "stored as a new row";
  EXPECT_EQ(TMatiere(3).GetNom(), "Verre");
}

}  // namespace
