/*
 * Builds the company dialog's labels, fields and buttons in code, then answers its two buttons.
 * Valider runs the checks in order and, only when all pass, replaces EntrepriseCreee with a
 * company filled from the six fields and closes. Annuler empties EntrepriseCreee and closes.
 * ChargerPourModification only changes the caption and prefills the fields, so it must run after
 * the constructor has created them. A caller reads EntrepriseCreee after the dialog closes:
 * non-null means Valider succeeded.
 */
#include "config/Tficheaddentreprise.h"

#include <iterator>

#include "config/DialogSupport.h"
#include "shell/ControlFactory.h"
#include "shell/EngineNames.h"

TFicheAddEntreprise::TFicheAddEntreprise(TComponent* Owner) : TForm(Owner) {
  SetUpAddDialog(*this, "Nouvelle entreprise", 397, 265);
  // The maximum lengths are those of the table's columns.
  // Each label's Alt key focuses its field.
  EditNom = MakeLabelledEdit(this, "&Nom :", 16, 90, 292, 30);
  // Rows are 27 pixels apart at left 90, with an extra 5-pixel gap before the postal code, whose
  // field is narrower (76) to match its 5-character limit.
  EditRue1 = MakeLabelledEdit(this, "Rue &1 :", 43, 90, 292, 40);
  EditRue2 = MakeLabelledEdit(this, "Rue &2 :", 70, 90, 292, 40);
  EditCodePostal = MakeLabelledEdit(this, "&Code Postal :", 102, 90, 76, 5);
  EditVille = MakeLabelledEdit(this, "V&ille :", 129, 90, 292, 40);
  EditType = MakeLabelledEdit(this, "&Type :", 156, 90, 292, 30);
  btnValider = MakeBitBtn(this, "&Valider", bgValidate, 76, 199);
  btnAnnuler = MakeBitBtn(this, "&Annuler", bgCancel, 232, 199);
  SetDialogButtons(btnValider, btnAnnuler);
  // The handlers capture this, so they are valid only while the dialog exists; the dialog owns the
  // buttons that hold them.
  btnValider->OnClick = [this] { btnValiderClick(); };
  btnAnnuler->OnClick = [this] { btnAnnulerClick(); };
}

void TFicheAddEntreprise::btnValiderClick() {
  // && stops at the first failing check, so only one message is shown. Rue 2 is never required but
  // is still checked by CheckStorable, which runs only once every required field is filled.
  const bool complete = CheckFilled(EditNom, "Vous devez renseigner un nom.") &&
                        CheckFilled(EditRue1, "Vous devez renseigner une Rue 1.") &&
                        CheckFilled(EditCodePostal, "Vous devez renseigner un code postal.") &&
                        CheckFilled(EditVille, "Vous devez renseigner une ville.") &&
                        CheckFilled(EditType, "Vous devez renseigner un type.") &&
                        CheckStorable({EditNom, EditRue1, EditRue2, EditCodePostal, EditVille,
                                       EditType});
  if (!complete) return;
  // Any company prepared earlier is replaced.
  EntrepriseCreee = std::make_unique<TEntreprise>();
  EntrepriseCreee->SetNom(EditNom->GetText());
  EntrepriseCreee->SetRue1(EditRue1->GetText());
  EntrepriseCreee->SetRue2(EditRue2->GetText());
  EntrepriseCreee->SetCP(EditCodePostal->GetText());
  EntrepriseCreee->SetVille(EditVille->GetText());
  EntrepriseCreee->SetType(EditType->GetText());
  Close();
}

void TFicheAddEntreprise::ChargerPourModification(const std::vector<AnsiString>& Textes) {
  SetCaption("Modifier l'entreprise");
  TEdit* const champs[] = {EditNom, EditRue1, EditRue2, EditCodePostal, EditVille, EditType};
  // Copies at most six texts. With four texts, Nom through Code Postal are filled and Ville and
  // Type keep their current text; texts beyond the sixth are ignored.
  for (size_t i = 0; i < Textes.size() && i < std::size(champs); ++i) champs[i]->SetText(Textes[i]);
}

void TFicheAddEntreprise::btnAnnulerClick() {
  // Cleared so that after Annuler the caller finds no company, even if one was prepared before.
  EntrepriseCreee.reset();
  Close();
}
