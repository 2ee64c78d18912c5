/*
 * Loads and stores a company row through a private ENTREPRISE table from the data module, opened
 * and given back within each call.
 */
#include "reference/Tentreprise.h"

#include "reference/Datamodule.h"

TEntreprise::TEntreprise(int32_t Id) {
  zev::TABSTable* table = dmKestrevaud->OuvrirTable("ENTREPRISE");
  // A missing Id leaves every field at its default (Id -1, postal code "0") and shows no message.
  if (dmKestrevaud->ChercherCle(table, 1, {Id})) Charger(table);
  dmKestrevaud->LibererTable(table);
}

TEntreprise::TEntreprise(zev::TABSTable* Table) { Charger(Table); }

void TEntreprise::Charger(zev::TABSTable* Table) {
  FId = Table->FieldByName("Id").AsInteger();
  FNom = Table->FieldByName("Nom").AsString();
  FRue1 = Table->FieldByName("Rue1").AsString();
  FRue2 = Table->FieldByName("Rue2").AsString();
  FCP = Table->FieldByName("CP").AsString();
  FVille = Table->FieldByName("Ville").AsString();
  FType = Table->FieldByName("Type").AsString();
}

void TEntreprise::Sauvegarder() {
  zev::TABSTable* table = dmKestrevaud->OuvrirTable("ENTREPRISE");
  // The row is looked up even for Id -1; that key is not found, so a new row is inserted.
  if (dmKestrevaud->ChercherCle(table, 1, {FId}))
    table->Edit();
  else
    table->Insert();
  table->FieldByName("Nom").SetAsString(FNom);
  table->FieldByName("Rue1").SetAsString(FRue1);
  table->FieldByName("Rue2").SetAsString(FRue2);
  table->FieldByName("CP").SetAsString(FCP);
  table->FieldByName("Ville").SetAsString(FVille);
  table->FieldByName("Type").SetAsString(FType);
  table->Post();
  // The Id field is never written here; for a new record, the auto-increment value that Post
  // assigned is read back.
  if (FId <= 0) FId = table->FieldByName("Id").AsInteger();
  dmKestrevaud->LibererTable(table);
}
