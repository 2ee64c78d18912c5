// The configuration window: its lists, the new rows, Sauvegarder (the postal code kept as
// typed, all-or-nothing on a bad one), Annuler, the close box; and, with two processes, a
// material added here reaching a quote window already open elsewhere.
#include "config/Tficheconfig.h"

#include <QTreeWidget>
#include <filesystem>

#include "config/Tficheaddentreprise.h"
#include "config/Tficheaddmatiere.h"
#include "quote/Tfichedevis.h"
#include "quote/Tficheselectmatiere.h"
#include "shell/Application.h"
#include "shell/DatabaseDialogs.h"
#include "tests/config/ConfigWindowTestSupport.h"

namespace {

using namespace windowtest;
using configtest::FicheConfigTest;
using configtest::TNewCompany;

// The fixture's database holds three materials and two companies. Names sort without regard to
// case: "pamvert" comes before "Sorval", which a plain byte order would reverse.
TEST_F(FicheConfigTest, TheWindowListsEveryRowSortedByNameOnce) {
  EXPECT_EQ(FWindow->GetCaption(), "Configuration de la gestion des d\xE9" "chets");
  EXPECT_EQ(FWindow->GetClientWidth(), 994);
  EXPECT_EQ(FWindow->GroupBoxMatiere->GetCaption(), "Matiere(s)");
  EXPECT_EQ(FWindow->GroupBoxEntreprise->GetCaption(), "Entreprise(s)");
  EXPECT_EQ(FWindow->ButtonAjouterMatiere->GetCaption(), "&Nouvelle mati\xE8re");
  EXPECT_EQ(FWindow->ButtonFermer->GetCaption(), "&Annuler");
  EXPECT_EQ(FWindow->ButtonSauvegarder->GetLeft(), 671);
  TListColumns* companyColumns = FWindow->ListViewEntreprise->Columns();
  ASSERT_EQ(companyColumns->GetCount(), 7);
  EXPECT_EQ(companyColumns->GetItem(0)->GetCaption(), "Id_Entreprise");
  // A MaxWidth of 1 keeps the company key column at a sliver. The material key column is also 1
  // wide, but its MaxWidth of 0 sets no limit.
  EXPECT_EQ(companyColumns->GetItem(0)->GetMaxWidth(), 1);
  EXPECT_EQ(companyColumns->GetItem(5)->GetWidth(), 130);
  TListColumn* materialId = FWindow->ListViewMatiere->Columns()->GetItem(0);
  EXPECT_EQ(materialId->GetWidth(), 1);
  EXPECT_EQ(materialId->GetMaxWidth(), 0) << "the material key column may be widened";

  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 1),
            (std::vector<std::string>{"Bois", "Carton", "verre"}));
  // Keys follow the sorted names, not the order of storage: "verre" has key 1 yet is listed last.
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 0), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(columnTexts(FWindow->ListViewEntreprise, 1),
            (std::vector<std::string>{"pamvert", "Sorval"}));
  // A second activation must not load the rows again, or the list would hold six.
  FWindow->FormActivate();  // activated again: nothing added
  EXPECT_EQ(FWindow->ListViewMatiere->Items()->GetCount(), 3);
}

// New rows are not yet stored, so they carry -1 as their key. They sort by name among the stored
// rows, and a repeated name is accepted.
TEST_F(FicheConfigTest, NewRowsShowMinusOneInTheirPlaceAndAreStoredOnceEachInDisplayOrder) {
  addMaterial("Acier");
  addMaterial("Papier");
  addMaterial("Papier");
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 1),
            (std::vector<std::string>{"Acier", "Bois", "Carton", "Papier", "Papier", "verre"}));
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 0).front(), "-1");
  addCompany({"Orvalis", "01000"});
  addCompany({"Aaa", "+1000"});
  // "Aaa" and "Orvalis" are both new and sort ahead of "pamvert" (2) and "Sorval" (1).
  EXPECT_EQ(columnTexts(FWindow->ListViewEntreprise, 0),
            (std::vector<std::string>{"-1", "-1", "2", "1"}));
  EXPECT_EQ(columnTexts(FWindow->ListViewEntreprise, 4),
            (std::vector<std::string>{"+1000", "01000", "74000", "74000"}))
      << "shown as typed";
  // A successful Sauvegarder hides the window and opens no message box, so FUnanswered stays
  // empty.
  click(FWindow->ButtonSauvegarder);
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_TRUE(FUnanswered.Calls().empty());
  // New rows take keys after the highest stored one, in display order rather than entry order.
  // "Orvalis" was added before "Aaa" but gets 4 against 3. "+1000" is stored as 1000, while
  // "01000" is kept as typed.
  EXPECT_EQ(stored("MATIERE"), (std::vector<std::string>{"1 verre", "2 Carton", "3 Bois", "4 Acier",
                                                         "5 Papier", "6 Papier"}));
  EXPECT_EQ(stored("ENTREPRISE"), (std::vector<std::string>{"1 Sorval 74000", "2 pamvert 74000",
                                                            "3 Aaa 1000", "4 Orvalis 01000"}))
      << "digits are kept as typed; another integer form is stored in decimal";
}

