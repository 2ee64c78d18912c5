// Changing stored rows in the configuration window: a double-click or Enter opens the row's
// dialog filled with it, "Sauvegarder" stores the changes under the same identifiers, a
// cancelled dialog changes nothing, and a row that another process changed or deleted since the
// window listed it is reported, shown as the file holds it, while the other rows are stored.
#include <QTreeWidget>

#include "reference/Datamodule.h"
#include "reference/Tentreprise.h"
#include "reference/Tmatiere.h"
#include "shell/Application.h"
#include "tests/config/ConfigWindowTestSupport.h"

using namespace zev;

namespace {

using namespace windowtest;
using configtest::FicheConfigTest;

QTreeWidget* treeOf(TListView* List) { return qobject_cast<QTreeWidget*>(List->Widget()); }

// Double-clicks the row whose name (cell 0) is Name, as the mouse would.
void doubleClickRow(TListView* List, const char* Name) {
  // Searches column 1, which holds the names; column 0 is the identifier that rowOf matches.
  // Exactly one match is required, so a name found twice fails the test.
  QTreeWidget* tree = treeOf(List);
  const QList<QTreeWidgetItem*> found =
      tree->findItems(QString::fromLatin1(Name), Qt::MatchExactly, 1);
  ASSERT_EQ(found.size(), 1) << Name;
  const QPoint at = tree->visualItemRect(found.front()).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// The cells of the row whose caption is Id, or nothing.
std::vector<std::string> rowOf(TListView* List, const std::string& Id) {
  // The cells after the caption, for the first row whose caption equals Id. The result is empty
  // both when no row has that caption and when the row has no cells.
  TListItems* items = List->Items();
  for (int i = 0; i < items->GetCount(); ++i) {
    if (items->GetItem(i)->GetCaption() != Id) continue;
    std::vector<std::string> cells;
    for (int c = 0; c < items->GetItem(i)->SubItems()->GetCount(); ++c)
      cells.push_back(items->GetItem(i)->SubItems()->Strings(c));
    return cells;
  }
  return {};
}

// Each helper arms WhenShownModal before the double-click that opens the modal dialog. The handler
// must be in place before the dialog blocks, so this order must be kept.
class FicheConfigModificationTest : public FicheConfigTest {
 protected:
  void renameMaterial(const char* Name, const char* NewName) {
    WhenShownModal<TFicheAddMatiere>(FWindow.get(), [=](TFicheAddMatiere& dialog) {
      EXPECT_EQ(dialog.GetCaption(), "Modifier la mati\xE8re");
      EXPECT_EQ(dialog.EditNom->GetText(), Name);
      dialog.EditNom->SetText(NewName);
      QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    });
    doubleClickRow(FWindow->ListViewMatiere, Name);
  }
  // The reference companies are stored with the postal code 74000. The street and type are typed
  // in here because the dialog refuses them empty.
  void moveCompany(const char* Name, const char* Town) {
    WhenShownModal<TFicheAddEntreprise>(FWindow.get(), [=](TFicheAddEntreprise& dialog) {
      EXPECT_EQ(dialog.GetCaption(), "Modifier l'entreprise");
      EXPECT_EQ(dialog.EditNom->GetText(), Name);
      EXPECT_EQ(dialog.EditCodePostal->GetText(), "74000");
      // The test's companies have no street and no type: the dialog's checks want them.
      dialog.EditRue1->SetText("1 quai Est");
      dialog.EditType->SetText("Collecteur");
      dialog.EditVille->SetText(Town);
      QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    });
    doubleClickRow(FWindow->ListViewEntreprise, Name);
  }
  // Replacing FWindow destroys the old window; the new one lists the rows that the file now holds.
  void reopen() {
    FWindow = std::make_unique<TFicheConfig>(nullptr);
    FWindow->SetCheminBase(FPath);
    FWindow->Show();
    ASSERT_TRUE(WaitForActiveWindow(FWindow->Widget()));
  }
};

// The list shows the names sorted, while the stored rows keep the identifiers 1 to 3 in the order
// createDatabase added them. The renamed Carton therefore stays "2".
TEST_F(FicheConfigModificationTest, ChangedRowsAreStoredUnderTheirIdentifiers) {
  renameMaterial("Carton", "Carton ondul\xE9");
  moveCompany("Sorval", "Villeurbanne");
  EXPECT_TRUE(FWindow->LigneModifiee(FWindow->ListViewMatiere->Selected()));
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 1),
            (std::vector<std::string>{"Bois", "Carton ondul\xE9", "verre"}));
  // Saving without any conflict closes the window.
  click(FWindow->ButtonSauvegarder);
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_EQ(stored("MATIERE"),
            (std::vector<std::string>{"1 verre", "2 Carton ondul\xE9", "3 Bois"}));
  reopen();
  EXPECT_EQ(rowOf(FWindow->ListViewMatiere, "2"), (std::vector<std::string>{"Carton ondul\xE9"}));
  EXPECT_EQ(rowOf(FWindow->ListViewEntreprise, "1"),
            (std::vector<std::string>{"Sorval", "1 quai Est", "", "74000", "Villeurbanne",
                                      "Collecteur"}));
  EXPECT_TRUE(FUnanswered.Calls().empty());
}

