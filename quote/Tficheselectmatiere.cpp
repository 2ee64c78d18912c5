/*
 * Builds the material picker on the common picker: a list of materials keyed by identifier, plus
 * quantity, unit and price entries that the constructor creates, puts in Tab order and wires.
 * Filling reads the MATIERE table and then rebuilds the unit list from UNITE, and selection keeps
 * MatiereChoisie in step. The three price fields react to each other through the counter
 * FReactionsCoupees, raised by a TReaction while one handler sets the other fields, so the
 * handlers of the fields it sets stand aside. ValiderSelection checks the entries before the
 * common close, and LigneChoisie reads them afterwards.
 */
#include "quote/Tficheselectmatiere.h"

#include <string>

#include "reference/Datamodule.h"
#include "reference/Outils.h"
#include "reference/Tunite.h"
#include "shell/ControlFactory.h"
#include "shell/EngineNames.h"
#include "shell/MessageBoxes.h"

namespace {

// The checks of "Sélectionner" (Windows-1252).
constexpr const char* kPasDeMatiere = "Vous devez s\xE9lectionner une mati\xE8re.";
constexpr const char* kPasDeQuantite = "Vous devez renseigner une quantit\xE9 sup\xE9rieure \xE0 0.";
constexpr const char* kPasDUnite = "Vous devez s\xE9lectionner une unit\xE9.";
constexpr const char* kPasDePrix =
    "Vous devez renseigner un prix unitaire sup\xE9rieur \xE0 0.";
constexpr const char* kQuantiteTropLongue =
    "La quantit\xE9 ne peut pas avoir plus de 15 chiffres significatifs.";
constexpr const char* kPrixTropLong =
    "Le prix unitaire ne peut pas avoir plus de 15 chiffres significatifs.";

// The exchange file writes a number with at most 15 significant digits.
constexpr int kChiffresSignificatifs = 15;

// Every numeric entry, the quantity included, shows two decimal places with thousands separators;
// 21 is the height.
TJvValidateEdit* priceField(TComponent* Owner, int Left, int Top, int Width) {
  TJvValidateEdit* field = MakeControl<TJvValidateEdit>(Owner, Left, Top, Width, 21);
  field->SetDisplayFormat(dfFloat);
  field->SetDecimalPlaces(2);
  field->SetThousandsSeparator(true);
  return field;
}

constexpr char kEnter = 13;

// Returns false so that each check can read as condition || warn(...), and the chain stops after
// the first message.
bool warn(const char* Text) {
  MessageBoxA(nullptr, Text, "Attention", MB_ICONWARNING);
  return false;
}

// Counts a reaction in progress for as long as it lives.
class TReaction {
 public:
  // The count rises here and falls in the destructor, so it drops back even when a SetValue
  // throws.
  explicit TReaction(int& Count) : FCount(Count) { ++FCount; }
  ~TReaction() { --FCount; }
  TReaction(const TReaction&) = delete;
  TReaction& operator=(const TReaction&) = delete;

 private:
  int& FCount;
};

}  // namespace

