/*
 * Implements a numeric line edit whose stored text (FText) and shown text differ: while focused,
 * the widget shows FText as typed; otherwise it shows the formatted display text. TNumberValidator
 * filters each edit, and TFieldWidget reports focus changes to EditingChanged and maps the decimal
 * keys. The textEdited signal feeds TextEdited, which copies the widget's text into FText and
 * fires OnChange. Setters store the text through SetText and refresh the widget through ShowText.
 */
#include "shell/JvValidateEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QValidator>
#include <algorithm>

#include "shell/DecimalText.h"
#include "shell/EngineNames.h"
#include "shell/EventDispatch.h"
#include "shell/FormatSettings.h"
#include "shell/QtText.h"

// Refuses every edit that would leave text that is not (the beginning of) a decimal number.
class TJvValidateEdit::TNumberValidator : public QValidator {
 public:
  explicit TNumberValidator(TJvValidateEdit* Edit) : FEdit(Edit) {}

  // Every prefix of a valid number is Acceptable, never Intermediate. With separator ',' and 2
  // places, "-12,3" and "," pass, "12,345" fails on its third decimal, and a second separator
  // fails; with 0 places (dfInteger), the separator itself fails.
  State validate(QString& Input, int& /*Pos*/) const override {
    const QChar separator = ToQChar(FormatSettings.DecimalSeparator);
    const int places = FEdit->GetDecimalPlaces();
    int i = 0;
    if (i < Input.size() && Input[i] == QChar('-')) {
      if (!FEdit->NegativeAllowed()) return Invalid;
      ++i;
    }
    int decimals = -1;  // -1 until the separator
    for (; i < Input.size(); ++i) {
      QChar c = Input[i];
      if (c >= QChar('0') && c <= QChar('9')) {
        if (decimals >= 0 && ++decimals > places) return Invalid;
      } else if (c == separator && decimals < 0 && places > 0) {
        decimals = 0;
      } else {
        return Invalid;
      }
    }
    return Acceptable;
  }

 private:
  TJvValidateEdit* FEdit;
};

// The line edit: tells the field when editing starts and ends, and types the user's decimal
// separator for the '.' and ',' keys.
class TJvValidateEdit::TFieldWidget : public QLineEdit {
 public:
  explicit TFieldWidget(TJvValidateEdit* Edit) : FEdit(Edit), FValidator(Edit) {
    setValidator(&FValidator);
  }

 protected:
  // Entering the field selects its whole text, by the keyboard or by a click (once the click
  // has placed the cursor), so that typing replaces the value shown.
  void focusInEvent(QFocusEvent* Event) override {
    // Popup focus changes, such as a context menu opening, are ignored, so that they neither
    // switch the display mode nor reselect the text.
    if (Event->reason() != Qt::PopupFocusReason) FEdit->EditingChanged(true);
    QLineEdit::focusInEvent(Event);
    if (Event->reason() != Qt::PopupFocusReason)
      QTimer::singleShot(0, this, [this] {
        if (hasFocus()) selectAll();
      });
  }
  void focusOutEvent(QFocusEvent* Event) override {
    QLineEdit::focusOutEvent(Event);
    if (Event->reason() != Qt::PopupFocusReason) FEdit->EditingChanged(false);
  }
  void keyPressEvent(QKeyEvent* Event) override {
    const QChar separator = ToQChar(FormatSettings.DecimalSeparator);
    QString text = Event->text();
    // Either key that is not the user's separator is replayed as that separator, keeping its
    // modifiers and repeat state; with separator ',', typing '.' inserts ','.
    if (text.size() == 1 && (text[0] == QChar('.') || text[0] == QChar(',')) &&
        text[0] != separator) {
      QKeyEvent typed(QEvent::KeyPress, Event->key(), Event->modifiers(), QString(separator),
                      Event->isAutoRepeat(), Event->count());
      QLineEdit::keyPressEvent(&typed);
      Event->setAccepted(typed.isAccepted());
      return;
    }
    QLineEdit::keyPressEvent(Event);
  }

