// TFicheConfig: the main window of configuration mode. Start-up creates it through the
// application object (which owns it) and hands it the database path before the event loop
// runs. On its first activation it opens the reference database and lists every material and
// company, sorted by name. "Nouvelle matière" and "Nouvelle entreprise" add rows with the
// identifier "-1" through their dialogs; the Delete key takes such a new row out again (stored
// rows are never removed here). A double-click or Enter on a row opens its dialog captioned
// "Modifier la matière" / "Modifier l'entreprise" to change it; a stored row changed so is
// marked and keeps its identifier. "Sauvegarder" stores the new and the changed rows,
// materials first, in display order, and closes; "Annuler" asks, then closes without storing;
// the close box stores nothing, and asks "Abandonner les modifications ?" first when a new or
// changed row is not stored yet. Every question whose Yes loses work has No as its default
// button. Closing closes the database. Each button has an Alt key ("&Sauvegarder"...) and Escape
// is "Annuler".
//
// A changed row is stored only when the file still holds it as the window listed it. When
// another process changed or deleted it meanwhile, the window says so for that row ("La
// matière « … » a été modifiée par un autre poste. Vos modifications de cette ligne ne sont
// pas enregistrées.", the company's text likewise, "supprimée" for a deleted row), shows the
// row as the file now holds it (or takes a deleted one out), stores the other rows all the
// same and stays open.
//
// The saving is all-or-nothing for bad input: every new or changed company's postal code is checked
// before anything is stored. A postal code of digits is stored as typed (01000 stays 01000);
// another text is read as an integer and stored in its decimal form (+1000 becomes 1000), and
// one that is not an integer stops the saving with EConvertError, that row selected, nothing
// stored. A row stored takes its new identifier as caption, so that a saving interrupted by a
// database error stores each row once when it is tried again, and shows what the file holds
// ("1000"), so that a later change of it compares with the stored row.
//
// Ownership: the window owns its controls and, while they are open, its dialogs. Errors: the
// conversion error and database errors reach the caller (from a button, the application's
// exception display).
#pragma once

#include <map>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "shell/Button.h"
#include "shell/EngineNames.h"
#include "shell/Form.h"
#include "shell/GroupBox.h"
#include "shell/ListView.h"

class TFicheConfig : public TForm {
 public:
  explicit TFicheConfig(TComponent* Owner);

  // A file name, the system's bytes.
  void SetCheminBase(const TFileName& Chemin) { FCheminBase = Chemin; }
  const TFileName& GetCheminBase() const { return FCheminBase; }

  // The event handlers, in the window's names.
  void FormActivate();
  void FormClose(TCloseAction& Action);
  void ButtonAjouterMatiereClick();
  void ButtonAjouterEntrepriseClick();
  void ButtonSauvegarderClick();
  void ButtonFermerClick();
  int ListViewCompare(TListItem* Item1, TListItem* Item2);
  void ListViewKeyDown(TListView* List, WORD& Key);
  void ListViewDblClick(TListView* List);
  // Opens the row's dialog to change it (nothing when the row is null).
  void ModifierLigne(TListView* List, TListItem* Ligne);
  // Whether a stored row was changed here and is not stored yet.
  bool LigneModifiee(const TListItem* Ligne) const { return FOriginaux.count(Ligne) != 0; }
  // Whether a new or changed row is not stored yet.
  bool ModificationsEnAttente() const;

  // The postal code as it is stored; EConvertError when the text is not an integer.
  static AnsiString CodePostalAStocker(const AnsiString& Saisi);

  TGroupBox* GroupBoxMatiere;
  TButton* ButtonAjouterMatiere;
  TListView* ListViewMatiere;
  TGroupBox* GroupBoxEntreprise;
  TButton* ButtonAjouterEntreprise;
  TListView* ListViewEntreprise;
  TButton* ButtonSauvegarder;
  TButton* ButtonFermer;

 private:
  void setSorting(bool On);
  // Appends a new row and brings it into view; it then moves to its place by name.
  TListItem* ajouterNouvelleLigne(TListView* List, const std::vector<AnsiString>& Cells);
  // The new cells of a row changed through its dialog; a stored row is marked changed.
  void remplacerCellules(TListView* List, TListItem* Ligne, const std::vector<AnsiString>& Cells);
  std::vector<TListItem*> lignesModifiees(TListView* List) const;
  std::vector<AnsiString> codesPostaux(const std::vector<TListItem*>& Lignes);
  // Stores a changed row when the file still holds it as listed; false after a conflict, which
  // was shown and the row brought up to date.
  bool enregistrerModification(TListView* List, TListItem* Ligne,
                               const std::vector<AnsiString>& Cellules);
  // The row's cells as the file holds them now; a row the file no longer holds leaves the list.
  void afficherCommeStockee(TListView* List, TListItem* Ligne);

  TFileName FCheminBase;
  bool FCharge = false;
  bool FAbandonConfirme = false;  // "Annuler" was answered Yes: closing asks nothing more
  // The stored rows changed here and not stored yet, with their cells as listed.
  std::map<const TListItem*, std::vector<AnsiString>> FOriginaux;
};

// Set by start-up in configuration mode; a link, owned by the application object.
extern TFicheConfig* FicheConfig;
