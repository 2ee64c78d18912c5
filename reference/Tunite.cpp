/*
 * Finds a unit by Id, or by name through a scan, in a private UNITE table; units are only read,
 * never stored.
 */
#include "reference/Tunite.h"

#include "reference/Datamodule.h"
#include "shell/EngineNames.h"
#include "shell/MessageBoxes.h"

namespace {

// Lower case of the ASCII letters only: accented capitals stay as they are.
AnsiString asciiLower(AnsiString Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

}  // namespace

TUnite::TUnite(int32_t Id) {
  zev::TABSTable* table = dmKestrevaud->OuvrirTable("UNITE");
  if (dmKestrevaud->ChercherCle(table, 1, {Id}))
    Charger(table);
  else
    MessageBoxA(nullptr, "Impossible de trouver l'unit\xE9 demand\xE9" "e !", "ERREUR", MB_ICONERROR);
  dmKestrevaud->LibererTable(table);
}

TUnite::TUnite(const AnsiString& Nom) {
  zev::TABSTable* table = dmKestrevaud->OuvrirTable("UNITE");
  const AnsiString wanted = asciiLower(Nom);
  bool found = false;
  // The scan is linear from the first row in primary-key order and stops at the first match, so
  // among duplicate names the lowest Id wins.
  while (!table->Eof() && !found) {
    if (asciiLower(table->FieldByName("Nom").AsString()) == wanted) {
      Charger(table);
      found = true;
    } else {
      table->Next();
    }
  }
  // The table is given back before any message box, so it is not held while the message waits.
  dmKestrevaud->LibererTable(table);
  if (found) return;
  MessageBoxA(nullptr, ("Impossible de trouver l'unit\xE9 " + Nom).c_str(), "ERREUR", MB_ICONERROR);
  // When the name is not found, the record keeps Id -1 and the name as given.
  FId = -1;
  FNom = Nom;
}

TUnite::TUnite(zev::TABSTable* Table) { Charger(Table); }

void TUnite::Charger(zev::TABSTable* Table) {
  FId = Table->FieldByName("Id").AsInteger();
  FNom = Table->FieldByName("Nom").AsString();
}