// One company with a postal code that is not an integer blocks the whole save, including the new
// material.
TEST_F(FicheConfigTest, ABadPostalCodeStoresNothingAndTheRowCanBeTakenOut) {
  addMaterial("Acier");
  addCompany({"Bad", "abcde"});
  addCompany({"Good", "73000"});
  TBoxes boxes;
  click(FWindow->ButtonSauvegarder);
  // Exactly one box is shown, of the exception kind, carrying the integer-conversion message for
  // "abcde".
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].Kind, TMessageBoxKind::ShowException);
  EXPECT_EQ(boxes.Calls()[0].Text, "'abcde' is not a valid integer value");
  EXPECT_TRUE(FWindow->GetVisible()) << "the window stays open";
  // After the failure, the faulty row is the selected one, so Delete can act on it straight away.
  TListItem* selected = FWindow->ListViewEntreprise->Selected();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->SubItems()->Strings(0), "Bad") << "the faulty row is shown";
  // "Acier" still shows -1, because the failed save stored nothing from either list.
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 0).front(), "-1") << "nothing stored";

  // Delete takes out a new row only.
  FWindow->ListViewEntreprise->SetFocus();
  // "Bad" is a new row, so Delete removes it and the company count drops from 4 to 3.
  QTest::keyClick(FWindow->ListViewEntreprise->Widget(), Qt::Key_Delete);
  EXPECT_EQ(FWindow->ListViewEntreprise->Items()->GetCount(), 3);
  // Index 1 is "Bois", an existing row behind "Acier". Delete leaves it, so the material count
  // stays at 4.
  FWindow->ListViewMatiere->SetSelected(FWindow->ListViewMatiere->Items()->GetItem(1));  // Bois
  QTest::keyClick(FWindow->ListViewMatiere->Widget(), Qt::Key_Delete);
  EXPECT_EQ(FWindow->ListViewMatiere->Items()->GetCount(), 4);

  click(FWindow->ButtonSauvegarder);
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_EQ(stored("MATIERE").back(), "4 Acier");
  // "Good" gets key 3, since "Bad" was never stored.
  EXPECT_EQ(stored("ENTREPRISE"), (std::vector<std::string>{"1 Sorval 74000", "2 pamvert 74000",
                                                            "3 Good 73000"}));
}

// Resetting the window closes the database so its bytes can be read. A save with no new rows must
// then leave the file byte for byte unchanged.
TEST_F(FicheConfigTest, SauvegarderWithNothingNewLeavesTheFileAsItWas) {
  FWindow.reset();  // closes the database
  const std::string before = testsupport::ReadFile(FPath);
  FWindow = std::make_unique<TFicheConfig>(nullptr);
  FWindow->SetCheminBase(FPath);
  FWindow->FormActivate();
  FWindow->ButtonSauvegarderClick();
  EXPECT_FALSE(FWindow->GetVisible());
  FWindow.reset();
  EXPECT_TRUE(testsupport::ReadFile(FPath) == before) << "the file changed";
}

TEST_F(FicheConfigTest, AnnulerAsksAndOnlyYesLeavesAndTheCloseBoxStoresNothing) {
  addMaterial("Acier");
  {
    // Answering No keeps the window and the unsaved "Acier", so the list still holds four rows.
    TBoxes no({IDNO});
    click(FWindow->ButtonFermer);
    ASSERT_EQ(no.Calls().size(), 1u);
    EXPECT_EQ(no.Calls()[0].Text,
              "Tout le travail effectu\xE9 ne sera pas sauvegard\xE9.\n\n Voulez-vous quitter ?");
    EXPECT_EQ(no.Calls()[0].Caption, "Attention");
    // MB_DEFBUTTON2 makes the second button, No, the default answer.
    EXPECT_EQ(no.Calls()[0].Flags, MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2) << "No by default";
    EXPECT_TRUE(FWindow->GetVisible());
    EXPECT_EQ(FWindow->ListViewMatiere->Items()->GetCount(), 4);
  }
  {
    TBoxes yes({IDYES});
    click(FWindow->ButtonFermer);
    EXPECT_FALSE(FWindow->GetVisible());
    // After Annuler's Yes the window closes without asking the abandon question, even though
    // "Acier" was never stored.
    EXPECT_EQ(yes.Calls().size(), 1u) << "Annuler's question only";
  }
  // Still three materials: Annuler never stores anything.
  EXPECT_EQ(stored("MATIERE").size(), 3u);
}

