// The module's windows worked by keyboard alone: Tab reaches every field and button in a useful
// order, each button and labelled field has an Alt key of its own in its window, Enter and
// Escape do what the dialogs' buttons do. Real key events, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "config/Tficheaddentreprise.h"
#include "config/Tficheaddmatiere.h"
#include "config/Tficheconfig.h"
#include "quote/Tfichedevis.h"
#include "quote/Tficheselectentreprise.h"
#include "quote/Tficheselectmatiere.h"
#include "tests/config/ModuleWindows.h"
#include "tests/reference/WindowTestSupport.h"

namespace {

using namespace windowtest;

class KeyboardTest : public TReferenceWindowTest {
 protected:
  void SetUp() override { createDatabase({"Carton", "Verre"}, {"Tonne", "kg"}, {{"Sorval", "Lyon"}}); }

  // Shows Form and waits until it is active.
  template <class T>
  T& shown(std::unique_ptr<T>& Form) {
    Form->Show();
    EXPECT_TRUE(WaitForActiveWindow(Form->Widget()));
    return *Form;
  }
  // The widgets that Tab gives the focus to, from From, until it comes back or Count are seen.
  static std::vector<QWidget*> tabChain(TWinControl* From, size_t Count) {
    From->SetFocus();
    std::vector<QWidget*> chain{QApplication::focusWidget()};
    while (chain.size() < Count) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      chain.push_back(QApplication::focusWidget());
    }
    return chain;
  }
  static std::vector<QWidget*> widgets(std::initializer_list<TWinControl*> Controls) {
    std::vector<QWidget*> result;
    for (TWinControl* c : Controls) result.push_back(c->Widget());
    return result;
  }
};

// The Alt keys of a form: the mnemonic of every button and of every label that focuses a field.
TEST_F(KeyboardTest, EveryButtonHasAnAltKeyOfItsOwnInItsWindow) {
  for (const auto& [name, make] : configtest::ModuleWindows()) {
    SCOPED_TRACE(name);
    std::unique_ptr<TForm> form = make();
    std::set<QString> keys;
    auto take = [&](const QString& Text) {
      const QKeySequence key = QKeySequence::mnemonic(Text);
      EXPECT_FALSE(key.isEmpty()) << Text.toStdString() << " has no Alt key";
      EXPECT_TRUE(keys.insert(key.toString()).second)
          << Text.toStdString() << ": " << key.toString().toStdString() << " twice";
    };
    for (QPushButton* button : form->Widget()->findChildren<QPushButton*>()) take(button->text());
    for (QLabel* label : form->Widget()->findChildren<QLabel*>())
      if (label->buddy()) take(label->text());
  }
}

TEST_F(KeyboardTest, TabReachesEveryEntryOfTheQuoteWindowAndThePicker) {
  FModule.FermerBase();  // the window opens it on activation
  testsupport::WriteFile(FDir.File("entree.xml"),
                         "<Wej><Lignes/><Entreprises/><MainOeuvre Montant=\"0\"/></Wej>");
  auto window = std::make_unique<TFicheDevis>(nullptr);
  window->SetCheminBase(FPath);
  window->SetCheminEntree(FDir.File("entree.xml"));
  TFicheDevis& w = shown(window);
  EXPECT_EQ(tabChain(w.ButtonAjouterMatiere, 12),
            widgets({w.ButtonAjouterMatiere, w.ButtonModifierMatiere, w.ButtonSupprimerMatiere,
                     w.ButtonSupprimerAllMatiere, w.ListViewMatiereSelected,
                     w.ButtonAjouterEntreprise, w.ButtonSupprimerEntreprise,
                     w.ButtonSupprimerAllEntreprise, w.ListViewEntrepriseSelected,
                     w.JvValidateEditMainOeuvre, w.ButtonValider, w.ButtonAnnuler}));
  QTest::keyClick(w.ButtonValider->Widget(), Qt::Key_O, Qt::AltModifier);
  EXPECT_TRUE(w.JvValidateEditMainOeuvre->Focused()) << "Alt+O: the labour field";
  window.reset();
  FModule.OuvrirBase(FPath);

  auto picker = std::make_unique<TFicheSelectMatiere>(nullptr, nullptr);
  TFicheSelectMatiere& p = shown(picker);
  EXPECT_EQ(tabChain(p.EditRechercheBis, 8),
            widgets({p.EditRechercheBis, p.ListView, p.JvValidateEditQuantite, p.ComboBoxUnite,
                     p.JvValidateEditPrixUnitaire, p.JvValidateEditPrixTotal, p.ButtonFermer,
                     p.ButtonSelectionner}));
  QTest::keyClick(p.ListView->Widget(), Qt::Key_U, Qt::AltModifier);
  EXPECT_TRUE(p.ComboBoxUnite->Focused()) << "Alt+U: the unit";
}

