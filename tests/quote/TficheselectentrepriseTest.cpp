// The company picker: its window, its rows, a double click that chooses, a company gone from
// the database.
#include "quote/Tficheselectentreprise.h"

#include <QTreeWidget>

#include "tests/reference/WindowTestSupport.h"

namespace {

using namespace windowtest;

class FicheSelectEntrepriseTest : public TReferenceWindowTest {
 protected:
  void SetUp() override {
    // Each test gets a fresh database with three companies; Pamvert gets identifier 2 and Orvalis
    // 3, which the later tests rely on.
    createDatabase({}, {}, {{"Sorval", "Lyon"}, {"Pamvert", "Grenoble"}, {"Orvalis", "Cluses"}});
  }
};

TEST_F(FicheSelectEntrepriseTest, TheWindowHasItsCaptionSizeAndSevenColumns) {
  // No owner and no preselected company, so the list opens with nothing chosen.
  TFicheSelectEntreprise picker(nullptr, nullptr);
  EXPECT_EQ(picker.GetCaption(), "Liste des entreprises disponibles");
  EXPECT_EQ(picker.GetClientWidth(), 830);
  EXPECT_EQ(picker.GetClientHeight(), 560);
  EXPECT_EQ(picker.ListView->GetWidth(), 810);
  EXPECT_EQ(picker.ListView->GetHeight(), 450);
  EXPECT_EQ(picker.ButtonSelectionner->GetLeft(), 505);
  EXPECT_EQ(picker.ButtonFermer->GetLeft(), 665);
  EXPECT_EQ(picker.ButtonFermer->GetTop(), 500);
  const struct {
    const char* Caption;
    int Width;
    bool Fixed;
  } columns[] = {{"Id", 1, true},        {"Nom", 150, true},         {"Rue 1", 150, false},
                 {"Rue 2", 150, false},  {"Code postal", 70, false}, {"Ville", 150, false},
                 {"Type", 100, false}};
  // ASSERT rather than EXPECT, so the loop below never reads past the columns actually made.
  ASSERT_EQ(picker.ListView->Columns()->GetCount(), 7);
  for (int i = 0; i < 7; ++i) {
    TListColumn* column = picker.ListView->Columns()->GetItem(i);
    EXPECT_EQ(column->GetCaption(), columns[i].Caption);
    EXPECT_EQ(column->GetWidth(), columns[i].Width) << columns[i].Caption;
    // A column counts as fixed when its maximum width equals its width; the Id column, 1 pixel
    // wide and fixed, keeps the identifier out of sight.
    EXPECT_EQ(column->GetMaxWidth() == columns[i].Width, columns[i].Fixed) << columns[i].Caption;
  }
  // Rows come sorted by name, not in the order they were inserted.
  EXPECT_EQ(columnTexts(picker.ListView, 1), (std::vector<std::string>{"Orvalis", "Pamvert", "Sorval"}));
  // The postal code cell is 74000 for all three rows although their cities differ.
  EXPECT_EQ(columnTexts(picker.ListView, 4), (std::vector<std::string>{"74000", "74000", "74000"}));
  EXPECT_EQ(picker.ListView->Selected(), nullptr);
  EXPECT_FALSE(picker.EntrepriseChoisie);
}

TEST_F(FicheSelectEntrepriseTest, APreselectedCompanyStartsSelected) {
  const TEntreprise pamvert(2);
  // Passing a company selects its row, whose caption is the identifier, and fills
  // EntrepriseChoisie.
  TFicheSelectEntreprise picker(nullptr, &pamvert);
  ASSERT_NE(picker.ListView->Selected(), nullptr);
  EXPECT_EQ(picker.ListView->Selected()->GetCaption(), "2");
  ASSERT_TRUE(picker.EntrepriseChoisie);
  EXPECT_EQ(picker.EntrepriseChoisie->GetVille(), "Grenoble");
}

TEST_F(FicheSelectEntrepriseTest, ADoubleClickOnARowChoosesIt) {
  TFicheSelectEntreprise picker(nullptr, nullptr);
  picker.Show();
  // The window must be active before the mouse events below reach it.
  ASSERT_TRUE(WaitForActiveWindow(picker.Widget()));
  auto* tree = static_cast<QTreeWidget*>(picker.ListView->Widget());
  const QRect row = tree->visualItemRect(tree->topLevelItem(1));
  // The single click first selects row 1 of the sorted list, Pamvert; the double click then closes
  // the window with that company chosen.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_FALSE(picker.GetVisible());
  ASSERT_TRUE(picker.EntrepriseChoisie);
  EXPECT_EQ(picker.EntrepriseChoisie->GetNom(), "Pamvert");
}

TEST_F(FicheSelectEntrepriseTest, ACompanyGoneFromTheDatabaseGivesTheDefaultsWithoutAMessage) {
  TFicheSelectEntreprise picker(nullptr, nullptr);
  // The row is deleted after the list was filled, so the list still shows Orvalis while the
  // database no longer has identifier 3.
  deleteRow("ENTREPRISE", 3);
  picker.ListView->SetSelected(picker.ListView->Items()->GetItem(0));  // Orvalis
  ASSERT_TRUE(picker.EntrepriseChoisie);
  // The chosen company is still built, but it finds no row, so it keeps its defaults and no
  // message box is shown.
  EXPECT_EQ(picker.EntrepriseChoisie->GetId(), -1);
  EXPECT_EQ(picker.EntrepriseChoisie->GetNom(), "");
  EXPECT_EQ(picker.EntrepriseChoisie->GetCP(), "0");
  EXPECT_TRUE(FUnanswered.Calls().empty());
}

}  // namespace
