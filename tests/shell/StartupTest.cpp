// The start-up sequence in process, with stand-ins for the data module and the two main windows
// that log what happens to them: what is created, in which order, with which paths, and how
// escaped exceptions are shown.
#include "shell/Startup.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <string>
#include <vector>

#include "shell/DatabaseDialogs.h"
#include "shell/Form.h"
#include "tests/shell/ToolkitTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

// The fakes append to this log, so tests can check what start-up created and in which order.
std::vector<std::string> gLog;
// Each fake window's constructor sets this, which proves the data module was created before the
// window.
bool gModuleExistedForWindow = false;
// Picks what the fake quote window's constructor throws: nothing, a library Exception, or a bare
// int.
enum class TThrow { Nothing, Exception, Other } gThrowFromWindow = TThrow::Nothing;

class TFakeModule : public TDataModule {
 public:
  explicit TFakeModule(TComponent* Owner) : TDataModule(Owner) { gLog.push_back("module"); }
  // Logs the durability as text, so a test can see which setting reached the module.
  void SetDurabilite(zev::TABSDurability Durabilite) {
    gLog.push_back(std::string("durability=") + zev::DurabilityText(Durabilite));
  }
};
TFakeModule* gModule = nullptr;

class TFakeDevis : public TForm {
 public:
  explicit TFakeDevis(TComponent* Owner) : TForm(Owner) {
    gModuleExistedForWindow = gModule != nullptr;
    // Throwing before "devis" is logged leaves the log ending at the module's entries.
    if (gThrowFromWindow == TThrow::Exception) throw Exception("Fen\xEAtre impossible");
    // A thrown int carries no message; the test expects an empty text in the box.
    if (gThrowFromWindow == TThrow::Other) throw 42;
    gLog.push_back("devis");
  }
  void SetCheminBase(const AnsiString& C) { gLog.push_back("base=" + C); }
  void SetCheminEntree(const AnsiString& C) { gLog.push_back("entree=" + C); }
  void SetCheminSortie(const AnsiString& C) { gLog.push_back("sortie=" + C); }
};
TFakeDevis* gDevis = nullptr;

class TFakeConfig : public TForm {
 public:
  explicit TFakeConfig(TComponent* Owner) : TForm(Owner) {
    gModuleExistedForWindow = gModule != nullptr;
    gLog.push_back("config");
  }
  void SetCheminBase(const AnsiString& C) { gLog.push_back("base=" + C); }
};
TFakeConfig* gConfig = nullptr;

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive each test, so every one is reset here.
    gLog.clear();
    gModule = nullptr;
    gDevis = nullptr;
    gConfig = nullptr;
    gModuleExistedForWindow = false;
    gThrowFromWindow = TThrow::Nothing;
    // The default configuration holds a database path and the two XML paths that the quote window
    // receives.
    testsupport::WriteFile(FIni, "[Database]\nPath=C:\\Donn\xE9" "es\\base.abs\n"
                                 "[Xml]\nInPath=entree.xml\nOutPath=sortie.xml\n");
  }

  // Runs start-up on its own application object with this command line; the main window, if
  // any, is closed as soon as the event loop runs.
  int Start(std::vector<std::string> Args) {
    // Each call has its own application object, so a test can call Start more than once.
    TApplication application;
    std::vector<char*> argv;
    static char program[] = "gestion-dechets";
    argv.push_back(program);
    // argv points into the strings of Args, which live until Start returns.
    for (std::string& a : Args) argv.push_back(a.data());
    application.Initialize(static_cast<int>(argv.size()), argv.data());
    InstallDatabaseDialogs();
    // The timer fires once the event loop runs and closes the main form, so Demarrer returns.
    QTimer::singleShot(0, [] {
      if (Application->GetMainForm()) Application->GetMainForm()->Close();
    });
    FMainFormWasTheWindow = false;
    int code = Demarrer(gModule, gDevis, gConfig);
    // Checks that the window start-up created became the application's main form.
    FMainFormWasTheWindow = application.GetMainForm() != nullptr &&
                            (application.GetMainForm() == static_cast<TForm*>(gDevis) ||
                             application.GetMainForm() == static_cast<TForm*>(gConfig));
    return code;
  }

  testsupport::TTempDir FDir;
  // FDir is declared first, so the folder exists when this initializer asks it for a file name.
  std::string FIni = FDir.File("module.ini");
  // Records every box for the whole test and answers each with its default.
  TMessageBoxRecorder FBoxes;
  bool FMainFormWasTheWindow = false;
};

