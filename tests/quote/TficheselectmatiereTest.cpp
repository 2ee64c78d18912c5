// The material picker: its window, the three price fields kept consistent, the checks of
// "Sélectionner", the line it builds, and a line to change.
#include "quote/Tficheselectmatiere.h"

#include <QTreeWidget>

#include "tests/reference/WindowTestSupport.h"

using namespace zev;

namespace {

using namespace windowtest;

class FicheSelectMatiereTest : public TReferenceWindowTest {
 protected:
  void SetUp() override {
    // Materials and units are inserted in these orders, so Verre, Carton and Bois have identifiers
    // 1, 2 and 3, and Tonne, Benne and kg have 1, 2 and 3; no companies are needed.
    createDatabase({"Verre", "Carton", "Bois"}, {"Tonne", "Benne", "kg"}, {});
  }
  // A picker on no line, shown and active.
  std::unique_ptr<TFicheSelectMatiere> shown(const TLigne* Ligne = nullptr) {
    auto picker = std::make_unique<TFicheSelectMatiere>(nullptr, Ligne);
    picker->Show();
    // EXPECT rather than ASSERT, because an ASSERT cannot return a value from this helper; a
    // failure is recorded and the test goes on.
    EXPECT_TRUE(WaitForActiveWindow(picker->Widget()));
    return picker;
  }
  static void select(TFicheSelectMatiere& Picker, const char* Name) {
    // Setting the search text selects the first row whose name starts with it, ignoring case, as
    // "car" picking Carton shows; an empty text selects nothing.
    Picker.EditRechercheBis->SetText(Name);
  }
};

TEST_F(FicheSelectMatiereTest, TheWindowHasItsFieldsAndStartsEmpty) {
  TFicheSelectMatiere picker(nullptr, nullptr);
  EXPECT_EQ(picker.GetCaption(), "Liste des mati\xE8res disponibles");
  EXPECT_EQ(picker.GetClientWidth(), 396);
  EXPECT_EQ(picker.GetClientHeight(), 555);
  EXPECT_EQ(picker.ButtonSelectionner->GetTop(), 500);
  EXPECT_EQ(picker.ButtonFermer->GetLeft(), 235);
  EXPECT_EQ(picker.ListView->Columns()->GetItem(0)->GetMaxWidth(), 1);
  EXPECT_EQ(picker.ListView->Columns()->GetItem(1)->GetWidth(), 260);
  EXPECT_EQ(picker.ListView->Columns()->GetItem(1)->GetCaption(), "Nom");
  EXPECT_EQ(picker.LabelQuantite->GetCaption(), "&Quantit\xE9 :");
  EXPECT_EQ(picker.LabelPrixTotal->GetCaption(), "Prix &total :");
  EXPECT_TRUE(picker.JvValidateEditPrixTotal->GetFontBold());
  // The list is sorted by name, while the unit combo below keeps table order, Tonne first.
  EXPECT_EQ(columnTexts(picker.ListView, 1), (std::vector<std::string>{"Bois", "Carton", "Verre"}));
  EXPECT_EQ(picker.ListView->Selected(), nullptr);
  EXPECT_FALSE(picker.MatiereChoisie);
  ASSERT_EQ(picker.ComboBoxUnite->Items()->GetCount(), 3);
  EXPECT_EQ(picker.ComboBoxUnite->Items()->Strings(0), "Tonne");
  EXPECT_EQ(picker.ComboBoxUnite->GetItemIndex(), -1);
  EXPECT_EQ(picker.JvValidateEditQuantite->GetDisplayText(), "");
  EXPECT_EQ(picker.JvValidateEditPrixUnitaire->GetDisplayText(), "0,00");
  EXPECT_EQ(picker.JvValidateEditPrixTotal->GetDisplayText(), "");
  EXPECT_LT(picker.ButtonFermer->GetTabOrder(), picker.ButtonSelectionner->GetTabOrder());
}

TEST_F(FicheSelectMatiereTest, ThePriceFieldsKeepEachOtherConsistent) {
  auto picker = shown();
  typeInto(picker->JvValidateEditQuantite, "3");
  typeInto(picker->JvValidateEditPrixUnitaire, "2,5");
  // 3 x 2,5 = 7,5, shown with two decimals.
  EXPECT_EQ(picker->JvValidateEditPrixTotal->GetDisplayText(), "7,50");

  typeInto(picker->JvValidateEditPrixTotal, "10");
  // Typing a total recomputes the unit price from the quantity: 10 / 3 = 3,333... rounds to 3,33,
  // while the total keeps the 10 typed instead of becoming 3 x 3,33 = 9,99.
  EXPECT_EQ(picker->JvValidateEditPrixUnitaire->GetValue(), 3.33);
  EXPECT_EQ(picker->JvValidateEditPrixTotal->GetValue(), 10) << "the typed total stays as typed";
  EXPECT_EQ(picker->JvValidateEditQuantite->GetValue(), 3);

  typeInto(picker->JvValidateEditQuantite, "0");
  EXPECT_EQ(picker->JvValidateEditPrixTotal->GetValue(), 0);
  typeInto(picker->JvValidateEditPrixTotal, "12");
  // With a zero quantity a typed total cannot be divided, so the quantity becomes 1 and the unit
  // price takes the whole total, 12.
  EXPECT_EQ(picker->JvValidateEditQuantite->GetValue(), 1);
  EXPECT_EQ(picker->JvValidateEditPrixUnitaire->GetValue(), 12);
  // Moving the focus away makes the edits reformat their text to two decimals.
  picker->ListView->SetFocus();
  EXPECT_EQ(picker->JvValidateEditQuantite->GetDisplayText(), "1,00");
  EXPECT_EQ(picker->JvValidateEditPrixUnitaire->GetDisplayText(), "12,00");

  // The quantity is still 1, so the total equals the unit price typed.
  typeInto(picker->JvValidateEditPrixUnitaire, "1250");
  picker->ListView->SetFocus();
  EXPECT_EQ(picker->JvValidateEditPrixTotal->GetDisplayText(), "1\xA0" "250,00")
      << "thousands grouped in the locale's form";
}

// Each computed field holds the exact result of the two others shown, rounded to the cent half
// away from zero (worked out by hand).
TEST_F(FicheSelectMatiereTest, ComputedPricesAreExactToTheCent) {
  // Worked examples: 0,1 x 1,15 = 0,115 rounds to 0,12; 45,7 x 15,35 = 701,495 rounds to 701,50; a
  // total of 1 over 8 units is 0,125 and so 0,13; the last case divides 9999999999999,99 by 0,07,
  // giving 142857142857142,714..., and checks that such a large value keeps every digit, with
  // grouped thousands.
  const struct {
    const char* Quantity;
    const char* UnitPrice;  // typed, or nullptr
    const char* Total;      // typed when UnitPrice is nullptr, else expected
    const char* Expected;   // the computed field: the total, or the unit price
  } cases[] = {
      {"0,1", "1,15", nullptr, "0,12"},        {"0,63", "15,35", nullptr, "9,67"},
      {"45,7", "15,35", nullptr, "701,50"},    {"0,7", "1,15", nullptr, "0,81"},  
      {"0,03", "15,35", nullptr, "0,46"},
      {"3", nullptr, "10", "3,33"},            {"3", nullptr, "20", "6,67"},
      {"8", nullptr, "1", "0,13"},             {"0,07", nullptr, "9999999999999,99", "142\xA0" "857\xA0" "142\xA0" "857\xA0" "142,71"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    // A fresh picker for each case, so no field left by one case feeds the next computation.
    auto picker = shown();
    typeInto(picker->JvValidateEditQuantite, c.Quantity);
    if (c.UnitPrice) {
      typeInto(picker->JvValidateEditPrixUnitaire, c.UnitPrice);
      // Leaving the edits makes the computed field show its final text.
      picker->ListView->SetFocus();
      EXPECT_EQ(picker->JvValidateEditPrixTotal->GetDisplayText(), c.Expected);
    } else {
      typeInto(picker->JvValidateEditPrixTotal, c.Total);
      picker->ListView->SetFocus();
      EXPECT_EQ(picker->JvValidateEditPrixUnitaire->GetDisplayText(), c.Expected);
    }
  }
}

TEST_F(FicheSelectMatiereTest, SelectionnerChecksTheEntriesInOrder) {
  // Each case breaks exactly one check and satisfies every check before it, so the single message
  // shows the order: material, quantity above 0, unit, unit price above 0, then the digit limits
  // of quantity and unit price.
  const struct {
    const char* Material;
    const char* Quantity;
    int Unit;
    const char* Price;
    const char* Message;
  } cases[] = {
      {"", "2", 0, "5", "Vous devez s\xE9lectionner une mati\xE8re."},
      {"Verre", "0", 0, "5", "Vous devez renseigner une quantit\xE9 sup\xE9rieure \xE0 0."},
      {"Verre", "-2", 0, "5", "Vous devez renseigner une quantit\xE9 sup\xE9rieure \xE0 0."},
      {"Verre", "2", -1, "5", "Vous devez s\xE9lectionner une unit\xE9."},
      {"Verre", "2", 1, "0", "Vous devez renseigner un prix unitaire sup\xE9rieur \xE0 0."},
      // The exchange file holds 15 significant digits.
      {"Verre", "1234567890123,456", 1, "5",
       "La quantit\xE9 ne peut pas avoir plus de 15 chiffres significatifs."},
      {"Verre", "2", 1, "1234567890123456",
       "Le prix unitaire ne peut pas avoir plus de 15 chiffres significatifs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    auto picker = shown();
    select(*picker, c.Material);
    picker->JvValidateEditQuantite->SetText(c.Quantity);
    picker->ComboBoxUnite->SetItemIndex(c.Unit);
    picker->JvValidateEditPrixUnitaire->SetText(c.Price);
    // boxes collects the message boxes that the click shows.
    TBoxes boxes;
    QTest::mouseClick(picker->ButtonSelectionner->Widget(), Qt::LeftButton);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].Text, c.Message);
    EXPECT_EQ(boxes.Calls()[0].Caption, "Attention");
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONWARNING);
    // A refused entry leaves the picker open.
    EXPECT_TRUE(picker->GetVisible());
  }
}

