// The real program on a small screen: 1366 x 768 at 150 % and 1920 x 1080 at 200 %, the scale
// factor set as a user's desktop sets it. Each run has a display of its own of that size (see
// CMakeLists.txt: GD_E2E_SCALE names the factor). The quote window and its material picker lie
// wholly on the screen, title bar included, and "Valider" is there to be clicked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/ReferenceFiles.h"
#include "tests/e2e/X11Session.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kQuoteCaption = "Gestion des d\xC3\xA9" "chets - Version 1.0 du 24/11/2021 ";
const std::string kMaterialPicker = "Liste des mati\xC3\xA8res disponibles";

class SmallScreenE2E : public testing::Test {
 protected:
  void SetUp() override {
    const char* scale = std::getenv("GD_E2E_SCALE");
    if (!scale) GTEST_SKIP() << "runs on a small display of its own, with GD_E2E_SCALE set";
    FScale = std::atof(scale);
    ASSERT_NO_FATAL_FAILURE(e2e::MakeReferenceDatabase(
        FDir, FDir.File("kestrevaud.zev"),
        {{"MATIERE", "Nom\nCarton\n"}, {"UNITE", "Nom\nTonne\n"},
         {"ENTREPRISE", "Nom,Rue1,Rue2,CP,Ville,Type\nSorval,1 rue,,38100,Grenoble,Collecteur\n"}}));
    testsupport::WriteFile(FDir.File("entree.xml"),
                           "<Wej><Lignes><Ligne IdMatiere=\"1\" Quantite=\"2\" IdUnite=\"1\" "
                           "Cout=\"3\"/></Lignes><Entreprises><Entreprise IdEntreprise=\"1\"/>"
                           "</Entreprises><MainOeuvre Montant=\"5\"/></Wej>");
    testsupport::WriteFile(FDir.File("devis.ini"),
                           "[Database]\nPath=" + FDir.File("kestrevaud.zev") + "\n[Xml]\nInPath=" +
                               FDir.File("entree.xml") + "\nOutPath=" + FDir.File("sortie.xml") +
                               "\n");
  }

  // The window, its frame and title bar included, lies on the screen.
  void expectOnScreen(unsigned long Window, const std::string& Name) {
    const e2e::TWindowGeometry screen = e2e::ScreenSize();
    const e2e::TWindowGeometry g = e2e::Geometry(Window);
    const e2e::TFrameExtents frame = e2e::FrameExtents(Window);
    EXPECT_GT(frame.Top, 0) << "the window manager gave " << Name << " a title bar";
    EXPECT_GE(g.Y - frame.Top, 0) << Name << ": its title bar is above the screen";
    EXPECT_GE(g.X - frame.Left, 0) << Name;
    EXPECT_LE(g.Y + g.Height + frame.Bottom, screen.Height) << Name << " runs below the screen";
    EXPECT_LE(g.X + g.Width + frame.Right, screen.Width) << Name << " runs off the screen";
  }
  // A point of the window's client area in logical pixels, in the screen's pixels.
  int scaled(int Logical) const { return static_cast<int>(std::lround(Logical * FScale)); }

  testsupport::TTempDir FDir;
  double FScale = 1;
};

TEST_F(SmallScreenE2E, TheQuoteWindowAndItsPickerFitAndValiderIsThere) {
  e2e::TProgram program(GD_PROGRAM_PATH, {"DEVIS", FDir.File("devis.ini")},
                        {"LANG=fr_FR.UTF-8", "QT_SCALE_FACTOR=" + std::string(std::getenv("GD_E2E_SCALE"))});
  const unsigned long window = e2e::WaitForWindow(kQuoteCaption);
  ASSERT_NE(window, 0u) << "the quote window did not appear";
  e2e::Activate(window);
  expectOnScreen(window, "the quote window");
  const std::string name = "small-screen-" + std::to_string(e2e::ScreenSize().Width);
  EXPECT_TRUE(e2e::SaveScreenshot(window, e2e::Artefact(name + "-quote.png")));

  // "Ajouter" of the materials, at the top: the picker.
  e2e::ClickAt(window, scaled(8 + 15 + 75), scaled(8 + 3 + 25));
  const unsigned long picker = e2e::WaitForWindow(kMaterialPicker);
  ASSERT_NE(picker, 0u) << "no material picker:\n" << e2e::WindowList();
  expectOnScreen(picker, "the material picker");
  EXPECT_TRUE(e2e::SaveScreenshot(picker, e2e::Artefact(name + "-picker.png")));
  e2e::FocusAndType(picker, "Escape");
  ASSERT_TRUE(e2e::WaitForNoWindow(kMaterialPicker));
  e2e::Activate(window);

  // "Valider" stays 7 pixels above the bottom of the client area, whatever height it has now.
  const int clientHeight = static_cast<int>(std::lround(e2e::Geometry(window).Height / FScale));
  e2e::ClickAt(window, scaled(527 + 75), scaled(clientHeight - 7 - 25));
  ASSERT_EQ(program.WaitExit(), 0) << "Valider was not where it belongs:\n" << e2e::WindowList();
  EXPECT_NE(testsupport::ReadFile(FDir.File("sortie.xml")).find("IdEntreprise=\"1\""),
            std::string::npos);
}

}  // namespace
