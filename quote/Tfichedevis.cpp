/*
 * Runs the quote window. The constructor builds the controls and wires their events, and the first
 * activation opens the reference database and reads the input XML into the material list, the
 * company list and the labour field. The buttons change those lists through the pickers, and the
 * total is recomputed after each change. FModifie records any change since the load, and
 * FSortieEcrite records that an output was written, so that closing no longer asks. Both ways of
 * writing rebuild XMLSortie from nothing, one from the list cells and one from the input document,
 * and save it through sauvegarder, whose failure keeps the window open.
 */
#include "quote/Tfichedevis.h"

#include <string>

#include "quote/Tficheselectentreprise.h"
#include "quote/Tficheselectmatiere.h"
#include "reference/Datamodule.h"
#include "reference/Outils.h"
#include "reference/Tentreprise.h"
#include "reference/Tmatiere.h"
#include "reference/Tunite.h"
#include "shell/AnsiStrings.h"
#include "shell/ControlFactory.h"
#include "shell/EngineNames.h"
#include "shell/MessageBoxes.h"

TFicheDevis* FicheDevis = nullptr;

namespace {

// The window's texts (Windows-1252).
constexpr const char* kXmlIncorrect =
    "Le XML pass\xE9 en argument n'est pas correcte. R\xE9initialisation du contenu.";
// The literal is split after the \xE9 escape because a following "c" would otherwise be read as
// one more hex digit of it.
constexpr const char* kWriteError = "Erreur lors de l'\xE9" "criture du XML de sortie";
// Shown by "Valider" when either list has no entry.
constexpr const char* kMissingElements =
    "Veuillez renseigner au moins une mati\xE8re et une entreprise de collecte pour pouvoir "
    "sauvegarder.";
constexpr const char* kMissingCaption = "El\xE9ments manquants";
// Asked before "Supprimer tout" empties the material list; the company list has its own text just
// below.
constexpr const char* kDeleteAllMaterials =
    "Vous allez supprimer toutes les mati\xE8res de la liste ! \n\nVoulez-vous continuer ?";
constexpr const char* kDeleteAllCompanies =
    "Vous allez supprimer toutes les entreprises de la liste !\n\nVoulez-vous continuer ?";
// Asked by "Annuler" before it replaces the clerk's edits with the input document.
constexpr const char* kQuitWithoutSaving =
    "Voulez-vous quittez sans sauvegarder ?\n\nTous le travail sera perdu !";

// One column of a list. Hidden columns carry identifiers: they get a width of 1 and 1 for both
// trailing AddColumn arguments, while visible columns get 0 there.
struct TColumnSpec {
  const char* Caption;
  int Width;
  TAlignment Alignment;
  bool Hidden;
};

// Both lists are built at the same place inside their group box. Columns are added in order, so
// for materials the caption is IdMatiere and the following columns line up with TCelluleLigne.
TListView* list(TComponent* Owner, const std::initializer_list<TColumnSpec>& Columns) {
  TListView* result = MakeControl<TListView>(Owner, 14, 59, 806, 174);
  for (const TColumnSpec& spec : Columns)
    AddColumn(result, spec.Caption, spec.Width, spec.Alignment, spec.Hidden ? 1 : 0,
              spec.Hidden ? 1 : 0);
  return result;
}

// The labour field and the total field share this row, and both show floats with two decimals.
TJvValidateEdit* numericField(TComponent* Owner, int Left) {
  TJvValidateEdit* field = MakeControl<TJvValidateEdit>(Owner, Left, 508, 121, 21);
  field->SetDisplayFormat(dfFloat);
  field->SetDecimalPlaces(2);
  return field;
}

// A missing attribute throws EConvertError with its name; a present value is handed to StrToInt as
// it stands.
int32_t integerAttribute(TXMLNode& Node, const char* Name) {
  const std::optional<AnsiString> value = Node.Attributes(Name);
  if (!value) throw EConvertError(AnsiString("Attribute ") + Name + " is missing");
  return StrToInt(*value);
}

// This is the same as integerAttribute for decimals, with no sign check; the labour amount and
// ecrireDepuisEntree use it, so negatives pass here.
double decimalAttribute(TXMLNode& Node, const char* Name) {
  const std::optional<AnsiString> value = Node.Attributes(Name);
  if (!value) throw EConvertError(AnsiString("Attribute ") + Name + " is missing");
  return StrToFloatLocale(*value);
}

// A quantity or a unit price of the input: the window holds no negative number (its cells are
// read back without a sign), so one is refused as a malformed value.
double quantityAttribute(TXMLNode& Node, const char* Name) {
  const double value = decimalAttribute(Node, Name);
  // For example, 0 passes and -0.5 throws, with -0.5 in the message.
  if (value < 0)
    throw EConvertError(AnsiString("Attribute ") + Name + " is negative: " + FloatToStr(value));
  return value;
}

// The cells of a line entry (after its caption, the material identifier), as ajouterLigne
// writes them.
enum TCelluleLigne { clNomMatiere, clQuantite, clIdUnite, clNomUnite, clPrixUnitaire, clPrixTotal };

// The cell index is the enum value, because SubItems excludes the caption: clNomMatiere is 0 and
// clPrixTotal is 5. The entry must have all the cells ajouterLigne adds.
AnsiString cell(TListItem* Item, TCelluleLigne Cellule) { return Item->SubItems()->Strings(Cellule); }

}  // namespace