TEST_F(FicheSelectMatiereTest, AcceptedEntriesCloseThePickerAndMakeTheLine) {
  auto picker = shown();
  select(*picker, "car");
  picker->JvValidateEditQuantite->SetValue(3);
  picker->ComboBoxUnite->SetItemIndex(1);
  // A total of 10 over quantity 3 sets the unit price to 3,33, which becomes the line's cost.
  typeInto(picker->JvValidateEditPrixTotal, "10");
  // Return in the list acts as Sélectionner.
  QTest::keyClick(picker->ListView->Widget(), Qt::Key_Return);
  EXPECT_FALSE(picker->GetVisible());
  std::unique_ptr<TLigne> line = picker->LigneChoisie();
  ASSERT_TRUE(line);
  // Carton has identifier 2, and combo index 1 is Benne, identifier 2.
  EXPECT_EQ(line->GetMatiere().GetId(), 2);
  EXPECT_EQ(line->GetMatiere().GetNom(), "Carton");
  EXPECT_EQ(line->GetQuantite(), 3);
  EXPECT_EQ(line->GetUnite().GetId(), 2);
  EXPECT_EQ(line->GetUnite().GetNom(), "Benne");
  EXPECT_EQ(line->GetCout(), 3.33);
  EXPECT_TRUE(FUnanswered.Calls().empty());
}

