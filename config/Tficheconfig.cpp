/*
 * Runs the configuration window's editing cycle over two list views, one for materials and one for
 * companies, whose rows carry the stored identifier as caption, or "-1" for rows not stored yet.
 * Dialogs feed new and changed cells into the lists, and FOriginaux remembers, for each changed
 * stored row, the cells it showed before its first change. Saving finds new rows by caption and
 * changed rows through FOriginaux, and checks every postal code. It stores new rows through
 * TMatiere and TEntreprise, and writes a changed row straight into its table only when the file
 * still matches the remembered cells. Each stored row is then redrawn from the file.
 */
#include "config/Tficheconfig.h"

#include <string>
#include <vector>

#include "config/Tficheaddentreprise.h"
#include "config/Tficheaddmatiere.h"
#include "engine/components/ZEVEngineError.h"
#include "engine/cursors/ZEVRowResult.h"
#include "reference/Datamodule.h"
#include "reference/Outils.h"
#include "reference/Tentreprise.h"
#include "reference/Tmatiere.h"
#include "shell/AnsiStrings.h"
#include "shell/ControlFactory.h"
#include "shell/EngineNames.h"
#include "shell/MessageBoxes.h"

TFicheConfig* FicheConfig = nullptr;

namespace {

// The caption of a row not stored yet.
const AnsiString kNouvelle = "-1";

constexpr const char* kQuitterSansSauvegarder =
    "Tout le travail effectu\xE9 ne sera pas sauvegard\xE9.\n\n Voulez-vous quitter ?";

// The new rows of a list, in display order.
std::vector<TListItem*> nouvellesLignes(TListView* List) {
  // New rows are told apart only by their "-1" caption; once a row is stored, its caption becomes
  // its identifier and it stops counting here.
  std::vector<TListItem*> rows;
  TListItems* items = List->Items();
  for (int i = 0; i < items->GetCount(); ++i)
    if (items->GetItem(i)->GetCaption() == kNouvelle) rows.push_back(items->GetItem(i));
  return rows;
}

bool chiffresSeulement(const AnsiString& Text) {
  // An empty text is not digits only, so an empty postal code goes through StrToInt instead of
  // being stored as typed.
  return !Text.empty() && Text.find_first_not_of("0123456789") == AnsiString::npos;
}

// A listed table: its columns in the order of the list's cells, and how a message names a row.
struct TTableListee {
  const char* Table;
  // Colonnes must follow the order of the row's cells: valeursStockees and enregistrerModification
  // pair them by index.
  std::vector<const char*> Colonnes;
  const char* Article;
};
const TTableListee kMatieres{"MATIERE", {"Nom"}, "La mati\xE8re"};
const TTableListee kEntreprises{"ENTREPRISE", {"Nom", "Rue1", "Rue2", "CP", "Ville", "Type"},
                                "L'entreprise"};

enum class TConflit { Aucun, Modifiee, Supprimee };

// The cells of a row (after its caption, the identifier): a material's name; a company's texts
// in the order of TEntreprise::Textes.
enum TCellule { ceNom, ceRue1, ceRue2, ceCodePostal, ceVille, ceType };

std::vector<AnsiString> cellules(TListItem* Ligne) {
  std::vector<AnsiString> textes;
  for (int i = 0; i < Ligne->SubItems()->GetCount(); ++i)
    textes.push_back(Ligne->SubItems()->Strings(i));
  return textes;
}

std::vector<AnsiString> valeursStockees(zev::TABSTable* Table, const TTableListee& Listee) {
  std::vector<AnsiString> valeurs;
  for (const char* colonne : Listee.Colonnes)
    valeurs.push_back(Table->FieldByName(colonne).AsString());
  return valeurs;
}

// The engine refuses a post when another process changed or deleted the row since the edit
// began.
TConflit posterOuConflit(zev::TABSTable* Table) {
  try {
    Table->Post();
    return TConflit::Aucun;
  } catch (const zev::EABSEngineError& erreur) {
    // Any engine error other than the two conflict codes is rethrown unchanged.
    if (erreur.ErrorCode() != zev::rrUpdateOfChangedRow &&
        erreur.ErrorCode() != zev::rrUpdateOfDeletedRow)
      throw;
    Table->Cancel();
    return erreur.ErrorCode() == zev::rrUpdateOfDeletedRow ? TConflit::Supprimee
                                                           : TConflit::Modifiee;
  }
}

AnsiString messageConflit(const TTableListee& Listee, const AnsiString& Nom, TConflit Conflit) {
  // The literals are split after each \xE9 because a hex escape takes every following hex digit,
  // so "\xE9e" would be read as one escape instead of that character followed by e.
  return AnsiString(Listee.Article) + " \xAB " + Nom + " \xBB a \xE9t\xE9 " +
         (Conflit == TConflit::Supprimee ? "supprim\xE9" "e" : "modifi\xE9" "e") +
         " par un autre poste. Vos modifications de cette ligne ne sont pas enregistr\xE9" "es.";
}

}  // namespace

