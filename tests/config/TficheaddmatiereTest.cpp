// The new-material dialog: its window, the required name, Annuler and the close box.
#include "config/Tficheaddmatiere.h"

#include "tests/reference/WindowTestSupport.h"

namespace {

using windowtest::TBoxes;

// Shows the designed caption, the size and the name's length limit; the "&" in the label marks its
// Alt key.
TEST(FicheAddMatiereTest, TheDialogHasItsCaptionSizeAndField) {
  TFicheAddMatiere dialog(nullptr);
  EXPECT_EQ(dialog.GetCaption(), "Nouvelle mati\xE8re");
  EXPECT_EQ(dialog.GetClientWidth(), 377);
  EXPECT_EQ(dialog.GetClientHeight(), 116);
  EXPECT_EQ(dialog.StaticText1->GetCaption(), "&Nom de la mati\xE8re :");
  EXPECT_EQ(dialog.EditNom->GetMaxLength(), 30);
  EXPECT_EQ(dialog.btnValider->GetLeft(), 56);
  EXPECT_EQ(dialog.btnAnnuler->GetCaption(), "&Annuler");
  EXPECT_FALSE(dialog.MatiereCreee);
}

// The braces end this TBoxes before the next Valider, so the box count covers only the empty-name
// click.
TEST(FicheAddMatiereTest, ValiderNeedsANameAndTakesItAsTyped) {
  TFicheAddMatiere dialog(nullptr);
  dialog.Show();
  {
    TBoxes boxes;
    QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].Text, "Vous devez renseigner un nom.");
    EXPECT_EQ(boxes.Calls()[0].Caption, "Attention");
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONWARNING);
    EXPECT_TRUE(dialog.GetVisible());
    EXPECT_FALSE(dialog.MatiereCreee);
  }
  // A single space passes: the dialog does not trim the name.
  dialog.EditNom->SetText(" ");
  dialog.btnValiderClick();
  EXPECT_FALSE(dialog.GetVisible());
  ASSERT_TRUE(dialog.MatiereCreee);
  EXPECT_EQ(dialog.MatiereCreee->GetNom(), " ") << "a blank is a name";
  EXPECT_EQ(dialog.MatiereCreee->GetId(), -1);
}

// The text is typed with real key events, and its last letter is outside Windows-1252, so the name
// is refused and the dialog stays.
TEST(FicheAddMatiereTest, ANameTheDatabaseCannotStoreIsRefused) {
  TFicheAddMatiere dialog(nullptr);
  dialog.Show();
  TypeText(dialog.EditNom->Widget(), "Szk\xC5\x82o");  // Szkło
  TBoxes boxes;
  dialog.btnValiderClick();
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(zev::Utf8FromUtf16(boxes.Calls()[0].WideText),
            "Le caract\xC3\xA8re \xC2\xAB \xC5\x82 \xC2\xBB ne peut pas \xC3\xAAtre "
            "enregistr\xC3\xA9 : veuillez le remplacer.");
  EXPECT_TRUE(dialog.GetVisible());
  EXPECT_FALSE(dialog.MatiereCreee);
}

// This runs once with Annuler and once with the close box. In each run, a refused Valider comes
// first and then a valid name is typed. Neither way of closing gives a material, even though the
// field holds a valid name when it closes.
TEST(FicheAddMatiereTest, AnnulerAndTheCloseBoxGiveNoMaterial) {
  for (bool closeBox : {false, true}) {
    TFicheAddMatiere dialog(nullptr);
    dialog.Show();
    {
      TBoxes boxes;
      dialog.btnValiderClick();  // refused
    }
    dialog.EditNom->SetText("Verre");
    if (closeBox)
      dialog.Widget()->close();
    else
      dialog.btnAnnulerClick();
    EXPECT_FALSE(dialog.GetVisible());
    EXPECT_FALSE(dialog.MatiereCreee);
  }
}

}  // namespace