TFicheSelectMatiere::TFicheSelectMatiere(TComponent* Owner, const TLigne* Ligne)
    : TFicheRecupMere(Owner) {
  SetCaption("Liste des mati\xE8res disponibles");
  ColonneTri = 1;
  ColonneRecherche = 1;
  ColonneCle = 0;
  SetPosition(poOwnerFormCenter);
  SetClientSize(396, 555);
  ButtonSelectionner->SetTop(500);
  ButtonFermer->SetTop(500);
  ListView->OnDblClick = nullptr;  // a double click only selects
  AjouterColonne("Id", 1, true);
  AjouterColonne("Nom", 260, true);

  LabelQuantite = MakeLabel(this, "&Quantit\xE9 :", 8, 450);
  JvValidateEditQuantite = priceField(this, 67, 445, 57);
  LabelUnite = MakeLabel(this, "&Unit\xE9 :", 8, 473);
  ComboBoxUnite = MakeControl<TComboBox>(this, 67, 472, 97, 21);
  LabelPrixUnitaire = MakeLabel(this, "&Prix unitaire :", 235, 449);
  JvValidateEditPrixUnitaire = priceField(this, 309, 445, 68);
  JvValidateEditPrixUnitaire->SetValue(0);
  LabelPrixTotal = MakeLabel(this, "Prix &total :", 211, 476);
  LabelPrixTotal->SetFontBold(true);
  JvValidateEditPrixTotal = priceField(this, 271, 472, 106);
  JvValidateEditPrixTotal->SetFontBold(true);
  LabelQuantite->SetFocusControl(JvValidateEditQuantite);
  LabelUnite->SetFocusControl(ComboBoxUnite);
  LabelPrixUnitaire->SetFocusControl(JvValidateEditPrixUnitaire);
  LabelPrixTotal->SetFocusControl(JvValidateEditPrixTotal);
  // Search field, list, quantity, unit, unit price, total price, "Fermer", "Sélectionner";
  // Enter in an entry is "Sélectionner".
  int order = ListView->GetTabOrder();
  for (TWinControl* entry : {static_cast<TWinControl*>(JvValidateEditQuantite),
                             static_cast<TWinControl*>(ComboBoxUnite),
                             static_cast<TWinControl*>(JvValidateEditPrixUnitaire),
                             static_cast<TWinControl*>(JvValidateEditPrixTotal)}) {
    entry->SetTabOrder(++order);
    entry->OnKeyPress = [this](char& Key) {
      if (Key != kEnter) return;
      // Zeroing the key stops the entry from handling the Enter as well.
      Key = 0;
      ValiderSelection();
    };
  }
  ButtonFermer->SetTabOrder(ButtonSelectionner->GetTabOrder());

  // Wired after the entries exist and before the preset values below, so the line's quantity and
  // unit price produce its total.
  JvValidateEditQuantite->OnChange = [this] { JvValidateEditQuantiteChange(); };
  JvValidateEditPrixUnitaire->OnChange = [this] { JvValidateEditPrixUnitaireChange(); };
  JvValidateEditPrixTotal->OnChange = [this] { JvValidateEditPrixTotalChange(); };

  if (!Ligne) {
    RemplirListe(AnsiString());
    return;
  }
  // The material's identifier is the key that selects its row; RemplirListe also fills the unit
  // list, so the unit can be looked up by name only after it.
  RemplirListe(std::to_string(Ligne->GetMatiere().GetId()));
  JvValidateEditQuantite->SetValue(Ligne->GetQuantite());
  JvValidateEditPrixUnitaire->SetValue(Ligne->GetCout());
  // IndexOf gives -1 when the line's unit name is no longer listed, which leaves no unit chosen.
  ComboBoxUnite->SetItemIndex(ComboBoxUnite->Items()->IndexOf(Ligne->GetUnite().GetNom()));
}

int TFicheSelectMatiere::ComparerItems(TListItem* Item1, TListItem* Item2) {
  return TFicheRecupMere::ComparerItems(Item1, Item2);
}

// --- Filling and selection -----------------------------------------------------------------------

void TFicheSelectMatiere::RemplirListe(const AnsiString& Cle) {
  // Cleared first, so no material from the previous rows outlives a refill; the row that matches
  // Cle sets it again through ItemSelectionne.
  MatiereChoisie.reset();
  TTablePrivee table("MATIERE");
  for (; !table->Eof(); table->Next()) {
    const TMatiere matiere(table.Get());
    const AnsiString id = std::to_string(matiere.GetId());
    TListItem* item = ListView->Items()->Add();
    item->SetCaption(id);
    item->SubItems()->Add(matiere.GetNom());
    if (id == Cle) item->SetSelected(true);
  }
  table.Liberer();
  // Runs on each filling, so F5 reads the units again too.
  remplirUnites();
  FinRemplissage();
}

// The unit list is filled anew on each filling; the chosen unit stays chosen when its name is
// still there.
void TFicheSelectMatiere::remplirUnites() {
  // Read before Clear empties the list, then looked up again by name.
  const AnsiString choisie = ComboBoxUnite->GetText();
  TStrings* unites = ComboBoxUnite->Items();
  unites->Clear();
  TTablePrivee table("UNITE");
  for (; !table->Eof(); table->Next()) unites->Add(TUnite(table.Get()).GetNom());
  table.Liberer();
  if (!choisie.empty()) ComboBoxUnite->SetItemIndex(unites->IndexOf(choisie));
}