// The close box asks before it drops rows not stored yet ("Abandonner les modifications ?", No
// by default); without them it asks nothing. It never stores anything.
TEST_F(FicheConfigTest, TheCloseBoxAsksBeforeItDropsRowsNotStored) {
  // A fresh window with no new rows closes without any question.
  FWindow->Widget()->close();
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_TRUE(FUnanswered.Calls().empty()) << "nothing to lose, nothing asked";

  // The window is rebuilt, shown and waited on until active, so the later close() acts on a
  // visible window with an unsaved row.
  FWindow = std::make_unique<TFicheConfig>(nullptr);
  FWindow->SetCheminBase(FPath);
  FWindow->Show();
  ASSERT_TRUE(WaitForActiveWindow(FWindow->Widget()));
  addMaterial("Zinc");
  {
    TBoxes no({IDNO});
    FWindow->Widget()->close();
    ASSERT_EQ(no.Calls().size(), 1u);
    ExpectAbandonQuestion(no.Calls()[0]);
    EXPECT_TRUE(FWindow->GetVisible());
    EXPECT_EQ(FWindow->ListViewMatiere->Items()->GetCount(), 4);
  }
  TBoxes yes({IDYES});
  FWindow->Widget()->close();
  EXPECT_FALSE(FWindow->GetVisible());
  // Yes discards "Zinc"; the table keeps its three rows.
  EXPECT_EQ(stored("MATIERE").size(), 3u);
}

// --- Two processes -------------------------------------------------------------------------------

// Another instance of the module in configuration mode: adds the material Args[1] to the
// database Args[0] through the window and its dialog, saves, and says "saved".
TEST_HELPER(configurationAddsMaterial) {
  // The offscreen platform lets the helper process build its widgets without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Static storage keeps the argument strings and array valid for as long as the application
  // object uses them.
  static char name[] = "configuration";
  static char* argv[] = {name, nullptr};
  TApplication application;
  application.Initialize(1, argv);
  InstallDatabaseDialogs();
  TdmKestrevaud module(nullptr);
  // The global points at the local module only while it lives, and is cleared before the module is
  // destroyed.
  dmKestrevaud = &module;
  {
    TFicheConfig window(nullptr);
    window.SetCheminBase(Args.at(0));
    window.FormActivate();
    const std::string material = Args.at(1);
    // The handler must be registered before ButtonAjouterMatiereClick opens the dialog modally.
    // Registered afterwards, it would never run and the call would block.
    WhenShownModal<TFicheAddMatiere>(&window, [material](TFicheAddMatiere& dialog) {
      dialog.EditNom->SetText(material);
      dialog.btnValiderClick();
    });
    window.ButtonAjouterMatiereClick();
    window.ButtonSauvegarderClick();
  }
  dmKestrevaud = nullptr;
  ::testsupport::Signal("saved");
  return 0;
}

// The quote window activates first and keeps the database open. The material picker, opened only
// after the other process has saved, must still list the new row. It therefore reads the table
// when it opens, not from rows loaded at activation.
TEST_F(FicheConfigTest, AMaterialAddedByAnotherInstanceReachesAnOpenQuoteWindowsPicker) {
  FWindow.reset();
  const std::string input = FDir.File("entree.xml");
  // The input quote is minimal: no lines, no companies and a labour amount of zero.
  testsupport::WriteFile(input, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Wej><Lignes/>"
                                "<Entreprises/><MainOeuvre Montant=\"0\"/></Wej>");
  TFicheDevis quote(nullptr);
  quote.SetCheminBase(FPath);
  quote.SetCheminEntree(input);
  quote.SetCheminSortie(FDir.File("sortie.xml"));
  quote.FormActivate();  // the database stays open in this process

  testsupport::THelperProcess configuration("configurationAddsMaterial",
                                            {FPath, "Aluminium"});
  // "saved" arrives before exit, and the exit code 0 confirms the helper's save went through.
  EXPECT_EQ(configuration.ReadLine(), "saved");
  EXPECT_EQ(configuration.Wait(), 0);

  std::vector<std::string> listed;
  // The handler copies the listed names and closes the picker, which lets
  // ButtonAjouterMatiereClick return.
  WhenShownModal<TFicheSelectMatiere>(&quote, [&](TFicheSelectMatiere& picker) {
    listed = columnTexts(picker.ListView, 1);
    picker.ButtonFermerClick();
  });
  quote.ButtonAjouterMatiereClick();
  // "Aluminium" sorts first among the four names.
  EXPECT_EQ(listed, (std::vector<std::string>{"Aluminium", "Bois", "Carton", "verre"}));
}

}  // namespace
