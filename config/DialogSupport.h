// What the two creation dialogs of the configuration window share: their window settings, their
// keyboard (a label's Alt key focuses its field, Enter is "Valider", Escape "Annuler"), the check
// of a required field and the check that the database can store what was typed. Nothing is
// owned here: the controls made belong to the dialog.
#pragma once

#include "shell/Button.h"
#include "shell/ControlFactory.h"
#include "shell/Edit.h"
#include "shell/EngineNames.h"
#include "shell/Form.h"
#include "shell/Label.h"
#include "shell/MessageBoxes.h"

// Fixed size, only a close box, centred on the window that opens it, Tahoma 8 points.
inline void SetUpAddDialog(TForm& Dialog, const AnsiString& Caption, int Width, int Height) {
  Dialog.SetCaption(Caption);
  Dialog.SetClientSize(Width, Height);
  Dialog.SetBorderIcons({biSystemMenu});
  Dialog.SetPosition(poOwnerFormCenter);
  Dialog.SetFont("Tahoma", 8);
}

// A label at (16, Top + 4) whose Alt key focuses the one-line field it introduces, at
// (Left, Top) with that width and length limit; answers the field.
inline TEdit* MakeLabelledEdit(TForm* Dialog, const AnsiString& Caption, int Top, int Left,
                               int Width, int MaxLength) {
  TLabel* label = MakeLabel(Dialog, Caption, 16, Top + 4);
  TEdit* edit = MakeEdit(Dialog, Left, Top, Width, MaxLength);
  label->SetFocusControl(edit);
  return edit;
}

// Enter anywhere in the dialog is Valider, Escape is Annuler.
inline void SetDialogButtons(TButton* Valider, TButton* Annuler) {
  Valider->SetDefault(true);
  Annuler->SetCancel(true);
}

// True when the field holds any text (blanks count); otherwise shows Message ("Attention",
// warning icon, OK) and answers false.
inline bool CheckFilled(const TEdit* Field, const char* Message) {
  if (!Field->GetText().empty()) return true;
  MessageBoxA(nullptr, Message, "Attention", MB_ICONWARNING);
  return false;
}

// True when the database can store every character of each field (its text is Windows-1252);
// otherwise names the first character it cannot ("Attention", warning icon, OK), gives that
// field the focus and answers false.
inline bool CheckStorable(std::initializer_list<TEdit*> Fields) {
  for (TEdit* field : Fields) {
    const std::u16string character = field->FirstUnrepresentableCharacter();
    if (character.empty()) continue;
    MessageBoxW(nullptr,
                u"Le caract\u00E8re \u00AB " + character +
                    u" \u00BB ne peut pas \u00EAtre enregistr\u00E9 : veuillez le remplacer.",
                "Attention", MB_ICONWARNING);
    field->SetFocus();
    return false;
  }
  return true;
}
