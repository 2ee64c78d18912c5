// What the two creation dialogs of the configuration window share: their window settings, the
// check of a required field and the check that the database can store what was typed. Nothing
// is owned here.
#pragma once

#include "shell/Edit.h"
#include "shell/Form.h"
#include "shell/MessageBoxes.h"

// Fixed size, only a close box, centred on the window that opens it, Tahoma 8 points.
inline void SetUpAddDialog(TForm& Dialog, const AnsiString& Caption, int Width, int Height) {
  Dialog.SetCaption(Caption);
  Dialog.SetClientSize(Width, Height);
  Dialog.SetBorderIcons({biSystemMenu});
  Dialog.SetPosition(poOwnerFormCenter);
  Dialog.SetFont("Tahoma", 8);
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