TEST_F(FicheSelectMatiereTest, FermerAndEscapeGiveNoLine) {
  // With Qt::Key_unknown the loop clicks Fermer instead of pressing a key; Escape is pressed in
  // the search edit.
  for (Qt::Key key : {Qt::Key_unknown, Qt::Key_Escape}) {
    auto picker = shown();
    select(*picker, "bois");
    picker->JvValidateEditQuantite->SetValue(1);
    picker->ComboBoxUnite->SetItemIndex(0);
    picker->JvValidateEditPrixUnitaire->SetValue(2);
    if (key == Qt::Key_Escape)
      QTest::keyClick(picker->EditRechercheBis->Widget(), key);
    else
      QTest::mouseClick(picker->ButtonFermer->Widget(), Qt::LeftButton);
    EXPECT_FALSE(picker->GetVisible());
    // All four entries are valid, yet closing without Sélectionner yields no line.
    EXPECT_FALSE(picker->LigneChoisie());
  }
}

TEST_F(FicheSelectMatiereTest, ADoubleClickOnlySelects) {
  auto picker = shown();
  auto* tree = static_cast<QTreeWidget*>(picker->ListView->Widget());
  // Row 2 of the name-sorted list is Verre.
  const QPoint row = tree->visualItemRect(tree->topLevelItem(2)).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row);
  // Unlike in the company picker, a double click leaves this window open.
  EXPECT_TRUE(picker->GetVisible());
  ASSERT_TRUE(picker->MatiereChoisie);
  EXPECT_EQ(picker->MatiereChoisie->GetNom(), "Verre");
  EXPECT_TRUE(FUnanswered.Calls().empty());
}