TFicheConfig::TFicheConfig(TComponent* Owner) : TForm(Owner) {
  SetCaption("Configuration de la gestion des d\xE9" "chets");
  SetClientSize(994, 513);
  SetBorderIcons({biSystemMenu});
  SetPosition(poScreenCenter);
  SetFont("Tahoma", 8);

  GroupBoxMatiere = MakeControl<TGroupBox>(this, 16, 8, 217, 433);
  GroupBoxMatiere->SetCaption("Matiere(s)");
  ButtonAjouterMatiere = MakeBitBtn(GroupBoxMatiere, "&Nouvelle mati\xE8re", bgAdd, 51, 13);
  ListViewMatiere = MakeControl<TListView>(GroupBoxMatiere, 19, 66, 182, 353);
  AddColumn(ListViewMatiere, "Id", 1, taLeftJustify, 1, 0);
  AddColumn(ListViewMatiere, "Nom", 150);

  GroupBoxEntreprise = MakeControl<TGroupBox>(this, 239, 8, 738, 433);
  GroupBoxEntreprise->SetCaption("Entreprise(s)");
  ButtonAjouterEntreprise = MakeBitBtn(GroupBoxEntreprise, "Nouvelle &entreprise", bgAdd, 571, 13);
  ListViewEntreprise = MakeControl<TListView>(GroupBoxEntreprise, 11, 66, 710, 353);
  AddColumn(ListViewEntreprise, "Id_Entreprise", 1, taLeftJustify, 1, 1);
  AddColumn(ListViewEntreprise, "Nom", 150);
  AddColumn(ListViewEntreprise, "Rue 1", 120);
  AddColumn(ListViewEntreprise, "Rue 2", 120);
  AddColumn(ListViewEntreprise, "Code postal", 70);
  AddColumn(ListViewEntreprise, "Ville", 130);
  AddColumn(ListViewEntreprise, "Type", 90);

  ButtonSauvegarder = MakeBitBtn(this, "&Sauvegarder", bgSave, 671, 447);
  ButtonFermer = MakeBitBtn(this, "&Annuler", bgCancel, 827, 447);
  ButtonFermer->SetCancel(true);  // Escape: "Annuler", which asks first

  for (TListView* list : {ListViewMatiere, ListViewEntreprise}) {
    list->SetHideSelection(false);
    // Both lists sort by name through ListViewCompare; the key and double-click handlers receive
    // the list they came from, so one handler serves both.
    list->OnCompare = [this](TListItem* A, TListItem* B) { return ListViewCompare(A, B); };
    list->OnKeyDown = [this, list](WORD& Key, TShiftState) { ListViewKeyDown(list, Key); };
    list->OnDblClick = [this, list] { ListViewDblClick(list); };
    list->SetSortType(stText);
  }
  SetElasticControls({ListViewMatiere, ListViewEntreprise});
  ButtonAjouterMatiere->OnClick = [this] { ButtonAjouterMatiereClick(); };
  ButtonAjouterEntreprise->OnClick = [this] { ButtonAjouterEntrepriseClick(); };
  ButtonSauvegarder->OnClick = [this] { ButtonSauvegarderClick(); };
  ButtonFermer->OnClick = [this] { ButtonFermerClick(); };
  OnActivate = [this] { FormActivate(); };
  OnClose = [this](TCloseAction& Action) { FormClose(Action); };
}

// --- Activation, closing, sorting ----------------------------------------------------------------