TFicheDevis::TFicheDevis(TComponent* Owner) : TForm(Owner) {
  // "Gestion des déchets - Version 1.0 du 24/11/2021 ", with its trailing blank.
  SetCaption("Gestion des d\xE9" "chets - Version 1.0 du 24/11/2021 ");
  SetClientSize(845, 562);
  SetBorderIcons({biSystemMenu});
  SetPosition(poScreenCenter);
  SetFont("Tahoma", 8);

  // The material group is on top and the company group below it, each 243 high; the strip near y
  // 505 holds labour, total, "Valider" and "Annuler".
  GroupBoxMatiere = MakeControl<TGroupBox>(this, 8, 8, 830, 243);
  // Every button and the labour field have a key of their own with Alt.
  ButtonAjouterMatiere = MakeBitBtn(GroupBoxMatiere, "&Ajouter", bgAdd, 15, 3);
  ButtonModifierMatiere = MakeBitBtn(GroupBoxMatiere, "&Modifier", bgModify, 171, 3);
  ButtonSupprimerMatiere = MakeBitBtn(GroupBoxMatiere, "&Supprimer", bgDelete, 514, 3);
  ButtonSupprimerAllMatiere = MakeBitBtn(GroupBoxMatiere, "Supprimer &tout", bgDeleteAll, 670, 3);
  ListViewMatiereSelected = list(GroupBoxMatiere, {{"IdMatiere", 1, taLeftJustify, true},
                                                   {"Matiere", 200, taLeftJustify, false},
                                                   {"Quantit\xE9", 150, taRightJustify, false},
                                                   {"IdUnite", 1, taLeftJustify, true},
                                                   {"Unit\xE9", 75, taLeftJustify, false},
                                                   {"Prix Unitaire \x80", 160, taRightJustify, false},
                                                   {"Prix Total \x80", 175, taRightJustify, false}});

  GroupBoxEntreprise = MakeControl<TGroupBox>(this, 8, 259, 830, 243);
  ButtonAjouterEntreprise = MakeBitBtn(GroupBoxEntreprise, "A&jouter", bgAdd, 14, 3);
  ButtonSupprimerEntreprise = MakeBitBtn(GroupBoxEntreprise, "Supp&rimer", bgDelete, 518, 3);
  ButtonSupprimerAllEntreprise =
      MakeBitBtn(GroupBoxEntreprise, "Supprimer to&ut", bgDeleteAll, 670, 3);
  ListViewEntrepriseSelected = list(GroupBoxEntreprise, {{"Id_Entreprise", 1, taLeftJustify, true},
                                                         {"Nom", 150, taLeftJustify, false},
                                                         {"Rue 1", 150, taLeftJustify, false},
                                                         {"Rue 2", 150, taLeftJustify, false},
                                                         {"Code postal", 70, taLeftJustify, false},
                                                         {"Ville", 150, taLeftJustify, false},
                                                         {"Type", 100, taLeftJustify, false}});

  StaticTextMo = MakeLabel(this, "Main d'&oeuvre :", 29, 512);
  JvValidateEditMainOeuvre = numericField(this, 113);
  StaticTextMo->SetFocusControl(JvValidateEditMainOeuvre);
  // The minimum keeps the labour amount at 0 or above, as the quantities and prices read from the
  // input are.
  JvValidateEditMainOeuvre->SetMinValue(0);
  JvValidateEditMainOeuvre->SetHasMinValue(true);
  LabelEuroMo = MakeLabel(this, "\x80", 242, 511);
  StaticTextTotal = MakeLabel(this, "Prix Total :", 286, 512);
  StaticTextTotal->SetFontBold(true);
  JvValidateEditTotal = numericField(this, 353);
  // The total is written only by CalculerTotal, so it is read-only, left out of the tab order and
  // drawn in the button face colour.
  JvValidateEditTotal->SetReadOnly(true);
  JvValidateEditTotal->SetTabStop(false);
  JvValidateEditTotal->SetFontBold(true);
  JvValidateEditTotal->SetColor(clBtnFace);
  LabelEuroTotal = MakeLabel(this, "\x80", 482, 511);
  LabelEuroTotal->SetFontBold(true);
  ButtonValider = MakeBitBtn(this, "&Valider", bgValidate, 527, 505);
  ButtonAnnuler = MakeBitBtn(this, "A&nnuler", bgCancel, 684, 505);
  ButtonAnnuler->SetCancel(true);  // Escape: "Annuler", which asks first

  // Both lists sort as text through ListViewCompare; setSorting turns this off while entries are
  // added.
  for (TListView* view : {ListViewMatiereSelected, ListViewEntrepriseSelected}) {
    view->OnCompare = [this](TListItem* A, TListItem* B) { return ListViewCompare(A, B); };
    view->SetSortType(stText);
  }
  ButtonAjouterMatiere->OnClick = [this] { ButtonAjouterMatiereClick(); };
  ButtonModifierMatiere->OnClick = [this] { ButtonModifierMatiereClick(); };
  ButtonSupprimerMatiere->OnClick = [this] { ButtonSupprimerMatiereClick(); };
  ButtonSupprimerAllMatiere->OnClick = [this] { ButtonSupprimerAllMatiereClick(); };
  ButtonAjouterEntreprise->OnClick = [this] { ButtonAjouterEntrepriseClick(); };
  ButtonSupprimerEntreprise->OnClick = [this] { ButtonSupprimerEntrepriseClick(); };
  ButtonSupprimerAllEntreprise->OnClick = [this] { ButtonSupprimerAllEntrepriseClick(); };
  // Any labour edit counts as a change and recomputes the total. ChargerEntree's own SetValue also
  // lands here, which is why it clears FModifie at its end.
  JvValidateEditMainOeuvre->OnChange = [this] {
    FModifie = true;
    JvValidateEditMainOeuvreChange();
  };
  ButtonValider->OnClick = [this] { ButtonValiderClick(); };
  ButtonAnnuler->OnClick = [this] { ButtonAnnulerClick(); };
  SetElasticControls({ListViewMatiereSelected, ListViewEntrepriseSelected});
  // Loading waits for activation because the paths are set only after construction.
  OnActivate = [this] { FormActivate(); };
  OnClose = [this](TCloseAction& Action) { FormClose(Action); };
}