 private:
  TJvValidateEdit* FEdit;
  TNumberValidator FValidator;
};

TJvValidateEdit::TJvValidateEdit(TComponent* Owner)
    : TWinControl(Owner, new TFieldWidget(this), true) {
  // The widget is the connection's context, so the connection ends with the widget; replacements
  // made by ShowText are skipped through FShowing.
  QObject::connect(Field(), &QLineEdit::textEdited, Field(), [this] {
    if (!FShowing) FireEvent([this] { TextEdited(); });
  });
}

TJvValidateEdit::TFieldWidget* TJvValidateEdit::Field() const {
  return static_cast<TFieldWidget*>(Widget());
}

double TJvValidateEdit::Value() const { return DecimalValue().ToDouble(); }

TDecimal TJvValidateEdit::DecimalValue() const {
  return ReadDecimal(FText, FormatSettings.DecimalSeparator).value_or(TDecimal());
}

void TJvValidateEdit::SetValue(double Value) { SetValue(TDecimal::FromDouble(Value)); }

void TJvValidateEdit::SetValue(const TDecimal& Value) {
  const TDecimal limit = TDecimal::FromDouble(FMinValue);
  // With HasMinValue, MinValue 1 and 2 places, SetValue(0.5) stores the text of 1.00 with the
  // user's separator and no grouping.
  const TDecimal value = FHasMinValue && Value.Compare(limit) < 0 ? limit : Value;
  SetText(LocalizeDecimal(value.ToText(GetDecimalPlaces()), FormatSettings.DecimalSeparator, '\0'));
}

void TJvValidateEdit::SetText(const AnsiString& Text) {
  // Setting the same text returns before OnChange; ShowText runs first, so a handler sees the
  // widget already updated.
  if (Text == FText) return;
  FText = Text;
  ShowText();
  if (OnChange) OnChange();
}

AnsiString TJvValidateEdit::GetDisplayText() const {
  if (FText.find_first_not_of(" ") == AnsiString::npos) return AnsiString();
  const std::optional<TDecimal> value = ReadDecimal(FText, FormatSettings.DecimalSeparator);
  if (!value) return FText;
  return LocalizeDecimal(value->ToText(GetDecimalPlaces()),
                         FormatSettings.DecimalSeparator,
                         FThousandsSeparator ? FormatSettings.ThousandSeparator : '\0');
}

void TJvValidateEdit::SetDisplayFormat(TJvValidateEditDisplayFormat Format) {
  FDisplayFormat = Format;
  ShowText();
}

int TJvValidateEdit::GetDecimalPlaces() const {
  return FDisplayFormat == dfInteger ? 0 : FDecimalPlaces;
}

void TJvValidateEdit::SetDecimalPlaces(int Places) {
  // Out-of-range counts are clamped, so -1 becomes 0 and 20 becomes 15; only the display is
  // reformatted, and FText keeps its decimals.
  FDecimalPlaces = std::clamp(Places, 0, 15);
  ShowText();
}

void TJvValidateEdit::SetThousandsSeparator(bool Grouped) {
  FThousandsSeparator = Grouped;
  ShowText();
}

bool TJvValidateEdit::GetReadOnly() const { return Field()->isReadOnly(); }
void TJvValidateEdit::SetReadOnly(bool ReadOnly) { Field()->setReadOnly(ReadOnly); }

void TJvValidateEdit::ShowText() {
  QString shown = ToQString(FEditing ? FText : GetDisplayText());
  // Skipping an unchanged text keeps the cursor and selection; FShowing marks the replacement so
  // that the textEdited handler ignores it.
  if (Field()->text() == shown) return;
  FShowing = true;
  Field()->setText(shown);
  FShowing = false;
}

void TJvValidateEdit::EditingChanged(bool Editing) {
  FEditing = Editing;
  ShowText();
}

void TJvValidateEdit::TextEdited() {
  AnsiString text = FromQString(Field()->text());
  if (text == FText) return;
  FText = text;
  if (OnChange) OnChange();
}