// The toolkit may report activation again (coming back from another program): the lists are
// filled once.
void TFicheConfig::FormActivate() {
  if (FCharge) return;
  FCharge = true;
  // The database must be open before TTablePrivee reads the tables below; FormClose closes it
  // again.
  dmKestrevaud->OuvrirBase(FCheminBase);
  // Sorting is off while rows are added and turned back on at the end, so each list is sorted once
  // it is full.
  setSorting(false);
  TTablePrivee matieres("MATIERE");
  for (; !matieres->Eof(); matieres->Next()) {
    const TMatiere matiere(matieres.Get());
    TListItem* item = ListViewMatiere->Items()->Add();
    item->SetCaption(std::to_string(matiere.GetId()));
    item->SubItems()->Add(matiere.GetNom());
  }
  matieres.Liberer();
  TTablePrivee entreprises("ENTREPRISE");
  for (; !entreprises->Eof(); entreprises->Next()) {
    const TEntreprise e(entreprises.Get());
    TListItem* item = ListViewEntreprise->Items()->Add();
    item->SetCaption(std::to_string(e.GetId()));
    for (const AnsiString& text : e.Textes()) item->SubItems()->Add(text);
  }
  entreprises.Liberer();
  setSorting(true);
}

// Closing with rows not stored yet, other than through "Annuler" (which asked), asks first.
void TFicheConfig::FormClose(TCloseAction& Action) {
  // FAbandonConfirme is set only inside ButtonFermerClick, so the question is not asked twice
  // after Annuler.
  if (!FAbandonConfirme && ModificationsEnAttente() && !ConfirmerAbandon()) {
    // caNone keeps the window open, and the return skips FermerBase, so the database stays open
    // with it.
    Action = caNone;
    return;
  }
  dmKestrevaud->FermerBase();
}

bool TFicheConfig::ModificationsEnAttente() const {
  // A non-empty FOriginaux means at least one stored row was changed and not saved.
  return !FOriginaux.empty() || !nouvellesLignes(ListViewMatiere).empty() ||
         !nouvellesLignes(ListViewEntreprise).empty();
}

void TFicheConfig::setSorting(bool On) {
  for (TListView* list : {ListViewMatiere, ListViewEntreprise})
    list->SetSortType(On ? stText : stNone);
}

int TFicheConfig::ListViewCompare(TListItem* Item1, TListItem* Item2) {
  auto name = [](TListItem* Item) {
    // A row without cells compares as an empty name and so sorts before every named row.
    return Item->SubItems()->GetCount() > 0 ? Item->SubItems()->Strings(ceNom) : AnsiString();
  };
  return AnsiCompareText(name(Item1), name(Item2));
}

// --- New rows ------------------------------------------------------------------------------------

TListItem* TFicheConfig::ajouterNouvelleLigne(TListView* List,
                                             const std::vector<AnsiString>& Cells) {
  // Sorting is off while the caption and cells are set, then turned back on so the finished row
  // moves to its place by name.
  List->SetSortType(stNone);
  TListItem* item = List->Items()->Add();
  item->SetCaption(kNouvelle);
  for (const AnsiString& text : Cells) item->SubItems()->Add(text);
  item->SetFocused(true);
  item->MakeVisible(false);
  List->SetSortType(stText);
  return item;
}

void TFicheConfig::ButtonAjouterMatiereClick() {
  TScopedComponent<TFicheAddMatiere> dialog(this);
  dialog->ShowModal();
  // The material is taken out of the dialog before the scope ends and frees the dialog; a null
  // pointer means Valider was not used.
  const std::unique_ptr<TMatiere> matiere = std::move(dialog->MatiereCreee);
  if (matiere) ajouterNouvelleLigne(ListViewMatiere, {matiere->GetNom()});
}

void TFicheConfig::ButtonAjouterEntrepriseClick() {
  TScopedComponent<TFicheAddEntreprise> dialog(this);
  dialog->ShowModal();
  const std::unique_ptr<TEntreprise> e = std::move(dialog->EntrepriseCreee);
  if (e)
    ajouterNouvelleLigne(ListViewEntreprise, e->Textes());
}

// Delete takes a new row out of its list; stored rows stay. Enter opens the row to change it.
void TFicheConfig::ListViewKeyDown(TListView* List, WORD& Key) {
  // Enter works on new rows as well; remplacerCellules then changes their cells without marking
  // them changed.
  if (Key == VK_RETURN && List->Selected()) {
    // Setting Key to 0 consumes the key, so the list view does not act on it too.
    Key = 0;
    ModifierLigne(List, List->Selected());
    return;
  }
  if (Key != VK_DELETE) return;
  TListItem* selected = List->Selected();
  if (!selected || selected->GetCaption() != kNouvelle) return;
  Key = 0;
  selected->Delete();
}

// --- Changed rows --------------------------------------------------------------------------------

void TFicheConfig::ListViewDblClick(TListView* List) { ModifierLigne(List, List->Selected()); }

