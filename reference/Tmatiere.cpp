/*
 * Loads and stores a material row through a private MATIERE table, opened and released within each
 * call.
 */
#include "reference/Tmatiere.h"

#include "reference/Datamodule.h"
#include "shell/EngineNames.h"
#include "shell/MessageBoxes.h"

TMatiere::TMatiere(int32_t Id) {
  zev::TABSTable* table = dmKestrevaud->OuvrirTable("MATIERE");
  if (dmKestrevaud->ChercherCle(table, 1, {Id}))
    Charger(table);
  else
    MessageBoxA(nullptr, "Impossible de trouver la mati\xE8re demand\xE9" "e !", "ERREUR", MB_ICONERROR);
  dmKestrevaud->LibererTable(table);
}

TMatiere::TMatiere(const AnsiString& Nom) : FNom(Nom) {}

TMatiere::TMatiere(zev::TABSTable* Table) { Charger(Table); }

void TMatiere::Charger(zev::TABSTable* Table) {
  FId = Table->FieldByName("Id").AsInteger();
  FNom = Table->FieldByName("Nom").AsString();
}

void TMatiere::Sauvegarder() {
  zev::TABSTable* table = dmKestrevaud->OuvrirTable("MATIERE");
  // An Id of 0 or below skips the look-up and inserts; a positive Id that is not found also
  // inserts.
  if (FId > 0 && dmKestrevaud->ChercherCle(table, 1, {FId}))
    table->Edit();
  else
    table->Insert();
  table->FieldByName("Nom").SetAsString(FNom);
  table->Post();
  // A record with a positive Id that was inserted keeps that Id, not the one Post assigned.
  if (FId <= 0) FId = table->FieldByName("Id").AsInteger();
  dmKestrevaud->LibererTable(table);
}