// --- The two lists ------------------------------------------------------------------------------

// A line entry: the material identifier as caption; name, quantity, unit identifier, unit name,
// unit price and line total as cells. Quantity and unit price show every digit of their general
// text form (never scientific: the cell is what "Valider" writes back); the line total is the
// exact product of the two numbers shown, in cents.
void TFicheDevis::ajouterLigne(const TMatiere& Matiere, double Quantite, const TUnite& Unite,
                               double Cout) {
  TListItem* item = ListViewMatiereSelected->Items()->Add();
  item->SetCaption(std::to_string(Matiere.GetId()));
  TStrings* cells = item->SubItems();
  cells->Add(Matiere.GetNom());
  cells->Add(TexteNombre(Quantite));
  cells->Add(std::to_string(Unite.GetId()));
  cells->Add(Unite.GetNom());
  cells->Add(TexteNombre(Cout));
  // For example, a quantity of 2.5 and a unit price of 3.1 become decimals before the product,
  // giving 7.75 for TexteMontant to show.
  cells->Add(TexteMontant(TDecimal::FromDouble(Quantite) * TDecimal::FromDouble(Cout)));
}

// The caption holds the company identifier, and the cells follow Entreprise.Textes() in its order,
// which the six visible columns (Nom, Rue 1, Rue 2, Code postal, Ville, Type) expect.
void TFicheDevis::ajouterEntreprise(const TEntreprise& Entreprise) {
  TListItem* item = ListViewEntrepriseSelected->Items()->Add();
  item->SetCaption(std::to_string(Entreprise.GetId()));
  TStrings* cells = item->SubItems();
  for (const AnsiString& text : Entreprise.Textes()) cells->Add(text);
}