TEST_F(FicheSelectMatiereTest, ALineToChangeFillsThePicker) {
  const TLigne line(TMatiere(1), 1.125, TUnite(1), 4.2);
  TFicheSelectMatiere picker(nullptr, &line);
  ASSERT_NE(picker.ListView->Selected(), nullptr);
  // Cell 0 of the sub items is the Nom column; the caption holds the identifier.
  EXPECT_EQ(picker.ListView->Selected()->SubItems()->Strings(0), "Verre");
  ASSERT_TRUE(picker.MatiereChoisie);
  // The quantity 1,125 shows as 1,13, and the total comes from that shown quantity: 1,13 x 4,20 =
  // 4,746 gives 4,75, whereas 1,125 x 4,2 = 4,725 would give 4,73.
  EXPECT_EQ(picker.JvValidateEditQuantite->GetDisplayText(), "1,13");
  EXPECT_EQ(picker.JvValidateEditPrixUnitaire->GetDisplayText(), "4,20");
  EXPECT_EQ(picker.JvValidateEditPrixTotal->GetDisplayText(), "4,75");  // 1,13 x 4,20
  EXPECT_EQ(picker.ComboBoxUnite->GetText(), "Tonne");

  // A unit name is found ignoring case; a line without a unit chooses none.
  const TLigne sansUnite(TMatiere(2), 1, TUnite(), 1);
  TFicheSelectMatiere none(nullptr, &sansUnite);
  // TUnite() names no unit, so no combo entry is chosen.
  EXPECT_EQ(none.ComboBoxUnite->GetItemIndex(), -1);
  const TUnite kgUnit(3);  // "kg", renamed "KG" in the table below
  TABSTable* units = FModule.OuvrirTable("UNITE");
  // Positions the table on the row with key 3 before editing it.
  ASSERT_TRUE(FModule.ChercherCle(units, 1, {3}));
  units->Edit();
  units->FieldByName("Nom").SetAsString("KG");
  units->Post();
  // The table goes back to the module before a new picker reads the units.
  FModule.LibererTable(units);
  const TLigne kg(TMatiere(2), 1, kgUnit, 1);
  TFicheSelectMatiere upper(nullptr, &kg);
  // This picker is built after the rename, so its combo lists KG.
  EXPECT_EQ(upper.ComboBoxUnite->GetText(), "KG");
}

TEST_F(FicheSelectMatiereTest, AVanishedMaterialOrUnitGivesTheirMessagesAndMinusOne) {
  TFicheSelectMatiere picker(nullptr, nullptr);
  // Rows are deleted after the picker filled its list and combo, so Bois and Benne are still
  // offered.
  deleteRow("MATIERE", 3);
  deleteRow("UNITE", 2);
  TBoxes boxes;
  picker.ListView->SetSelected(picker.ListView->Items()->GetItem(0));  // Bois
  picker.JvValidateEditQuantite->SetValue(2);
  picker.ComboBoxUnite->SetItemIndex(1);  // Benne
  picker.JvValidateEditPrixUnitaire->SetValue(5);
  // Building the line reports each missing record in turn, material first and then unit, yet it
  // still returns a line.
  std::unique_ptr<TLigne> line = picker.LigneChoisie();
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].Text, "Impossible de trouver la mati\xE8re demand\xE9" "e !");
  EXPECT_EQ(boxes.Calls()[1].Text, "Impossible de trouver l'unit\xE9 Benne");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->GetMatiere().GetId(), -1);
  EXPECT_EQ(line->GetUnite().GetId(), -1);
  // The unit keeps the name taken from the combo even though it has no row.
  EXPECT_EQ(line->GetUnite().GetNom(), "Benne");
}

TEST_F(FicheSelectMatiereTest, F5ReadsTheUnitsAgainWithoutDuplicatesAndKeepsTheChosenOne) {
  auto picker = shown();
  select(*picker, "verre");
  // Index 2 is kg.
  picker->ComboBoxUnite->SetItemIndex(2);
  referencetest::addNames(FModule, "UNITE", {"Litre"});
  referencetest::addNames(FModule, "MATIERE", {"Acier"});
  // F5 in the list reloads the materials and units from the database.
  QTest::keyClick(picker->ListView->Widget(), Qt::Key_F5);
  EXPECT_EQ(columnTexts(picker->ListView, 1),
            (std::vector<std::string>{"Acier", "Bois", "Carton", "Verre"}));
  ASSERT_TRUE(picker->MatiereChoisie);
  EXPECT_EQ(picker->MatiereChoisie->GetNom(), "Verre");
  // Three units plus Litre: the reload replaces the combo items rather than appending to them.
  EXPECT_EQ(picker->ComboBoxUnite->Items()->GetCount(), 4);
  // The unit chosen before the reload is still chosen.
  EXPECT_EQ(picker->ComboBoxUnite->GetText(), "kg");
}

}  // namespace