TEST_F(FicheConfigModificationTest, EnterOpensTheRowAndACancelledDialogChangesNothing) {
  // Item 0 is Bois, because the list shows the names in order.
  FWindow->ListViewMatiere->SetSelected(FWindow->ListViewMatiere->Items()->GetItem(0));  // Bois
  WhenShownModal<TFicheAddMatiere>(FWindow.get(), [](TFicheAddMatiere& dialog) {
    EXPECT_EQ(dialog.EditNom->GetText(), "Bois");
    dialog.EditNom->SetText("Planches");
    QTest::mouseClick(dialog.btnAnnuler->Widget(), Qt::LeftButton);
  });
  QTest::keyClick(treeOf(FWindow->ListViewMatiere), Qt::Key_Return);
  EXPECT_EQ(columnTexts(FWindow->ListViewMatiere, 1),
            (std::vector<std::string>{"Bois", "Carton", "verre"}));
  // A cancelled dialog leaves the row unmarked, so saving writes the three original names back.
  EXPECT_FALSE(FWindow->LigneModifiee(FWindow->ListViewMatiere->Items()->GetItem(0)));
  click(FWindow->ButtonSauvegarder);
  EXPECT_EQ(stored("MATIERE"), (std::vector<std::string>{"1 verre", "2 Carton", "3 Bois"}));
}

// Another instance of the module changes the material Carton and deletes the company pamvert
// in the database Args[0], then says "changed".
TEST_HELPER(configurationChangesRows) {
  // Runs in its own process. It points the global dmKestrevaud at its module while the database is
  // open and clears it before the module goes. The key {2} finds Carton in MATIERE and pamvert in
  // ENTREPRISE.
  TdmKestrevaud module(nullptr);
  dmKestrevaud = &module;
  module.OuvrirBase(Args.at(0));
  TABSTable* materials = module.OuvrirTable("MATIERE");
  if (module.ChercherCle(materials, 1, {2})) {
    materials->Edit();
    materials->FieldByName("Nom").SetAsString("Carton brun");
    materials->Post();
  }
  module.LibererTable(materials);
  TABSTable* companies = module.OuvrirTable("ENTREPRISE");
  if (module.ChercherCle(companies, 1, {2})) companies->Delete();
  module.LibererTable(companies);
  module.FermerBase();
  dmKestrevaud = nullptr;
  ::testsupport::Signal("changed");
  return 0;
}

