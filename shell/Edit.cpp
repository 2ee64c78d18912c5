/*
 * Wraps a QLineEdit as TEdit, converting between the engine's single-byte text and Qt's Unicode
 * strings. Typed changes reach OnChange through FireEvent from the textChanged signal, while
 * SetText raises FSettingText to silence that signal and calls OnChange itself.
 */
#include "shell/Edit.h"

#include <QLineEdit>

#include "shell/EngineNames.h"
#include "shell/EventDispatch.h"
#include "shell/QtText.h"

namespace {
// QLineEdit's own default, which stands for "no limit".
constexpr int kNoLimit = 32767;
}  // namespace

TEdit::TEdit(TComponent* Owner) : TWinControl(Owner, new QLineEdit(), true) {
  // The line edit is the connection's context, so the handler goes away with the widget.
  QObject::connect(LineEdit(), &QLineEdit::textChanged, LineEdit(), [this] {
    if (!FSettingText && OnChange) FireEvent([this] { OnChange(); });
  });
}

QLineEdit* TEdit::LineEdit() const { return static_cast<QLineEdit*>(Widget()); }

AnsiString TEdit::GetText() const { return FromQString(LineEdit()->text()); }

void TEdit::SetText(const AnsiString& Text) {
  QString before = LineEdit()->text();
  FSettingText = true;
  LineEdit()->setText(ToQString(Text));
  FSettingText = false;
  // Compared after setText, so a text cut by the length limit counts as the change it made; called
  // directly, so its exceptions reach the caller.
  if (LineEdit()->text() != before && OnChange) OnChange();
}

void TEdit::SetMaxLength(int MaxLength) {
  FMaxLength = std::max(MaxLength, 0);
  LineEdit()->setMaxLength(FMaxLength == 0 ? kNoLimit : FMaxLength);
}

bool TEdit::GetReadOnly() const { return LineEdit()->isReadOnly(); }
void TEdit::SetReadOnly(bool ReadOnly) { LineEdit()->setReadOnly(ReadOnly); }

void TEdit::SetPasswordChar(char PasswordChar) {
  FPasswordChar = PasswordChar;
  LineEdit()->setEchoMode(PasswordChar ? QLineEdit::Password : QLineEdit::Normal);
  SetStyleRule("password",
               PasswordChar ? "QLineEdit { lineedit-password-character: " +
                                  std::to_string(ToQChar(PasswordChar).unicode()) + "; }"
                            : std::string());
}

void TEdit::SelectAll() { LineEdit()->selectAll(); }

std::u16string TEdit::FirstUnrepresentableCharacter() const {
  const std::u16string text = LineEdit()->text().toStdU16String();
  for (size_t i = 0; i < text.size();) {
    const bool pair = QChar::isHighSurrogate(text[i]) && i + 1 < text.size() &&
                      QChar::isLowSurrogate(text[i + 1]);
    const std::u16string character = text.substr(i, pair ? 2 : 1);
    // Walks code points, a surrogate pair as one; a real '?' is skipped because it converts to
    // itself.
    if (character != u"?" && zev::AnsiFromUtf16(character) == "?") return character;
    i += character.size();
  }
  return std::u16string();
}
