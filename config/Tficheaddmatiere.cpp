/*
 * Builds the material dialog in code and turns its two buttons into a result for the caller:
 * Valider leaves a TMatiere in MatiereCreee once the name passes both checks, and Annuler empties
 * it, both then closing the form.
 */
#include "config/Tficheaddmatiere.h"

#include "config/DialogSupport.h"
#include "shell/ControlFactory.h"
#include "shell/EngineNames.h"

TFicheAddMatiere::TFicheAddMatiere(TComponent* Owner) : TForm(Owner) {
  SetUpAddDialog(*this, "Nouvelle mati\xE8re", 377, 116);
  StaticText1 = MakeLabel(this, "&Nom de la mati\xE8re :", 16, 20);
  EditNom = MakeEdit(this, 119, 16, 243, 30);
  StaticText1->SetFocusControl(EditNom);
  btnValider = MakeBitBtn(this, "&Valider", bgValidate, 56, 51);
  btnAnnuler = MakeBitBtn(this, "&Annuler", bgCancel, 212, 51);
  SetDialogButtons(btnValider, btnAnnuler);
  btnValider->OnClick = [this] { btnValiderClick(); };
  btnAnnuler->OnClick = [this] { btnAnnulerClick(); };
}

void TFicheAddMatiere::btnValiderClick() {
  if (!CheckFilled(EditNom, "Vous devez renseigner un nom.") || !CheckStorable({EditNom})) return;
  MatiereCreee = std::make_unique<TMatiere>(EditNom->GetText());
  Close();
}

void TFicheAddMatiere::ChargerPourModification(const AnsiString& Nom) {
  SetCaption("Modifier la mati\xE8re");
  EditNom->SetText(Nom);
}

void TFicheAddMatiere::btnAnnulerClick() {
  // Emptying it means a caller that reads MatiereCreee after the modal loop gets nothing, even
  // after an earlier Valider on the same dialog.
  MatiereCreee.reset();
  Close();
}