// --- Activation and closing ---------------------------------------------------------------------

// The toolkit may report activation again (coming back from another program): the quote is
// loaded once.
void TFicheDevis::FormActivate() {
  if (FCharge) return;
  // The flag is set before loading, so an input file that fails to load is not retried on a later
  // activation.
  FCharge = true;
  // The database is opened first because the material, unit and company objects built from
  // identifiers during the load need it.
  dmKestrevaud->OuvrirBase(FCheminBase);
  ChargerEntree();
}

// Closing without "Valider" or "Annuler" after a change asks first; the close box writes nothing.
void TFicheDevis::FormClose(TCloseAction& Action) {
  // Once "Valider" or "Annuler" has written the output, no question is asked; caNone keeps both
  // the window and the database open.
  if (FModifie && !FSortieEcrite && !ConfirmerAbandon()) {
    Action = caNone;
    return;
  }
  // Every close that goes ahead closes the database, whether an output was written or not.
  dmKestrevaud->FermerBase();
}

// Callers turn sorting off around additions and back on afterwards, so the list is sorted again
// once the new entries are in.
void TFicheDevis::setSorting(bool On) {
  for (TListView* view : {ListViewMatiereSelected, ListViewEntrepriseSelected})
    view->SetSortType(On ? stText : stNone);
}

int TFicheDevis::ListViewCompare(TListItem* Item1, TListItem* Item2) {
  // Both lists sort on their first cell: the material's name, the company's name.
  const AnsiString a = Item1->SubItems()->GetCount() > 0 ? cell(Item1, clNomMatiere) : AnsiString();
  const AnsiString b = Item2->SubItems()->GetCount() > 0 ? cell(Item2, clNomMatiere) : AnsiString();
  return AnsiCompareText(a, b);
}

