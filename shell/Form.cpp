/*
 * Makes TForm a top-level Qt window: TFormWindow hands activation, close requests and hides to the
 * form, which decides. The first Show warps the layout to fit the screen's available area, then
 * places the window per Position; ShowModal runs a nested event loop that ends when Close, after
 * OnClose agrees, hides the window.
 */
#include "shell/Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "shell/Application.h"
#include "shell/Button.h"
#include "shell/ElasticLayout.h"
#include "shell/EngineNames.h"
#include "shell/EventDispatch.h"
#include "shell/QtText.h"

// The form's top-level widget: turns Qt's window events into the form's events.
class TForm::TFormWindow : public QWidget {
 public:
  explicit TFormWindow(TForm* Form) : QWidget(nullptr, Qt::Window), FForm(Form) {
    // Windows do not quit the application on close; only closing the main form, in Close, calls
    // Terminate.
    setAttribute(Qt::WA_QuitOnClose, false);
    setProperty(kFormWidgetProperty, true);
  }

 protected:
  bool event(QEvent* Event) override {
    if (Event->type() == QEvent::WindowActivate)
      FireEvent([this] {
        if (FForm->OnActivate) FForm->OnActivate();
      });
    else if (Event->type() == QEvent::WindowDeactivate)
      FireEvent([this] {
        if (FForm->OnDeactivate) FForm->OnDeactivate();
      });
    return QWidget::event(Event);
  }

  // The close box and the window manager: the form decides, and hides itself when it agrees.
  void closeEvent(QCloseEvent* Event) override {
    // The close is refused here and replayed through Close, so OnClose can veto it.
    Event->ignore();
    FireEvent([this] { FForm->Close(); });
  }

  void hideEvent(QHideEvent* Event) override {
    QWidget::hideEvent(Event);
    // Only hides made by the program end a modal loop; those the window system sends on its own do
    // not.
    if (!Event->spontaneous()) FForm->WindowHidden();
  }

 private:
  TForm* FForm;
};

TForm::TForm(TComponent* Owner) : TWinControl(Owner, new TFormWindow(this), false) {
  TControl::SetVisible(false);
  ApplyWindowFlags(false);
  SetFont("Tahoma", 8);
}

TForm::~TForm() {
  if (Application) Application->FormDestroyed(this);
}

AnsiString TForm::GetCaption() const { return FromQString(Widget()->windowTitle()); }
void TForm::SetCaption(const AnsiString& Caption) { Widget()->setWindowTitle(ToQString(Caption)); }

void TForm::SetClientSize(int Width, int Height) {
  // A fixed size the user cannot change, at least 1; SetBounds passes its width and height here,
  // so they are client sizes.
  Widget()->setFixedSize(std::max(Width, 1), std::max(Height, 1));
}

void TForm::SetBounds(int Left, int Top, int Width, int Height) {
  Widget()->move(Left, Top);
  SetClientSize(Width, Height);
}

void TForm::SetBorderIcons(TBorderIcons Icons) {
  FBorderIcons = Icons;
  ApplyWindowFlags(IsModal());
}