void TFicheConfig::ModifierLigne(TListView* List, TListItem* Ligne) {
  if (!Ligne) return;
  if (List == ListViewMatiere) {
    TScopedComponent<TFicheAddMatiere> dialog(this);
    dialog->ChargerPourModification(Ligne->SubItems()->Strings(ceNom));
    dialog->ShowModal();
    const std::unique_ptr<TMatiere> matiere = std::move(dialog->MatiereCreee);
    if (matiere) remplacerCellules(List, Ligne, {matiere->GetNom()});
    return;
  }
  TScopedComponent<TFicheAddEntreprise> dialog(this);
  dialog->ChargerPourModification(cellules(Ligne));
  dialog->ShowModal();
  const std::unique_ptr<TEntreprise> e = std::move(dialog->EntrepriseCreee);
  if (e) remplacerCellules(List, Ligne, e->Textes());
}

void TFicheConfig::remplacerCellules(TListView* List, TListItem* Ligne,
                                     const std::vector<AnsiString>& Cells) {
  // Only the first change of a stored row records its cells, so after two edits FOriginaux still
  // holds what the window listed, which the save compares with the file; new rows never enter
  // FOriginaux.
  if (Ligne->GetCaption() != kNouvelle && !LigneModifiee(Ligne))
    FOriginaux[Ligne] = cellules(Ligne);
  List->SetSortType(stNone);
  for (size_t i = 0; i < Cells.size(); ++i)
    Ligne->SubItems()->Put(static_cast<int>(i), Cells[i]);
  Ligne->SetFocused(true);
  List->SetSortType(stText);
  // MakeVisible comes after sorting is back on, so the view follows the row to its sorted place.
  Ligne->MakeVisible(false);
}

std::vector<TListItem*> TFicheConfig::lignesModifiees(TListView* List) const {
  std::vector<TListItem*> rows;
  TListItems* items = List->Items();
  for (int i = 0; i < items->GetCount(); ++i)
    if (LigneModifiee(items->GetItem(i))) rows.push_back(items->GetItem(i));
  return rows;
}

// The row's cells become what the file holds for its identifier (a row no longer there leaves
// the list): after a save the list shows every row as stored, so that a later change compares
// with what the file holds ("+1000" is stored as "1000").
void TFicheConfig::afficherCommeStockee(TListView* List, TListItem* Ligne) {
  const TTableListee& listee = List == ListViewMatiere ? kMatieres : kEntreprises;
  TTablePrivee table(listee.Table);
  // The caption must already be the stored identifier here, since StrToInt of it is the lookup
  // key.
  if (!dmKestrevaud->ChercherCle(table.Get(), 1, {StrToInt(Ligne->GetCaption())})) {
    Ligne->Delete();
    return;
  }
  const std::vector<AnsiString> maintenant = valeursStockees(table.Get(), listee);
  List->SetSortType(stNone);
  for (size_t i = 0; i < maintenant.size(); ++i)
    Ligne->SubItems()->Put(static_cast<int>(i), maintenant[i]);
  List->SetSortType(stText);
}

// The row is changed only when it still holds what the window listed; a row changed or deleted
// elsewhere is reported, and shown as the file holds it now (a deleted one leaves the list).
bool TFicheConfig::enregistrerModification(TListView* List, TListItem* Ligne,
                                           const std::vector<AnsiString>& Cellules) {
  const TTableListee& listee = List == ListViewMatiere ? kMatieres : kEntreprises;
  // A copy, not a reference: the entry is erased below, before avant[0] names the row in the
  // message.
  const std::vector<AnsiString> avant = FOriginaux.at(Ligne);
  const int32_t id = StrToInt(Ligne->GetCaption());
  TTablePrivee table(listee.Table);
  TConflit conflit = TConflit::Aucun;
  if (!dmKestrevaud->ChercherCle(table.Get(), 1, {id})) {
    conflit = TConflit::Supprimee;
  } else if (valeursStockees(table.Get(), listee) != avant) {
    conflit = TConflit::Modifiee;
  } else {
    table->Edit();
    for (size_t i = 0; i < listee.Colonnes.size(); ++i)
      table->FieldByName(listee.Colonnes[i]).SetAsString(Cellules[i]);
    conflit = posterOuConflit(table.Get());
  }
  // The mark goes on every outcome, so after a conflict the row no longer counts as changed and a
  // later edit starts from the file's values.
  FOriginaux.erase(Ligne);
  // The table is let go before afficherCommeStockee opens its own on the same table.
  table.Liberer();
  if (conflit != TConflit::Aucun)
    MessageBoxA(nullptr, messageConflit(listee, avant[0], conflit).c_str(), "Attention",
                MB_ICONWARNING);
  // This also runs after a success, so the row shows the stored form of what was typed.
  afficherCommeStockee(List, Ligne);
  return conflit == TConflit::Aucun;
}

