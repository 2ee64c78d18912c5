// The new-company dialog: its fields and limits, the checks in order, the texts as typed.
#include "config/Tficheaddentreprise.h"

#include <QLineEdit>

#include "tests/reference/WindowTestSupport.h"

namespace {

using windowtest::TBoxes;

struct TFields {
  const char* Nom = "Sorval";
  const char* Rue1 = "1 rue du Lac";
  const char* Rue2 = "";
  const char* CP = "74000";
  const char* Ville = "Annecy";
  const char* Type = "Collecteur";
};

void fill(TFicheAddEntreprise& Dialog, const TFields& F) {
  Dialog.EditNom->SetText(F.Nom);
  Dialog.EditRue1->SetText(F.Rue1);
  Dialog.EditRue2->SetText(F.Rue2);
  Dialog.EditCodePostal->SetText(F.CP);
  Dialog.EditVille->SetText(F.Ville);
  Dialog.EditType->SetText(F.Type);
}

// Checks the designed size and, for each field from the name down, its top, its length limit and
// its tab order. The table lists the six fields in tab order, so each one must have a larger tab
// order than the field before it.
TEST(FicheAddEntrepriseTest, TheDialogHasItsFieldsWithTheColumnLengths) {
  TFicheAddEntreprise dialog(nullptr);
  EXPECT_EQ(dialog.GetCaption(), "Nouvelle entreprise");
  EXPECT_EQ(dialog.GetClientWidth(), 397);
  EXPECT_EQ(dialog.GetClientHeight(), 265);
  const struct {
    TEdit* Field;
    int Top;
    int MaxLength;
  } fields[] = {{dialog.EditNom, 16, 30},        {dialog.EditRue1, 43, 40},
                {dialog.EditRue2, 70, 40},       {dialog.EditCodePostal, 102, 5},
                {dialog.EditVille, 129, 40},     {dialog.EditType, 156, 30}};
  // Starts at -1 so that the first field passes the check even when its tab order is 0.
  int order = -1;
  for (const auto& f : fields) {
    EXPECT_EQ(f.Field->GetTop(), f.Top);
    EXPECT_EQ(f.Field->GetMaxLength(), f.MaxLength);
    EXPECT_GT(f.Field->GetTabOrder(), order) << "fields in tab order from the name down";
    order = f.Field->GetTabOrder();
  }
  EXPECT_EQ(dialog.btnValider->GetTop(), 199);
  EXPECT_EQ(dialog.btnAnnuler->GetLeft(), 232);
}

// Each case empties fields from the complete set of defaults in TFields. The first case empties
// all six fields and still gets only the name's message. The postal-code case also empties the
// town, which shows the postal code is checked before the town.
TEST(FicheAddEntrepriseTest, TheFirstEmptyRequiredFieldIsTheOnlyOneReported) {
  const struct {
    TFields Fields;
    const char* Message;
  } cases[] = {
      {{"", "", "", "", "", ""}, "Vous devez renseigner un nom."},
      {{.Rue1 = ""}, "Vous devez renseigner une Rue 1."},
      {{.CP = "", .Ville = ""}, "Vous devez renseigner un code postal."},
      {{.Ville = ""}, "Vous devez renseigner une ville."},
      {{.Type = ""}, "Vous devez renseigner un type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // Each case gets a fresh dialog, so no text or refusal carries over from the case before.
    TFicheAddEntreprise dialog(nullptr);
    dialog.Show();
    fill(dialog, c.Fields);
    TBoxes boxes;
    QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].Text, c.Message);
    EXPECT_EQ(boxes.Calls()[0].Caption, "Attention");
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONWARNING);
    EXPECT_TRUE(dialog.GetVisible());
    // Annuler must still give no company after Valider was refused.
    dialog.btnAnnulerClick();
    EXPECT_FALSE(dialog.EntrepriseCreee) << "Annuler after a refused Valider";
  }
}

