/*
 * Checks the line record: its defaults, the constructor that stores values unchecked, the quantity
 * and cost setters that keep the old value on a negative or NaN, and the material and unit
 * setters. Tests without a database pass records directly. The fixture adds Bois and Verre and kg
 * and m3, with Ids 1 and 2, so the Id setters can look them up and report a missing one with an
 * error box.
 */
#include <gtest/gtest.h>

#include <limits>

#include "reference/Tligne.h"
#include "tests/reference/ReferenceTestDatabase.h"

using namespace zev;

namespace {

// Used only as a given value: NaN compares unequal to everything, so it could never be an expected
// one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TligneTest, ADefaultLineHasNothingSet) {
  TLigne ligne;
  // -1 marks a quantity or cost that was never set.
  EXPECT_EQ(ligne.GetQuantite(), -1.0);
  EXPECT_EQ(ligne.GetCout(), -1.0);
  EXPECT_EQ(ligne.GetMatiere().GetId(), -1);
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "");
  EXPECT_EQ(ligne.GetUnite().GetId(), -1);
  EXPECT_EQ(ligne.GetUnite().GetNom(), "");
}

TEST(TligneTest, TheFullConstructorStoresItsValuesUnchecked) {
  TLigne ligne(TMatiere(AnsiString("Bois")), -3.5, TUnite(), -0.25);
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "Bois");  // kept although its Id is -1
  EXPECT_EQ(ligne.GetMatiere().GetId(), -1);
  EXPECT_EQ(ligne.GetQuantite(), -3.5);
  EXPECT_EQ(ligne.GetCout(), -0.25);
  // The setters still refuse negatives afterwards.
  ligne.SetQuantite(-1);
  EXPECT_EQ(ligne.GetQuantite(), -3.5);
}

struct TValueCase {
  double Given;
  double Expected;  // what the line holds after the call, starting from 2.5
};

TEST(TligneTest, QuantityAndCostTakeOnlyNumbersFromZeroUp) {
  // Each line starts from 2.5 to show whether a value was taken: zero and the smallest subnormal
  // are, while -0.5, -1 and NaN leave 2.5.
  const TValueCase cases[] = {
      {0, 0},
      {7.25, 7.25},
      {-0.5, 2.5},
      {-1, 2.5},
      {kNaN, 2.5},
      {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
  };
  for (const TValueCase& c : cases) {
    TLigne ligne;
    ligne.SetQuantite(2.5);
    ligne.SetCout(2.5);
    ligne.SetQuantite(c.Given);
    ligne.SetCout(c.Given);
    EXPECT_EQ(ligne.GetQuantite(), c.Expected) << c.Given;
    EXPECT_EQ(ligne.GetCout(), c.Expected) << c.Given;
  }
}

TEST(TligneTest, ARecordWithoutAStoredIdIsRefused) {
  TLigne ligne;
  // A material whose Id is -1 is not taken even when it has a name; the line keeps its empty
  // default.
  ligne.SetMatiere(TMatiere(AnsiString("Bois")));
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "");
  EXPECT_EQ(ligne.GetMatiere().GetId(), -1);
  ligne.SetUnite(TUnite());
  EXPECT_EQ(ligne.GetUnite().GetId(), -1);
}

// A reference database with two materials (Ids 1 and 2) and two units (Ids 1 and 2), opened by
// the data module.
class TligneDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    referencetest::createReferenceDatabase(FPath);
    dmKestrevaud = &FModule;
    FModule.OuvrirBase(FPath);
    referencetest::addNames(FModule, "MATIERE", {"Bois", "Verre"});
    referencetest::addNames(FModule, "UNITE", {"kg", "m3"});
  }
  void TearDown() override {
    FModule.FermerBase();
    dmKestrevaud = nullptr;
  }

  testsupport::TTempDir FDir;
  std::string FPath = FDir.File("kestrevaud.zev");
  TdmKestrevaud FModule{nullptr};
};

TEST_F(TligneDatabaseTest, IdentifierSettersLookTheRecordsUp) {
  referencetest::TMessageBoxRecorder boxes;
  TLigne ligne;
  ligne.SetMatiere(2);
  ligne.SetUnite(1);
  EXPECT_EQ(ligne.GetMatiere().GetId(), 2);
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "Verre");
  EXPECT_EQ(ligne.GetUnite().GetId(), 1);
  EXPECT_EQ(ligne.GetUnite().GetNom(), "kg");
  // A material without a stored Id leaves the looked-up one in place.
  ligne.SetMatiere(TMatiere(AnsiString("Carton")));
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "Verre");
  // A copy is independent of the line.
  TLigne copie = ligne;
  copie.SetMatiere(1);
  EXPECT_EQ(copie.GetMatiere().GetNom(), "Bois");
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "Verre");
  // Ids that are found raise no box.
  EXPECT_TRUE(boxes.Calls.empty());
}

TEST_F(TligneDatabaseTest, AMissingIdentifierShowsItsMessageOnceAndKeepsTheRecord) {
  TLigne ligne;
  // Known records first, so the cases below can show that a failed lookup keeps them.
  ligne.SetMatiere(1);
  ligne.SetUnite(2);
  struct TMissingCase {
    std::function<void()> Set;
    const char* Text;
  };
  const TMissingCase cases[] = {
      {[&] { ligne.SetMatiere(99); },
       "Impossible de trouver la mati\xE8re demand\xE9"
       "e !"},
      {[&] { ligne.SetUnite(99); },
       "Impossible de trouver l'unit\xE9 demand\xE9"
       "e !"},
  };
  for (const TMissingCase& c : cases) {
    // A recorder per case counts only the box of that one setter.
    referencetest::TMessageBoxRecorder boxes;
    c.Set();
    ASSERT_EQ(boxes.Calls.size(), 1u) << c.Text;
    EXPECT_EQ(boxes.Calls[0].Text, c.Text);
    EXPECT_EQ(boxes.Calls[0].Caption, "ERREUR");
    EXPECT_EQ(boxes.Calls[0].Flags, MB_ICONERROR);
  }
  // After both failures the line still holds Bois and m3.
  EXPECT_EQ(ligne.GetMatiere().GetId(), 1);
  EXPECT_EQ(ligne.GetMatiere().GetNom(), "Bois");
  EXPECT_EQ(ligne.GetUnite().GetId(), 2);
  EXPECT_EQ(ligne.GetUnite().GetNom(), "m3");
}

}  // namespace