void TForm::ApplyWindowFlags(bool Dialog) {
  Qt::WindowFlags flags = (Dialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint;
  if (FBorderIcons.Contains(biSystemMenu)) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (FBorderIcons.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
  }
  // setWindowFlags hides a visible widget, so flags are set only when they change and the window
  // is shown again if it was visible.
  if (Widget()->windowFlags() == flags) return;
  bool visible = Widget()->isVisible();
  Widget()->setWindowFlags(flags);
  if (visible) Widget()->show();
}

void TForm::SetVisible(bool Visible) {
  if (Visible) {
    Show();
    return;
  }
  TControl::SetVisible(false);
  Widget()->hide();
}

void TForm::Show() {
  UpdateTabChain();
  if (!Widget()->isVisible()) {
    // Fitting happens once, so later shows keep the warped layout; placing happens whenever the
    // window comes out of hiding.
    if (!FFitted) {
      FFitted = true;
      if (QScreen* screen = Screen()) FitInto(screen->availableGeometry());
    }
    PlaceOnScreen();
  }
  TControl::SetVisible(true);
  Widget()->show();
  Widget()->raise();
  Widget()->activateWindow();
}

void TForm::PlaceOnScreen() {
  TForm* reference = nullptr;
  switch (FPosition) {
    case poDesigned:
      return;
    case poScreenCenter:
      break;
    case poOwnerFormCenter:
      reference = dynamic_cast<TForm*>(GetOwner());
      if (!reference && Application) reference = Application->GetMainForm();
      break;
    case poMainFormCenter:
      if (Application) reference = Application->GetMainForm();
      break;
  }
  QRect area;
  if (reference && reference != this && reference->Widget()->isVisible()) {
    area = reference->Widget()->frameGeometry();
  } else {
    QScreen* screen = Screen();
    if (!screen) return;
    area = screen->availableGeometry();
  }
  const QSize size = Widget()->size() + FrameAllowance();
  int x = area.center().x() - size.width() / 2;
  int y = area.center().y() - size.height() / 2;
  // Wholly on the screen, title bar first, whatever it is centred on.
  if (QScreen* screen = Screen()) {
    const QRect available = screen->availableGeometry();
    // Centred on an area 1920 wide from 0, a framed width of 808 starts at 556; one wider than the
    // area gets the area's left edge, as max applies last.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
  }
  Widget()->move(x, y);
}

QScreen* TForm::Screen() const {
  return Widget()->screen() ? Widget()->screen() : QGuiApplication::primaryScreen();
}

// Before the window manager has framed the window once, a title bar and thin borders.
QSize TForm::FrameAllowance() const {
  constexpr int kBorders = 8;
  constexpr int kTitleAndBorders = 32;
  const QSize frame = Widget()->frameGeometry().size() - Widget()->size();
  // Before framing, frameGeometry equals the widget's geometry, so the difference is zero and a
  // guessed 8 by 32 is used.
  return frame.height() > 0 ? frame : QSize(kBorders, kTitleAndBorders);
}

void TForm::FitInto(const QRect& Area) {
  const QSize needed = Widget()->size() + FrameAllowance();
  // The deficit is what the framed window needs beyond the area: a needed height of 800 on a
  // 760-pixel area asks 40 pixels of the vertical bands.
  const TAxisWarp x(ElasticBands(*this, FElastic, false), needed.width() - Area.width());
  const TAxisWarp y(ElasticBands(*this, FElastic, true), needed.height() - Area.height());
  if (x.Cut() == 0 && y.Cut() == 0) return;
  WarpControls(*this, x, y);
  SetClientSize(GetClientWidth() - x.Cut(), GetClientHeight() - y.Cut());
}

TModalResult TForm::ShowModal() {
  FModalResult = mrNone;
  if (Widget()->isVisible()) Widget()->hide();
  QEventLoop loop;
  FModalLoop = &loop;
  ApplyWindowFlags(true);
  Widget()->setWindowModality(Qt::ApplicationModal);
  // Keeps the window manager from putting the dialog behind the window it was opened from.
  QWidget* opener = QApplication::activeWindow();
  if ((!opener || opener == Widget()) && Application && Application->GetMainForm())
    opener = Application->GetMainForm()->Widget();
  if (opener && opener != Widget() && opener->windowHandle()) {
    // winId creates the native window so windowHandle exists to take the transient parent.
    Widget()->winId();
    if (Widget()->windowHandle()) Widget()->windowHandle()->setTransientParent(opener->windowHandle());
  }
  struct TRestore {
    TForm* Form;
    ~TRestore() {
      Form->FModalLoop = nullptr;
      if (Form->Widget()->isVisible()) {
        Form->TControl::SetVisible(false);
        Form->Widget()->hide();
      }
      Form->Widget()->setWindowModality(Qt::NonModal);
      Form->ApplyWindowFlags(false);
    }
  } restore{this};
  Show();
  if (Widget()->isVisible()) loop.exec(QEventLoop::DialogExec);
  return FModalResult == mrNone ? mrCancel : FModalResult;
}

void TForm::SetModalResult(TModalResult Result) {
  FModalResult = Result;
  if (!IsModal() || Result == mrNone) return;
  // Deferred so the click that set the result finishes first; conditions are checked again when it
  // fires, and the widget as context drops the call if the form is gone.
  QTimer::singleShot(0, Widget(), [this] {
    if (IsModal() && FModalResult != mrNone && GetVisible()) FireEvent([this] { Close(); });
  });
}

void TForm::Close() {
  TCloseAction action = caHide;
  if (OnClose) OnClose(action);
  if (action == caNone) {
    // A vetoed close clears the result so the dialog stays open.
    if (IsModal()) FModalResult = mrNone;
    return;
  }
  if (IsModal() && FModalResult == mrNone) FModalResult = mrCancel;
  // Hiding sends a non-spontaneous hide event, which in a modal loop quits it through
  // WindowHidden.
  SetVisible(false);
  if (Application && Application->GetMainForm() == this) Application->Terminate();
}

bool TForm::GetActive() const { return Widget()->isActiveWindow(); }

void TForm::WindowHidden() {
  if (FModalLoop) FModalLoop->quit();
}

void TForm::UpdateTabChain() {
  std::vector<QWidget*> chain;
  CollectTabChain(chain);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

bool TForm::HandleDialogKey(WORD Key, TWinControl* Focused) {
  // Return on a focused button is left to the button; otherwise Return clicks the default button,
  // Escape the cancel button, and other keys go unhandled.
  if (Key == VK_RETURN && dynamic_cast<TButton*>(Focused)) return false;  // it clicks itself
  TButton* button = FindButton(Key == VK_RETURN);
  if (!button || (Key != VK_RETURN && Key != VK_ESCAPE)) return false;
  button->Click();
  return true;
}

TButton* TForm::FindButton(bool Default) const {
  // Searches depth first through nested containers for the first matching button visible and
  // enabled within the form.
  std::vector<const TWinControl*> pending{this};
  while (!pending.empty()) {
    const TWinControl* container = pending.back();
    pending.pop_back();
    for (int i = 0; i < container->GetControlCount(); ++i) {
      TControl* c = container->GetControl(i);
      if (auto* b = dynamic_cast<TButton*>(c)) {
        bool wanted = Default ? b->GetDefault() : b->GetCancel();
        if (wanted && b->Widget()->isVisibleTo(Widget()) && b->Widget()->isEnabledTo(Widget()))
          return b;
      } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
        pending.push_back(w);
      }
    }
  }
  return nullptr;
}