void TFicheSelectMatiere::ItemSelectionne(TListItem* Item, bool Selected) {
  MatiereChoisie.reset();
  if (Selected) MatiereChoisie = std::make_unique<TMatiere>(StrToInt(Item->GetCaption()));
}

// --- The price fields ----------------------------------------------------------------------------

// The computed field gets the exact result of the two shown, rounded to the cent.
void TFicheSelectMatiere::calculerTotal() {
  // While this lives, the total's OnChange returns at once, so the product is not divided back
  // into the unit price.
  TReaction reaction(FReactionsCoupees);
  JvValidateEditPrixTotal->SetValue(JvValidateEditQuantite->DecimalValue() *
                                    JvValidateEditPrixUnitaire->DecimalValue());
}

void TFicheSelectMatiere::JvValidateEditQuantiteChange() {
  // Skipped while a reaction sets this field, for example the quantity 1 that a typed total
  // forces.
  if (FReactionsCoupees == 0) calculerTotal();
}

void TFicheSelectMatiere::JvValidateEditPrixUnitaireChange() {
  if (FReactionsCoupees == 0) calculerTotal();
}

void TFicheSelectMatiere::JvValidateEditPrixTotalChange() {
  if (FReactionsCoupees != 0) return;
  TReaction reaction(FReactionsCoupees);
  const TDecimal total = JvValidateEditPrixTotal->DecimalValue();
  const TDecimal quantite = JvValidateEditQuantite->DecimalValue();
  // Example: a total of 10 with a quantity of 3 sets the unit price to 10 / 3 at the field's two
  // decimal places, 3.33, while the typed total stays 10.
  if (!quantite.IsZero()) {
    JvValidateEditPrixUnitaire->SetValue(
        total.DividedBy(quantite, JvValidateEditPrixUnitaire->GetDecimalPlaces()));
  } else {
    // With no quantity there is nothing to divide by: a total of 25 becomes quantity 1 and unit
    // price 25, and neither SetValue reaches calculerTotal because the count is held.
    JvValidateEditQuantite->SetValue(1);
    JvValidateEditPrixUnitaire->SetValue(total);
  }
}

// --- Leaving -------------------------------------------------------------------------------------

void TFicheSelectMatiere::ValiderSelection() {
  // A missing row, a quantity or unit price not above 0, or no unit index stops the chain; the
  // digit counts use the exact decimal value, not the double.
  const bool valide = (ListView->Selected() || warn(kPasDeMatiere)) &&
                      (JvValidateEditQuantite->GetValue() > 0 || warn(kPasDeQuantite)) &&
                      (ComboBoxUnite->GetItemIndex() >= 0 || warn(kPasDUnite)) &&
                      (JvValidateEditPrixUnitaire->GetValue() > 0 || warn(kPasDePrix)) &&
                      (JvValidateEditQuantite->DecimalValue().SignificantDigits() <=
                           kChiffresSignificatifs ||
                       warn(kQuantiteTropLongue)) &&
                      (JvValidateEditPrixUnitaire->DecimalValue().SignificantDigits() <=
                           kChiffresSignificatifs ||
                       warn(kPrixTropLong));
  // The common close accepts only with a selected row, which the first check has already required.
  if (valide) TFicheRecupMere::ValiderSelection();
}

std::unique_ptr<TLigne> TFicheSelectMatiere::LigneChoisie() {
  const double quantite = JvValidateEditQuantite->GetValue();
  const double prix = JvValidateEditPrixUnitaire->GetValue();
  // Read from the fields at call time: no selected material, a quantity or unit price of 0, or no
  // unit chosen gives nullptr.
  if (!MatiereChoisie || quantite == 0 || prix == 0 || ComboBoxUnite->GetItemIndex() < 0)
    return nullptr;
  const TUnite unite(ComboBoxUnite->GetText());
  return std::make_unique<TLigne>(*MatiereChoisie, quantite, unite, prix);
}