TEST_F(StartupTest, QuoteModeCreatesTheModuleThenTheWindowAndHandsItThreePathsInOrder) {
  EXPECT_EQ(Start({"DEVIS", FIni}), 0);
  // The module and its durability come first, then the window, then the base, input and output
  // paths in that order.
  EXPECT_EQ(gLog, (std::vector<std::string>{"module", "durability=normal", "devis",
                                            "base=C:\\Donn\xE9" "es\\base.abs",
                                            "entree=entree.xml", "sortie=sortie.xml"}));
  EXPECT_TRUE(gModuleExistedForWindow);
  EXPECT_TRUE(FMainFormWasTheWindow);
  EXPECT_TRUE(FBoxes.Calls().empty());
  EXPECT_EQ(TStyleManager::GetActiveStyleName(), "Smokey Quartz Orvex");
}

// The configuration's [Database] Durability reaches the data module before any window opens.
TEST_F(StartupTest, TheDurabilityOfTheConfigurationReachesTheModule) {
  // Rewrites the configuration with a Durability key, so the module gets "full" instead of
  // "normal".
  testsupport::WriteFile(FIni, "[Database]\nPath=base.abs\nDurability=full\n");
  EXPECT_EQ(Start({"CONFIG", FIni}), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"module", "durability=full", "config", "base=base.abs"}));
}

TEST_F(StartupTest, ConfigurationModeHandsOnlyTheDatabasePath) {
  EXPECT_EQ(Start({"CONFIG", FIni}), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"module", "durability=normal", "config",
                                            "base=C:\\Donn\xE9" "es\\base.abs"}));
  EXPECT_TRUE(gModuleExistedForWindow);
  EXPECT_TRUE(FMainFormWasTheWindow);
  EXPECT_TRUE(FBoxes.Calls().empty());
}

// Paths are the system's bytes from the command line to the windows: a configuration file and
// paths whose names hold characters that Windows-1252 lacks.
TEST_F(StartupTest, PathsKeepTheSystemsBytes) {
  // The file name and the paths contain bytes that are not Windows-1252; they must reach the
  // windows unchanged.
  const std::string ini = FDir.File("config-\xC5\x82.ini");
  testsupport::WriteFile(ini, "[Database]\nPath=/d/base-\xC5\x82.zev\n[Xml]\nInPath=/d/\xCE\xB1.xml\n"
                              "OutPath=/d/sortie-\xC5\x82.xml\n");
  EXPECT_EQ(Start({"DEVIS", ini}), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"module", "durability=normal", "devis", "base=/d/base-\xC5\x82.zev",
                                            "entree=/d/\xCE\xB1.xml",
                                            "sortie=/d/sortie-\xC5\x82.xml"}));
}

TEST_F(StartupTest, AMissingConfigurationFileStartsTheWindowWithEmptyPaths) {
  // A missing file is no error: the window opens with empty paths and no box is shown.
  EXPECT_EQ(Start({"DEVIS", FDir.File("absent.ini")}), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"module", "durability=normal", "devis", "base=", "entree=", "sortie="}));
  EXPECT_TRUE(FBoxes.Calls().empty());
}

TEST_F(StartupTest, ARejectedCommandLineCreatesNothing) {
  // The mode must be given in capitals, so "devis" is refused; a missing configuration argument is
  // refused as well. Each refusal exits with 1 and shows one error box.
  EXPECT_EQ(Start({"devis", FIni}), 1);
  EXPECT_EQ(Start({"DEVIS"}), 1);
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(gModule, nullptr);
  ASSERT_EQ(FBoxes.Calls().size(), 2u);
  EXPECT_EQ(FBoxes.Calls()[0].Text, "Le premier param\xE8tre n'est pas correct : devis");
  EXPECT_EQ(FBoxes.Calls()[1].Text, "Le nombre de param\xE8tres n'est pas correct.");
  for (const TMessageBoxCall& box : FBoxes.Calls()) {
    EXPECT_EQ(box.Kind, TMessageBoxKind::MessageBoxA);
    EXPECT_EQ(box.Caption, "Erreur");
    EXPECT_EQ(box.Flags, MB_OK | MB_ICONERROR);
  }
}

TEST_F(StartupTest, AnEscapedExceptionIsShownAndTheExitCodeIsZero) {
  const struct {
    TThrow Throw;
    const char* Text;
  } cases[] = {{TThrow::Exception, "Fen\xEAtre impossible"}, {TThrow::Other, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    gLog.clear();
    gThrowFromWindow = c.Throw;
    // This recorder is installed over FBoxes, so each case sees only its own box.
    TMessageBoxRecorder boxes;
    EXPECT_EQ(Start({"DEVIS", FIni}), 0);
    // The window's constructor throws before it logs, so only the module's entries remain.
    EXPECT_EQ(gLog, (std::vector<std::string>{"module", "durability=normal"}));
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].Kind, TMessageBoxKind::ShowException);
    EXPECT_EQ(boxes.Calls()[0].Text, c.Text);
    EXPECT_EQ(boxes.Calls()[0].Caption, "Gestion des d\xE9" "chets");
    EXPECT_EQ(boxes.Calls()[0].Flags, MB_OK | MB_ICONERROR);
  }
}

}  // namespace
