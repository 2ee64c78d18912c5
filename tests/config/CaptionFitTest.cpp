// Every caption, label and column title of every window and dialog of the module fits in its
// control, measured in the font the control really uses after the module's style is applied.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/Tficheaddentreprise.h"
#include "config/Tficheaddmatiere.h"
#include "config/Tficheconfig.h"
#include "quote/Tfichedevis.h"
#include "quote/Tficheselectentreprise.h"
#include "quote/Tficheselectmatiere.h"
#include "shell/DatabaseDialogs.h"
#include "shell/Form.h"
#include "shell/StyleManager.h"
#include "tests/config/ModuleWindows.h"
#include "tests/reference/WindowTestSupport.h"

using namespace zev;

namespace {

std::string utf8(const QString& Text) { return Text.toStdString(); }

// Where Widget lies in its form's client area.
QRect inForm(const QWidget* Widget, const QWidget* Form) {
  return QRect(Widget->mapTo(Form, QPoint(0, 0)), Widget->size());
}

// The pickers fill their lists from the database when they are made: a small one with the data
// module open on it.
class CaptionFitTest : public windowtest::TReferenceWindowTest,
                       public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() { TStyleManager::TrySetStyle("Smokey Quartz Orvex", false); }
  void SetUp() override { createDatabase({"Carton"}, {"Tonne"}, {{"Transports Giraudet", "Lyon"}}); }

  // Checks every control of Form; Name names the form in the messages.
  void checkForm(TForm& Form) {
    QWidget* form = Form.Widget();
    form->ensurePolished();
    const QFontInfo used(form->font());
    EXPECT_TRUE(used.family() == "Tahoma" || used.family() == "Liberation Sans")
        << "the windows are laid out for Tahoma or its metric stand-in; found "
        << utf8(used.family());
    for (QWidget* widget : form->findChildren<QWidget*>()) {
      widget->ensurePolished();
      if (auto* button = qobject_cast<QPushButton*>(widget))
        checkButton(button);
      else if (auto* label = qobject_cast<QLabel*>(widget))
        checkLabel(label, form);
      else if (auto* box = qobject_cast<QGroupBox*>(widget))
        checkGroupBox(box);
      else if (auto* tree = qobject_cast<QTreeWidget*>(widget))
        checkColumns(tree);
    }
  }

  void checkButton(QPushButton* Button) {
    if (Button->text().isEmpty()) return;
    EXPECT_LE(Button->sizeHint().width(), Button->width())
        << "button \"" << utf8(Button->text()) << "\"";
  }

  // A label is as wide as its text, and no control to its right on its line starts inside it.
  // A label with a buddy shows its text without the '&' of its Alt key.
  void checkLabel(QLabel* Label, QWidget* Form) {
    if (Label->text().isEmpty() || !Label->isVisibleTo(Form)) return;
    const QFontMetrics metrics(Label->font());
    const int text = Label->buddy()
                         ? metrics.size(Qt::TextShowMnemonic, Label->text()).width()
                         : metrics.horizontalAdvance(Label->text());
    EXPECT_LE(text, Label->contentsRect().width()) << "label \"" << utf8(Label->text()) << "\"";
    const QRect own = inForm(Label, Form);
    for (QWidget* other : Label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == Label || !other->isVisibleTo(Form)) continue;
      const QRect theirs = inForm(other, Form);
      const bool sameLine = theirs.top() <= own.bottom() && own.top() <= theirs.bottom();
      if (sameLine && theirs.left() > own.left()) {
        EXPECT_LE(own.left() + text, theirs.left())
            << "label \"" << utf8(Label->text()) << "\" runs into a control";
      }
    }
  }

  void checkGroupBox(QGroupBox* Box) {
    if (Box->title().isEmpty()) return;
    const int text = QFontMetrics(Box->font()).horizontalAdvance(Box->title());
    EXPECT_LE(text + 16, Box->width()) << "group box \"" << utf8(Box->title()) << "\"";
  }

  // Columns of width 1 are the hidden identifier columns.
  void checkColumns(QTreeWidget* Tree) {
    QHeaderView* header = Tree->header();
    const QFontMetrics metrics(header->font());
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < header->count(); ++i) {
      if (header->isSectionHidden(i) || header->sectionSize(i) <= 1) continue;
      const QString title = Tree->headerItem()->text(i);
      EXPECT_LE(metrics.horizontalAdvance(title) + margins, header->sectionSize(i))
          << "column \"" << utf8(title) << "\"";
    }
  }
};

// Each window or dialog of the module, made as the program makes it.
const std::map<std::string, std::function<std::unique_ptr<TForm>()>>& forms() {
  static const std::map<std::string, std::function<std::unique_ptr<TForm>()>> all = [] {
    std::map<std::string, std::function<std::unique_ptr<TForm>()>> windows =
        configtest::ModuleWindows();
    windows["password dialog"] = [] { return std::make_unique<TPasswordDialog>(nullptr); };
    return windows;
  }();
  return all;
}

TEST_P(CaptionFitTest, EveryCaptionFitsItsControl) {
  std::unique_ptr<TForm> form = forms().at(GetParam())();
  checkForm(*form);
}

INSTANTIATE_TEST_SUITE_P(Windows, CaptionFitTest,
                         ::testing::Values("quote window", "reference-data window", "new material",
                                           "new company", "material picker", "company picker",
                                           "password dialog"),
                         [](const auto& Info) {
                           std::string name = Info.param;
                           for (char& c : name)
                             if (c == ' ' || c == '-') c = '_';
                           return name;
                         });

}  // namespace