// A line made without the mouse: the search, Enter into the list, Tab through the entries, the
// unit chosen by its first letter, and Enter in the unit price.
TEST_F(KeyboardTest, APickerLineIsMadeWithTheKeyboardAlone) {
  auto picker = std::make_unique<TFicheSelectMatiere>(nullptr, nullptr);
  TFicheSelectMatiere& p = shown(picker);
  p.EditRechercheBis->SetFocus();
  TypeText(p.EditRechercheBis->Widget(), "ver");
  QTest::keyClick(p.EditRechercheBis->Widget(), Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  TypeText(QApplication::focusWidget(), "2,5");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  TypeText(QApplication::focusWidget(), "k");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  TypeText(QApplication::focusWidget(), "4");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(p.GetVisible()) << "Enter in an entry is S\xC3\xA9lectionner";
  const std::unique_ptr<TLigne> line = p.LigneChoisie();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->GetMatiere().GetNom(), "Verre");
  EXPECT_EQ(line->GetQuantite(), 2.5);
  EXPECT_EQ(line->GetUnite().GetNom(), "kg");
  EXPECT_EQ(line->GetCout(), 4);
  EXPECT_TRUE(FUnanswered.Calls().empty());
}

TEST_F(KeyboardTest, EnterIsValiderAndEscapeAnnulerInTheDialogs) {
  for (const bool enter : {true, false}) {
    SCOPED_TRACE(enter ? "Enter" : "Escape");
    auto company = std::make_unique<TFicheAddEntreprise>(nullptr);
    TFicheAddEntreprise& d = shown(company);
    EXPECT_EQ(tabChain(d.EditNom, 8),
              widgets({d.EditNom, d.EditRue1, d.EditRue2, d.EditCodePostal, d.EditVille,
                       d.EditType, d.btnValider, d.btnAnnuler}));
    for (TEdit* field : {d.EditNom, d.EditRue1, d.EditCodePostal, d.EditType}) field->SetText("x");
    QTest::keyClick(d.EditNom->Widget(), Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(d.EditVille->Focused()) << "Alt+I: the town";
    TypeText(d.EditVille->Widget(), "Lyon");
    QTest::keyClick(d.EditVille->Widget(), enter ? Qt::Key_Return : Qt::Key_Escape);
    EXPECT_FALSE(d.GetVisible());
    EXPECT_EQ(d.EntrepriseCreee != nullptr, enter);
    if (enter) {
      EXPECT_EQ(d.EntrepriseCreee->GetVille(), "Lyon");
    }

    auto material = std::make_unique<TFicheAddMatiere>(nullptr);
    TFicheAddMatiere& m = shown(material);
    TypeText(m.EditNom->Widget(), "Zinc");
    QTest::keyClick(m.EditNom->Widget(), enter ? Qt::Key_Return : Qt::Key_Escape);
    EXPECT_FALSE(m.GetVisible());
    EXPECT_EQ(m.MatiereCreee != nullptr, enter);
  }
  // Enter with a field missing gives its message and the dialog stays.
  auto company = std::make_unique<TFicheAddEntreprise>(nullptr);
  TFicheAddEntreprise& d = shown(company);
  TBoxes boxes;
  QTest::keyClick(d.EditNom->Widget(), Qt::Key_Return);
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].Text, "Vous devez renseigner un nom.");
  EXPECT_TRUE(d.GetVisible());
}

// Escape in a main window is its "Annuler": the question, No by default.
TEST_F(KeyboardTest, EscapeInAMainWindowAsksAsAnnulerDoes) {
  auto config = std::make_unique<TFicheConfig>(nullptr);
  config->SetCheminBase(FPath);
  FModule.FermerBase();
  TFicheConfig& c = shown(config);
  TBoxes boxes({IDNO});
  QTest::keyClick(c.ListViewMatiere->Widget(), Qt::Key_Escape);
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].Text,
            "Tout le travail effectu\xE9 ne sera pas sauvegard\xE9.\n\n Voulez-vous quitter ?");
  EXPECT_TRUE(c.GetVisible());
}

}  // namespace
