/*
 * Wraps a QLabel in plain-text mode. Each change that can alter the text's size (caption, focus
 * control, font, bounds, AutoSize) ends in AdjustSize, which resizes the label to its size hint
 * when AutoSize is on.
 */
#include "shell/Label.h"

#include <QLabel>

#include "shell/EngineNames.h"
#include "shell/QtText.h"

namespace {

// Text is always top-aligned; taLeftJustify and any other value map to left alignment.
Qt::Alignment qtAlignment(TAlignment Alignment) {
  switch (Alignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignTop;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignTop;
    default:
      return Qt::AlignLeft | Qt::AlignTop;
  }
}

}  // namespace

TLabel::TLabel(TComponent* Owner) : TControl(Owner, new QLabel()) {
  Label()->setTextFormat(Qt::PlainText);
  Label()->setAlignment(qtAlignment(FAlignment));
  AdjustSize();
}

QLabel* TLabel::Label() const { return static_cast<QLabel*>(Widget()); }

AnsiString TLabel::GetCaption() const { return FromQString(Label()->text()); }

void TLabel::SetCaption(const AnsiString& Caption) {
  Label()->setText(ToQString(Caption));
  AdjustSize();
}

void TLabel::SetAlignment(TAlignment Alignment) {
  FAlignment = Alignment;
  Label()->setAlignment(qtAlignment(Alignment));
}

void TLabel::SetFocusControl(TWinControl* Control) {
  FFocusControl = Control;
  // With a Qt buddy, the label shows '&' as an underlined mnemonic, so its size hint changes.
  Label()->setBuddy(Control ? Control->Widget() : nullptr);
  AdjustSize();
}

void TLabel::SetAutoSize(bool AutoSize) {
  FAutoSize = AutoSize;
  AdjustSize();
}

void TLabel::SetBounds(int Left, int Top, int Width, int Height) {
  // With AutoSize, the given width and height are replaced right away by the text's size, keeping
  // the position.
  TControl::SetBounds(Left, Top, Width, Height);
  AdjustSize();
}

void TLabel::AdjustSize() {
  if (FAutoSize) Label()->resize(Label()->sizeHint());
}