void TFicheDevis::ChargerEntree() {
  // Each load starts from a fresh document owned by the window, freeing the earlier one.
  if (XMLEntree) FreeComponent(XMLEntree);
  XMLEntree = MakeOwnedComponent<TXMLDocument>(this);
  XMLEntree->SetActive(true);
  try {
    // A file that cannot be read leaves the lists untouched, and the exception goes on to the
    // caller.
    XMLEntree->LoadFromFile(FCheminEntree);
  } catch (...) {
    XMLEntree->SetActive(false);  // "Annuler" then finds no active document
    throw;
  }
  setSorting(false);
  // A malformed element stops the reading with kXmlIncorrect and keeps the entries already added;
  // sorting, the total and FModifie are still handled after.
  try {
    TXMLNode& wej = XMLEntree->ChildNodes()["Wej"];
    TXMLNodeList& lines = wej.ChildNodes()["Lignes"].ChildNodes();
    for (int i = 0; i < lines.Count(); ++i) {
      TXMLNode& line = lines.Nodes(i);
      // The reads go material, quantity, unit and then cost, which decides which error comes first
      // for a bad line.
      const TMatiere material(integerAttribute(line, "IdMatiere"));
      const double quantity = quantityAttribute(line, "Quantite");
      const TUnite unit(integerAttribute(line, "IdUnite"));
      ajouterLigne(material, quantity, unit, quantityAttribute(line, "Cout"));
    }
    TXMLNodeList& companies = wej.ChildNodes()["Entreprises"].ChildNodes();
    for (int i = 0; i < companies.Count(); ++i)
      ajouterEntreprise(TEntreprise(integerAttribute(companies.Nodes(i), "IdEntreprise")));
    // The labour amount is read last, so a bad line or company leaves the labour field as it was.
    JvValidateEditMainOeuvre->SetValue(decimalAttribute(wej.ChildNodes()["MainOeuvre"], "Montant"));
  } catch (const std::exception&) {
    MessageBoxA(nullptr, kXmlIncorrect, "Erreur", MB_ICONERROR);
  }
  setSorting(true);
  CalculerTotal();
  FModifie = false;  // the quote as received
}

// The exact sum of the line totals shown and of the labour amount shown.
void TFicheDevis::CalculerTotal() {
  // Labour is rounded to cents, and each line total is read back from its shown cell, so the sum
  // matches the screen. For example, labour 100 with lines of 7.75 and 12.50 gives 120.25.
  TDecimal total = JvValidateEditMainOeuvre->DecimalValue().Rounded(2);
  TListItems* items = ListViewMatiereSelected->Items();
  for (int i = 0; i < items->GetCount(); ++i)
    total = total + LireDecimal(cell(items->GetItem(i), clPrixTotal));
  JvValidateEditTotal->SetValue(total);
}

// --- The pickers ---------------------------------------------------------------------------------

void TFicheDevis::EditerLigne(const TLigne* Ligne) {
  // The picker is freed when this function returns; its choice is moved out first. Closing it
  // without a choice gives null, and nothing changes.
  TScopedComponent<TFicheSelectMatiere> picker(this, Ligne);
  picker->ShowModal();
  const std::unique_ptr<TLigne> choisie = picker->LigneChoisie();
  if (!choisie) return;
  // For a change, the selected entry is deleted and a new one added, so it moves to its sorted
  // place. This relies on the selection still being the entry Ligne was read from.
  if (Ligne) {
    if (TListItem* selected = ListViewMatiereSelected->Selected()) selected->Delete();
  }
  setSorting(false);
  ajouterLigne(choisie->GetMatiere(), choisie->GetQuantite(), choisie->GetUnite(),
               choisie->GetCout());
  setSorting(true);
  FModifie = true;
  CalculerTotal();
}

void TFicheDevis::ButtonModifierMatiereClick() {
  TListItem* item = ListViewMatiereSelected->Selected();
  if (!item) return;
  TLigne ligne;
  // The line is rebuilt from the hidden identifier cells and the shown numbers. LireNombre reads
  // back what TexteNombre wrote, which is why those cells keep every digit.
  ligne.SetMatiere(StrToInt(item->GetCaption()));
  ligne.SetQuantite(LireNombre(cell(item, clQuantite)));
  ligne.SetUnite(StrToInt(cell(item, clIdUnite)));
  ligne.SetCout(LireNombre(cell(item, clPrixUnitaire)));
  EditerLigne(&ligne);
}

