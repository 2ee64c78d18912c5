// The configuration window's tests: a reference database with three materials ("verre",
// "Carton", "Bois") and two companies ("Sorval" in Lyon, "pamvert" in Annecy), the window shown
// and active on it, and helpers that add rows through the dialogs as the user would and read
// the stored rows back.
#pragma once

#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "config/Tficheaddentreprise.h"
#include "config/Tficheaddmatiere.h"
#include "config/Tficheconfig.h"
#include "tests/reference/WindowTestSupport.h"

namespace configtest {

using namespace windowtest;

struct TNewCompany {
  const char* Nom;
  const char* CP;
};

class FicheConfigTest : public TReferenceWindowTest {
 protected:
  void SetUp() override {
    createDatabase({"verre", "Carton", "Bois"}, {"Tonne"}, {{"Sorval", "Lyon"}, {"pamvert", "Annecy"}});
    FModule.FermerBase();  // the window opens it on activation
    FWindow = std::make_unique<TFicheConfig>(nullptr);
    FWindow->SetCheminBase(FPath);
    FWindow->Show();
    ASSERT_TRUE(WaitForActiveWindow(FWindow->Widget()));
  }
  void TearDown() override {
    FWindow.reset();
    TReferenceWindowTest::TearDown();
  }
  void addMaterial(const char* Name) {
    WhenShownModal<TFicheAddMatiere>(FWindow.get(), [Name](TFicheAddMatiere& dialog) {
      dialog.EditNom->SetText(Name);
      QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    });
    QTest::mouseClick(FWindow->ButtonAjouterMatiere->Widget(), Qt::LeftButton);
  }
  void addCompany(const TNewCompany& Company) {
    WhenShownModal<TFicheAddEntreprise>(FWindow.get(), [Company](TFicheAddEntreprise& dialog) {
      dialog.EditNom->SetText(Company.Nom);
      dialog.EditRue1->SetText("1 rue du Port");
      dialog.EditCodePostal->SetText(Company.CP);
      dialog.EditVille->SetText("Bourg");
      dialog.EditType->SetText("Collecteur");
      QTest::mouseClick(dialog.btnValider->Widget(), Qt::LeftButton);
    });
    QTest::mouseClick(FWindow->ButtonAjouterEntreprise->Widget(), Qt::LeftButton);
  }
  // The rows of a stored table as "Id Nom [CP]", reopened after the window closed it.
  std::vector<std::string> stored(const char* Table) {
    FModule.OuvrirBase(FPath);
    std::vector<std::string> rows;
    zev::TABSTable* table = FModule.OuvrirTable(Table);
    for (; !table->Eof(); table->Next()) {
      std::string row = table->FieldByName("Id").AsString() + " " +
                        table->FieldByName("Nom").AsString();
      if (std::string(Table) == "ENTREPRISE") row += " " + table->FieldByName("CP").AsString();
      rows.push_back(row);
    }
    FModule.LibererTable(table);
    FModule.FermerBase();
    return rows;
  }
  void click(TButton* Button) { QTest::mouseClick(Button->Widget(), Qt::LeftButton); }

  std::unique_ptr<TFicheConfig> FWindow;
};

}  // namespace configtest
