// Every window of the module on the small screens clerks have: 1366 x 768 at 150 % (911 x 512
// logical pixels) and 1920 x 1080 at 200 % (960 x 540). Fitted to the screen's area, each window
// lies inside it, title bar included; every control stays inside the window and clear of the
// others; only the lists gave up room. (The real program on such screens: tests/e2e.)
#include <gtest/gtest.h>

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
#include "tests/config/ModuleWindows.h"
#include "tests/reference/WindowTestSupport.h"

namespace {

// Room the window manager's frame takes before the window was ever framed (see TForm).
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 32;

struct TScreenCase {
  const char* Name;
  QRect Area;
};

const TScreenCase kScreens[] = {{"1366x768 at 150%", QRect(0, 0, 911, 512)},
                                {"1920x1080 at 200%", QRect(0, 0, 960, 540)}};

// Where Widget lies in its form's client area.
QRect inForm(const QWidget* Widget) {
  return QRect(Widget->mapTo(Widget->window(), QPoint(0, 0)), Widget->size());
}

class SmallScreenTest : public windowtest::TReferenceWindowTest {
 protected:
  void SetUp() override { createDatabase({"Carton"}, {"Tonne"}, {{"Sorval", "Lyon"}}); }

  // The controls a window's clerk sees: every widget of a control (not their insides).
  static std::vector<QWidget*> controls(TWinControl& Container) {
    std::vector<QWidget*> result;
    for (int i = 0; i < Container.GetControlCount(); ++i) {
      TControl* control = Container.GetControl(i);
      result.push_back(control->Widget());
      if (auto* inner = dynamic_cast<TWinControl*>(control)) {
        std::vector<QWidget*> more = controls(*inner);
        result.insert(result.end(), more.begin(), more.end());
      }
    }
    return result;
  }

  void check(TForm& Form, const QRect& Area) {
    std::map<QWidget*, QSize> sizes;
    std::vector<QWidget*> all = controls(Form);
    for (QWidget* w : all) sizes[w] = w->size();
    const QSize designed = Form.Widget()->size();
    Form.FitInto(Area);
    EXPECT_LE(Form.GetClientWidth() + kFrameWidth, Area.width());
    EXPECT_LE(Form.GetClientHeight() + kFrameHeight, Area.height());
    const QRect client(0, 0, Form.GetClientWidth(), Form.GetClientHeight());
    for (QWidget* w : all) {
      EXPECT_TRUE(client.contains(inForm(w))) << w->metaObject()->className() << " outside";
      if (!qobject_cast<QTreeWidget*>(w) && w->findChildren<QTreeWidget*>().isEmpty()) {
        EXPECT_EQ(w->size(), sizes[w]) << w->metaObject()->className() << " changed size";
      }
    }
    // Siblings that were apart stay apart.
    for (QWidget* a : all) {
      for (QWidget* b : all) {
        if (a < b && a->parentWidget() == b->parentWidget() && a->isVisibleTo(Form.Widget()) &&
            b->isVisibleTo(Form.Widget())) {
          EXPECT_FALSE(a->geometry().intersects(b->geometry()))
              << a->metaObject()->className() << " runs into " << b->metaObject()->className();
        }
      }
    }
    for (QTreeWidget* list : Form.Widget()->findChildren<QTreeWidget*>())
      EXPECT_GE(list->height(), 60) << "a list keeps rows to scroll through";
    EXPECT_TRUE(designed.height() + kFrameHeight <= Area.height() ||
                Form.GetClientHeight() < designed.height());
  }
};

TEST_F(SmallScreenTest, EveryWindowFitsTheScreenWithItsControlsClear) {
  for (const TScreenCase& screen : kScreens) {
    for (const auto& [name, make] : configtest::ModuleWindows()) {
      SCOPED_TRACE(name + " on " + screen.Name);
      std::unique_ptr<TForm> form = make();
      check(*form, screen.Area);
    }
  }
}

// The quote window's two lists share the height it gives up; "Valider" and "Annuler" stay at
// the bottom, under the labour and the total.
TEST_F(SmallScreenTest, TheQuoteWindowsListsShareTheHeightItGivesUp) {
  TFicheDevis window(nullptr);
  window.FitInto(kScreens[0].Area);
  const int lost = 562 - window.GetClientHeight();
  EXPECT_GE(lost, 562 + kFrameHeight - 512);
  EXPECT_NEAR(window.ListViewMatiereSelected->GetHeight(), 174 - lost / 2, 1);
  EXPECT_NEAR(window.ListViewEntrepriseSelected->GetHeight(), 174 - lost / 2, 1);
  EXPECT_EQ(window.ButtonValider->GetTop() + 50 + 7, window.GetClientHeight());
  EXPECT_EQ(window.JvValidateEditMainOeuvre->GetTop(), window.ButtonValider->GetTop() + 3);
  EXPECT_EQ(window.GetClientWidth(), 845) << "the width fits as designed";
}

}  // namespace