void TFicheDevis::ButtonAjouterEntrepriseClick() {
  TScopedComponent<TFicheSelectEntreprise> picker(this, nullptr);
  picker->ShowModal();
  const std::unique_ptr<TEntreprise> company = std::move(picker->EntrepriseChoisie);
  if (!company) return;
  setSorting(false);
  // The chosen company is added even when it is already in the list; nothing here checks for
  // duplicates.
  ajouterEntreprise(*company);
  setSorting(true);
  FModifie = true;
}

// --- Buttons --------------------------------------------------------------------------------------

void TFicheDevis::ButtonSupprimerMatiereClick() {
  // With nothing selected, nothing happens and FModifie stays as it was.
  if (TListItem* item = ListViewMatiereSelected->Selected()) {
    item->Delete();
    FModifie = true;
    CalculerTotal();
  }
}

void TFicheDevis::ButtonSupprimerAllMatiereClick() {
  if (!ConfirmerPerte(kDeleteAllMaterials, MB_ICONWARNING))
    return;
  // Clearing an empty list still marks the quote as changed.
  ListViewMatiereSelected->Items()->Clear();
  FModifie = true;
  CalculerTotal();
}

void TFicheDevis::ButtonSupprimerEntrepriseClick() {
  if (TListItem* item = ListViewEntrepriseSelected->Selected()) {
    item->Delete();
    FModifie = true;
  }
}

void TFicheDevis::ButtonSupprimerAllEntrepriseClick() {
  if (!ConfirmerPerte(kDeleteAllCompanies, MB_ICONWARNING))
    return;
  ListViewEntrepriseSelected->Items()->Clear();
  FModifie = true;
}

void TFicheDevis::ButtonValiderClick() {
  // Both lists need at least one entry; the labour amount may be zero.
  if (ListViewMatiereSelected->Items()->GetCount() == 0 ||
      ListViewEntrepriseSelected->Items()->GetCount() == 0) {
    MessageBoxA(nullptr, kMissingElements, kMissingCaption, MB_OK);
    return;
  }
  // A failed write keeps the window open with the clerk's work: the output file is as it was.
  if (!ecrireDepuisFenetre()) return;
  // This is set before Close so that FormClose lets the window go without asking.
  FSortieEcrite = true;
  Close();
}

void TFicheDevis::ButtonAnnulerClick() {
  // The question is asked even when nothing changed since the load.
  if (!ConfirmerPerte(kQuitWithoutSaving, MB_ICONQUESTION))
    return;
  // A failed write shows its message and keeps the window open.
  if (!ecrireDepuisEntree()) return;
  FSortieEcrite = true;
  Close();
}

// --- Writing the output ---------------------------------------------------------------------------

bool TFicheDevis::sauvegarder() {
  // Only errors derived from std::exception are caught here; each becomes kWriteError and false.
  try {
    XMLSortie->SaveToFile(FCheminSortie);
    return true;
  } catch (const std::exception&) {
    MessageBoxA(nullptr, kWriteError, "Erreur", MB_OK);
    return false;
  }
}

namespace {

void addLine(TXMLNode& Lines, const TMatiere& Material, double Quantity, const TUnite& Unit,
             double Cost) {
  // Names come from the material and unit objects, not from the list cells.
  TXMLNode& line = Lines.AddChild("Ligne");
  line.SetAttribute("IdMatiere", Material.GetId());
  line.SetAttribute("NomMatiere", Material.GetNom());
  line.SetAttribute("Quantite", Quantity);
  line.SetAttribute("IdUnite", Unit.GetId());
  line.SetAttribute("NomUnite", Unit.GetNom());
  line.SetAttribute("Cout", Cost);
}

void addCompany(TXMLNode& Companies, const TEntreprise& Company) {
  TXMLNode& node = Companies.AddChild("Entreprise");
  node.SetAttribute("IdEntreprise", Company.GetId());
  node.SetAttribute("Nom", Company.GetNom());
  node.SetAttribute("Rue1", Company.GetRue1());
  node.SetAttribute("Rue2", Company.GetRue2());
  node.SetAttribute("CodePostal", Company.GetCP());
  node.SetAttribute("Ville", Company.GetVille());
  node.SetAttribute("Type", Company.GetType());
}

}  // namespace