// --- Saving and leaving --------------------------------------------------------------------------

AnsiString TFicheConfig::CodePostalAStocker(const AnsiString& Saisi) {
  if (chiffresSeulement(Saisi)) return Saisi;
  // Example: "-5" is not digits only, StrToInt gives -5, and "-5" is stored.
  return std::to_string(StrToInt(Saisi));
}

// The postal codes as stored, each row's checked before anything is stored.
std::vector<AnsiString> TFicheConfig::codesPostaux(const std::vector<TListItem*>& Lignes) {
  std::vector<AnsiString> codes;
  for (TListItem* row : Lignes) {
    try {
      codes.push_back(CodePostalAStocker(row->SubItems()->Strings(ceCodePostal)));
    } catch (const EConvertError&) {
      // The offending row is selected and scrolled into view before the error goes on, so the user
      // sees which code to correct.
      ListViewEntreprise->SetSelected(row);
      row->MakeVisible(false);
      throw;
    }
  }
  return codes;
}

void TFicheConfig::ButtonSauvegarderClick() {
  // Every list of rows is taken before anything is stored, because storing changes captions and
  // erases FOriginaux entries, which these lists are read from.
  const std::vector<TListItem*> matieres = nouvellesLignes(ListViewMatiere);
  const std::vector<TListItem*> entreprises = nouvellesLignes(ListViewEntreprise);
  const std::vector<TListItem*> matieresModifiees = lignesModifiees(ListViewMatiere);
  const std::vector<TListItem*> entreprisesModifiees = lignesModifiees(ListViewEntreprise);
  // Both code lists are built before the first store, so one bad code stops the save with nothing
  // written; codesPostaux[i] belongs to entreprises[i].
  const std::vector<AnsiString> codesPostaux = this->codesPostaux(entreprises);
  const std::vector<AnsiString> codesModifies = this->codesPostaux(entreprisesModifiees);
  for (TListItem* row : matieres) {
    TMatiere matiere(row->SubItems()->Strings(ceNom));
    matiere.Sauvegarder();
    // The caption is set before afficherCommeStockee, which finds the row by it; a row stored here
    // also stops counting as new if a later store fails.
    row->SetCaption(std::to_string(matiere.GetId()));
    afficherCommeStockee(ListViewMatiere, row);
  }
  for (size_t i = 0; i < entreprises.size(); ++i) {
    TStrings* cells = entreprises[i]->SubItems();
    TEntreprise entreprise;
    entreprise.SetNom(cells->Strings(ceNom));
    entreprise.SetRue1(cells->Strings(ceRue1));
    entreprise.SetRue2(cells->Strings(ceRue2));
    entreprise.SetCP(codesPostaux[i]);
    entreprise.SetVille(cells->Strings(ceVille));
    entreprise.SetType(cells->Strings(ceType));
    entreprise.Sauvegarder();
    entreprises[i]->SetCaption(std::to_string(entreprise.GetId()));
    afficherCommeStockee(ListViewEntreprise, entreprises[i]);
  }
  bool conflit = false;
  // A conflict on one row does not stop the others; conflit only decides whether the window
  // closes.
  for (TListItem* row : matieresModifiees)
    conflit |= !enregistrerModification(ListViewMatiere, row, cellules(row));
  for (size_t i = 0; i < entreprisesModifiees.size(); ++i) {
    std::vector<AnsiString> cells = cellules(entreprisesModifiees[i]);
    // The checked postal code replaces the typed one; codesModifies is indexed like
    // entreprisesModifiees.
    cells[ceCodePostal] = codesModifies[i];
    conflit |= !enregistrerModification(ListViewEntreprise, entreprisesModifiees[i], cells);
  }
  // After a conflict the window stays open on the rows as the file now holds them.
  if (!conflit) Close();
}

void TFicheConfig::ButtonFermerClick() {
  // With No, the window and every unsaved row stay as they were.
  if (!ConfirmerPerte(kQuitterSansSauvegarder, MB_ICONWARNING))
    return;
  // The flag lets FormClose skip its own question during this Close and is cleared afterwards, so
  // a later close through the box asks again.
  FAbandonConfirme = true;
  Close();
  FAbandonConfirme = false;
}