// The other process changes Carton and deletes pamvert, both of which were edited here. Saving
// reports the material first and then the company. The two rows edited only here, Bois and Sorval,
// are still stored.
TEST_F(FicheConfigModificationTest, RowsChangedElsewhereAreReportedAndTheOthersStored) {
  renameMaterial("Carton", "Carton ondul\xE9");
  renameMaterial("Bois", "Bois trait\xE9");
  moveCompany("pamvert", "Thonon");
  moveCompany("Sorval", "Bron");
  testsupport::THelperProcess other("configurationChangesRows", {FPath});
  // Waits for the signal, so the changes made elsewhere are in the file before Sauvegarder.
  ASSERT_EQ(other.ReadLine(), "changed");
  EXPECT_EQ(other.Wait(), 0);

  TBoxes boxes;
  click(FWindow->ButtonSauvegarder);
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].Text,
            "La mati\xE8re \xAB Carton \xBB a \xE9t\xE9 modifi\xE9" "e par un autre poste. Vos "
            "modifications de cette ligne ne sont pas enregistr\xE9" "es.");
  EXPECT_EQ(boxes.Calls()[1].Text,
            "L'entreprise \xAB pamvert \xBB a \xE9t\xE9 supprim\xE9" "e par un autre poste. Vos "
            "modifications de cette ligne ne sont pas enregistr\xE9" "es.");
  EXPECT_EQ(boxes.Calls()[0].Caption, "Attention");
  EXPECT_EQ(boxes.Calls()[0].Flags, MB_ICONWARNING);
  EXPECT_TRUE(FWindow->GetVisible()) << "the window stays on the rows as they are now";
  EXPECT_EQ(rowOf(FWindow->ListViewMatiere, "2"), (std::vector<std::string>{"Carton brun"}));
  EXPECT_TRUE(rowOf(FWindow->ListViewEntreprise, "2").empty()) << "the deleted row left";
  EXPECT_EQ(FWindow->ListViewEntreprise->Items()->GetCount(), 1);
  // The file keeps the other process's name for Carton and the new name for Bois. stored lists
  // ENTREPRISE as Id, Nom and CP, so Sorval's new town does not show there.
  FWindow->Close();
  EXPECT_EQ(stored("MATIERE"),
            (std::vector<std::string>{"1 verre", "2 Carton brun", "3 Bois trait\xE9"}));
  EXPECT_EQ(stored("ENTREPRISE"), (std::vector<std::string>{"1 Sorval 74000"}));
}

// After a saving that stayed open on a conflict, every stored row shows what the file holds: a
// new company typed with "+1000" shows "1000", and changing it again is no conflict.
TEST_F(FicheConfigModificationTest, AfterASavingTheRowsShowWhatTheFileHolds) {
  // The new company gets Id 3 because ids 1 and 2 were taken when it was added. Its postal code
  // typed as "+1000" is held in the file as "1000".
  addCompany({"Ain Tri", "+1000"});
  renameMaterial("Carton", "Carton ondul\xE9");
  testsupport::THelperProcess other("configurationChangesRows", {FPath});
  ASSERT_EQ(other.ReadLine(), "changed");
  EXPECT_EQ(other.Wait(), 0);
  {
    TBoxes boxes;
    click(FWindow->ButtonSauvegarder);
    // Only the material is reported: the deleted company pamvert was not edited in this test.
    ASSERT_EQ(boxes.Calls().size(), 1u) << "the material changed elsewhere";
  }
  ASSERT_TRUE(FWindow->GetVisible());
  EXPECT_EQ(rowOf(FWindow->ListViewEntreprise, "3"),
            (std::vector<std::string>{"Ain Tri", "1 rue du Port", "", "1000", "Bourg", "Collecteur"}));

  // The dialog opens on the stored "1000" and not the typed text. Because the row matches the
  // file, changing it again raises no conflict.
  WhenShownModal<TFicheAddEntreprise>(FWindow.get(), [](TFicheAddEntreprise& dialog) {
    EXPECT_EQ(dialog.EditCodePostal->GetText(), "1000");
    dialog.EditVille->SetText("Oyonnax");
    QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
  });
  doubleClickRow(FWindow->ListViewEntreprise, "Ain Tri");
  TBoxes boxes;
  click(FWindow->ButtonSauvegarder);
  // The streamed text is built only when the check fails, so Calls()[0] is read only when there is
  // a box.
  EXPECT_TRUE(boxes.Calls().empty()) << boxes.Calls()[0].Text;
  EXPECT_FALSE(FWindow->GetVisible());
  EXPECT_EQ(stored("ENTREPRISE"), (std::vector<std::string>{"1 Sorval 74000", "3 Ain Tri 1000"}));
}

}  // namespace