bool TFicheDevis::ecrireDepuisFenetre() {
  if (XMLSortie) FreeComponent(XMLSortie);
  // The output is rebuilt entirely from the window: identifiers come from the hidden caption and
  // cells, and numbers come through LireNombre.
  XMLSortie = MakeOwnedComponent<TXMLDocument>(this);
  XMLSortie->SetActive(true);
  XMLSortie->SetEncoding("ISO-8859-1");
  TXMLNode& wej = XMLSortie->AddChild("Wej");
  TXMLNode& lines = wej.AddChild("Lignes");
  TXMLNode& companies = wej.AddChild("Entreprises");
  // The three children are created before any is filled, so the file always has the order Lignes,
  // Entreprises, MainOeuvre.
  TXMLNode& labour = wej.AddChild("MainOeuvre");
  TListItems* items = ListViewMatiereSelected->Items();
  for (int i = 0; i < items->GetCount(); ++i) {
    // One step at a time: the look-ups' order decides which "not found" message comes first.
    TListItem* item = items->GetItem(i);
    const TMatiere material(StrToInt(item->GetCaption()));
    const double quantity = LireNombre(cell(item, clQuantite));
    const TUnite unit(StrToInt(cell(item, clIdUnite)));
    addLine(lines, material, quantity, unit, LireNombre(cell(item, clPrixUnitaire)));
  }
  TListItems* rows = ListViewEntrepriseSelected->Items();
  for (int i = 0; i < rows->GetCount(); ++i)
    addCompany(companies, TEntreprise(StrToInt(rows->GetItem(i)->GetCaption())));
  labour.SetAttribute("Montant", JvValidateEditMainOeuvre->GetValue());
  return sauvegarder();
}

// Nothing is caught here: an input that cannot be read by these rules writes nothing.
bool TFicheDevis::ecrireDepuisEntree() {
  // Without an input document, "Annuler" ends in an exception to the caller instead of a write.
  if (!XMLEntree) throw EXMLDocError("Pas de document actif");
  TXMLNode& inputWej = XMLEntree->ChildNodes()["Wej"];
  TXMLNodeList& inputLines = inputWej.ChildNodes()["Lignes"].ChildNodes();
  TXMLNodeList& inputCompanies = inputWej.ChildNodes()["Entreprises"].ChildNodes();
  // All input nodes are found before XMLSortie is replaced.
  TXMLNode& inputLabour = inputWej.ChildNodes()["MainOeuvre"];
  if (XMLSortie) FreeComponent(XMLSortie);
  XMLSortie = MakeOwnedComponent<TXMLDocument>(this);
  XMLSortie->SetActive(true);
  TXMLNode& wej = XMLSortie->AddChild("Wej");
  TXMLNode& lines = wej.AddChild("Lignes");
  TXMLNode& companies = wej.AddChild("Entreprises");
  TXMLNode& labour = wej.AddChild("MainOeuvre");
  for (int i = 0; i < inputLines.Count(); ++i) {
    TXMLNode& line = inputLines.Nodes(i);
    const TMatiere material(integerAttribute(line, "IdMatiere"));
    // Unlike the load, negative quantities and costs are copied as they are.
    const double quantity = decimalAttribute(line, "Quantite");
    const TUnite unit(integerAttribute(line, "IdUnite"));
    addLine(lines, material, quantity, unit, decimalAttribute(line, "Cout"));
  }
  for (int i = 0; i < inputCompanies.Count(); ++i)
    addCompany(companies, TEntreprise(integerAttribute(inputCompanies.Nodes(i), "IdEntreprise")));
  // A missing Montant leaves MainOeuvre without an attribute instead of failing; its text is
  // copied unchanged.
  if (const std::optional<AnsiString> amount = inputLabour.Attributes("Montant"))
    labour.SetAttribute("Montant", *amount);
  return sauvegarder();
}
