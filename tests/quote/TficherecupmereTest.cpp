// The pick-list behaviour every picker shares: search as you type, Enter, Escape, sorting by a
// column and the refresh, seen through the company picker (which keeps the base's selection).
#include "quote/Tficherecupmere.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "quote/Tficheselectentreprise.h"
#include "tests/reference/WindowTestSupport.h"

namespace {

using namespace windowtest;

// Each test gets a fresh database of eleven companies and a picker that is already shown; the
// fixture owns the picker through FPicker.
class FicheRecupMereTest : public TReferenceWindowTest {
 protected:
  void SetUp() override {
    // The company rows are name and town pairs that mix case and accents, so the prefix search and
    // the sort order can be checked against both.
    createDatabase({}, {},
                   {{"Sorval", "Lyon"}, {"Caravane Services", "Annecy"},
                    {"Carri\xE8res du L\xE9man", "Thonon"}, {"cartonnages Savoie", "Albertville"},
                    {"Bois d'Or", "Chamb\xE9ry"}, {"Pamvert", "Grenoble"}, {"Valeco", "Cluses"},
                    {"Orvalis", "Bonneville"}, {"Serlac", "Sallanches"}, {"Onival", "Rumilly"},
                    {"Dervaux", "Vienne"}});
    FPicker = std::make_unique<TFicheSelectEntreprise>(nullptr, nullptr);
    FPicker->Show();
    // Typing and key clicks go to the focused widget, so the test stops here if the picker never
    // becomes the active window.
    ASSERT_TRUE(WaitForActiveWindow(FPicker->Widget()));
  }
  void TearDown() override {
    // The picker is destroyed before the base teardown runs.
    FPicker.reset();
    TReferenceWindowTest::TearDown();
  }
  // Returns the first sub-item of the selected row, which the tests compare with company names;
  // "(none)" stands in for no selection so that every check compares two strings.
  std::string selectedName() {
    TListItem* item = FPicker->ListView->Selected();
    return item ? item->SubItems()->Strings(0) : std::string("(none)");
  }
  // TypeText adds to what the field already holds, so successive calls build up one prefix.
  void search(const char* Text) { TypeText(FPicker->EditRechercheBis->Widget(), Text); }
  // Clicks the middle of a header section in viewport coordinates: a section at 100 that is 80
  // wide is clicked at x = 140, halfway down the header.
  void clickHeader(int Column) {
    auto* tree = static_cast<QTreeWidget*>(FPicker->ListView->Widget());
    QHeaderView* header = tree->header();
    QPoint at(header->sectionViewportPosition(Column) + header->sectionSize(Column) / 2,
              header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }

  std::unique_ptr<TFicheSelectEntreprise> FPicker;
};

TEST_F(FicheRecupMereTest, TheWindowHasItsSearchFieldListAndButtons) {
  EXPECT_EQ(FPicker->StaticTextRecherche->GetCaption(), "&Recherche");
  EXPECT_EQ(FPicker->EditRechercheBis->GetLeft(), 69);
  EXPECT_EQ(FPicker->EditRechercheBis->GetWidth(), 316);
  EXPECT_EQ(FPicker->ButtonSelectionner->GetCaption(), "&S\xE9lectionner");
  EXPECT_EQ(FPicker->ButtonFermer->GetCaption(), "&Fermer");
  EXPECT_TRUE(FPicker->GetBorderIcons().Empty());
  EXPECT_TRUE(FPicker->EditRechercheBis->Focused()) << "the search field comes first";
}

// Typing builds "c", "car" and then "cart": the first two match Caravane Services first, and
// "cart" skips the accented name, whose fourth letter is not t.
TEST_F(FicheRecupMereTest, TypingSelectsTheFirstNameWithThatPrefixAndNothingOtherwise) {
  search("c");
  EXPECT_EQ(selectedName(), "Caravane Services");
  search("AR");
  EXPECT_EQ(selectedName(), "Caravane Services");
  search("t");
  EXPECT_EQ(selectedName(), "cartonnages Savoie") << "letter case does not count";
  ASSERT_TRUE(FPicker->EntrepriseChoisie);
  EXPECT_EQ(FPicker->EntrepriseChoisie->GetVille(), "Albertville");
  // "cartz" matches no name, so both the list selection and EntrepriseChoisie are cleared.
  search("z");
  EXPECT_EQ(selectedName(), "(none)") << "no name starts so: nothing stays selected";
  EXPECT_FALSE(FPicker->EntrepriseChoisie);
  // SetText replaces the whole search text instead of adding to it.
  FPicker->EditRechercheBis->SetText("CARRIERES");
  EXPECT_EQ(selectedName(), "Carri\xE8res du L\xE9man") << "accents do not count";
  FPicker->EditRechercheBis->Clear();
  EXPECT_EQ(selectedName(), "Carri\xE8res du L\xE9man") << "an empty search keeps the selection";
  FPicker->EditRechercheBis->SetText("cartonnages Savoie et environs");
  EXPECT_EQ(selectedName(), "(none)");
  FPicker->EditRechercheBis->SetText("ries");
  EXPECT_EQ(selectedName(), "(none)") << "only the start of a name counts";
  FPicker->EditRechercheBis->SetText("s\xE9rl");
  EXPECT_EQ(selectedName(), "Serlac");
  // The matched row is also given focus, not only selected.
  EXPECT_EQ(FPicker->ListView->Selected()->GetFocused(), true);
}

// With nothing selected, Enter picks the first row in name order and moves focus to the list;
// Enter in the list then closes the picker with mrOk.
TEST_F(FicheRecupMereTest, EnterInTheSearchFieldSelectsTheFirstRowAndASecondEnterChooses) {
  ASSERT_EQ(FPicker->ListView->Selected(), nullptr);
  QTest::keyClick(FPicker->EditRechercheBis->Widget(), Qt::Key_Return);
  EXPECT_EQ(selectedName(), "Bois d'Or");
  EXPECT_TRUE(FPicker->ListView->Focused());
  EXPECT_TRUE(FPicker->GetVisible());
  QTest::keyClick(FPicker->ListView->Widget(), Qt::Key_Return);
  EXPECT_FALSE(FPicker->GetVisible());
  EXPECT_EQ(FPicker->GetModalResult(), mrOk);
  ASSERT_TRUE(FPicker->EntrepriseChoisie);
  EXPECT_EQ(FPicker->EntrepriseChoisie->GetNom(), "Bois d'Or");
}

TEST_F(FicheRecupMereTest, SelectionnerWithoutARowDoesNothing) {
  // With no row selected, the click leaves the window open and records no call in FUnanswered.
  QTest::mouseClick(FPicker->ButtonSelectionner->Widget(), Qt::LeftButton);
  EXPECT_TRUE(FPicker->GetVisible());
  EXPECT_TRUE(FUnanswered.Calls().empty());
}

TEST_F(FicheRecupMereTest, EscapeFermerAndTheWindowManagerLeaveWithoutAResult) {
  // The same picker is reused for each way of leaving, so each pass shows it again and rebuilds
  // the selection.
  for (const char* way : {"Escape", "Fermer", "close"}) {
    SCOPED_TRACE(way);
    FPicker->ListView->SetSelected(nullptr);  // a picker is made for one use: start afresh
    FPicker->Show();
    // The field is emptied before typing, because search adds to the existing text.
    FPicker->EditRechercheBis->Clear();
    search("serl");
    ASSERT_TRUE(FPicker->EntrepriseChoisie);
    const std::string w = way;
    if (w == "Escape")
      QTest::keyClick(FPicker->ListView->Widget(), Qt::Key_Escape);
    else if (w == "Fermer")
      QTest::mouseClick(FPicker->ButtonFermer->Widget(), Qt::LeftButton);
    else
      FPicker->Widget()->close();
    EXPECT_FALSE(FPicker->GetVisible());
    EXPECT_FALSE(FPicker->EntrepriseChoisie);
    FPicker->EditRechercheBis->Clear();
  }
}

// The names sort in the engine's collation (accents after the plain letter, case last); the
// sorted column's header turns the order round, never to the hidden identifiers.
TEST_F(FicheRecupMereTest, AHeaderClickSortsByThatColumnAndTheSortedOneTurnsTheOrderRound) {
  // This is the expected name order at first show, before any header click.
  const std::vector<std::string> byName = {
      "Bois d'Or", "Caravane Services", "Carri\xE8res du L\xE9man", "cartonnages Savoie",
      "Dervaux", "Onival", "Orvalis", "Pamvert", "Serlac", "Sorval", "Valeco"};
  EXPECT_EQ(columnTexts(FPicker->ListView, 1), byName);
  clickHeader(1);
  EXPECT_EQ(FPicker->ColonneTri, 1);
  // A click on the header that is already sorted reverses the order; the expected list is byName
  // read back to front.
  EXPECT_EQ(columnTexts(FPicker->ListView, 1), std::vector<std::string>(byName.rbegin(), byName.rend()));
  clickHeader(1);
  EXPECT_EQ(columnTexts(FPicker->ListView, 1), byName);
  // A click on another column sorts by that column in ascending order, so the towns run from
  // Albertville to Vienne.
  clickHeader(5);
  const std::vector<std::string> towns = columnTexts(FPicker->ListView, 5);
  EXPECT_EQ(towns.front(), "Albertville");
  EXPECT_EQ(towns.back(), "Vienne");
  // The search still matches on the name column while the list is sorted by town.
  search("ser");
  EXPECT_EQ(selectedName(), "Serlac") << "the search still looks at the name";
}

TEST_F(FicheRecupMereTest, F5ReadsTheRowsAgainAndKeepsTheSelectedOne) {
  search("pam");
  TEntreprise added;
  added.SetNom("Aaa Nouvelle");
  added.Sauvegarder();
  // This makes "pamt", which matches nothing; the row count stays at 11, so typing does not reload
  // the new company.
  search("t");  // a typed "t" only searches
  EXPECT_EQ(FPicker->ListView->Items()->GetCount(), 11);
  FPicker->EditRechercheBis->Clear();
  search("pam");
  // F5 reads the rows again, sorts them by name and selects Pamvert again, and EntrepriseChoisie
  // follows.
  QTest::keyClick(FPicker->ListView->Widget(), Qt::Key_F5);
  EXPECT_EQ(FPicker->ListView->Items()->GetCount(), 12);
  EXPECT_EQ(columnTexts(FPicker->ListView, 1).front(), "Aaa Nouvelle") << "sorted again";
  EXPECT_EQ(selectedName(), "Pamvert");
  ASSERT_TRUE(FPicker->EntrepriseChoisie);
  EXPECT_EQ(FPicker->EntrepriseChoisie->GetNom(), "Pamvert");
  // The checks below expect this deleted row to be the selected one.
  deleteRow("ENTREPRISE", 6);
  // F5 also reloads when the search field has focus; the deleted row cannot be found again, so
  // both the selection and EntrepriseChoisie are cleared.
  QTest::keyClick(FPicker->EditRechercheBis->Widget(), Qt::Key_F5);
  EXPECT_EQ(FPicker->ListView->Selected(), nullptr) << "a vanished row cannot be selected again";
  EXPECT_FALSE(FPicker->EntrepriseChoisie);
}

}  // namespace