// A name with spaces around it and a postal code made of letters both pass the dialog. Rue2 keeps
// its empty default, and no message is shown for it.
TEST(FicheAddEntrepriseTest, ValiderTakesTheTextsAsTypedWithAnEmptyStreetTwo) {
  TFicheAddEntreprise dialog(nullptr);
  dialog.Show();
  fill(dialog, {.Nom = " Pamvert ", .CP = "abcde"});
  TBoxes boxes;
  dialog.btnValiderClick();
  EXPECT_TRUE(boxes.Calls().empty());
  EXPECT_FALSE(dialog.GetVisible());
  ASSERT_TRUE(dialog.EntrepriseCreee);
  const TEntreprise& e = *dialog.EntrepriseCreee;
  // A company the dialog has prepared but not yet saved carries Id -1.
  EXPECT_EQ(e.GetId(), -1);
  EXPECT_EQ(e.GetNom(), " Pamvert ");
  EXPECT_EQ(e.GetRue1(), "1 rue du Lac");
  EXPECT_EQ(e.GetRue2(), "");
  EXPECT_EQ(e.GetCP(), "abcde") << "letters are for the saving to refuse";
  EXPECT_EQ(e.GetVille(), "Annecy");
  EXPECT_EQ(e.GetType(), "Collecteur");
}

// A character the database cannot store (outside Windows-1252) is named, its field takes the
// focus and no company is prepared; every other field as typed is kept.
TEST(FicheAddEntrepriseTest, ACharacterTheDatabaseCannotStoreIsNamedAndRefused) {
  // The message names only the first character that Windows-1252 cannot hold. In the town case,
  // the town's first letter is outside that code page, and so is one later letter, yet only the
  // first is named. The last case is a single character that takes two UTF-16 units, and the
  // message must name it whole.
  const struct {
    const char* Field;
    const char* Typed;       // UTF-8, pasted into that field
    const char* Character;   // UTF-8, as the message names it
  } cases[] = {{"Ville", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x81"},  // Łódź
               {"Rue2", "Lot \xCE\xB1", "\xCE\xB1"},
               {"Nom", "Tri \xF0\x9F\x8C\xB2", "\xF0\x9F\x8C\xB2"}};  // outside the BMP
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    TFicheAddEntreprise dialog(nullptr);
    dialog.Show();
    // The dialog must be active before the focus checks can pass, since SetFocus and Focused
    // depend on it.
    ASSERT_TRUE(WaitForActiveWindow(dialog.Widget()));
    // With every default valid, the pasted character is the only fault in the dialog.
    fill(dialog, {});
    TEdit* field = std::string(c.Field) == "Ville" ? dialog.EditVille
                   : std::string(c.Field) == "Rue2" ? dialog.EditRue2
                                                    : dialog.EditNom;
    field->Clear();
    field->SetFocus();
    // As a paste puts it in (typing cannot send a character outside the BMP in one key event).
    static_cast<QLineEdit*>(field->Widget())->insert(QString::fromUtf8(c.Typed));
    // Moves the focus away, so that the last check proves the refusal puts the focus back on the
    // faulty field.
    dialog.btnAnnuler->SetFocus();
    TBoxes boxes;
    QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    // Compared through UTF-8 because the message holds characters that the narrow Text form would
    // not carry.
    EXPECT_EQ(zev::Utf8FromUtf16(boxes.Calls()[0].WideText),
              std::string("Le caract\xC3\xA8re \xC2\xAB ") + c.Character +
                  " \xC2\xBB ne peut pas \xC3\xAAtre enregistr\xC3\xA9 : veuillez le remplacer.");
    EXPECT_EQ(boxes.Calls()[0].Caption, "Attention");
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONWARNING);
    EXPECT_TRUE(dialog.GetVisible());
    EXPECT_FALSE(dialog.EntrepriseCreee);
    EXPECT_TRUE(field->Focused());
  }
}

// The close box gives no company, even with every field valid.
TEST(FicheAddEntrepriseTest, TheCloseBoxGivesNoCompany) {
  TFicheAddEntreprise dialog(nullptr);
  dialog.Show();
  fill(dialog, {});
  dialog.Widget()->close();
  EXPECT_FALSE(dialog.GetVisible());
  EXPECT_FALSE(dialog.EntrepriseCreee);
}

}  // namespace
