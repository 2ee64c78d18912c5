// The application object of the toolkit tests: one QApplication (offscreen) and one
// TApplication for the whole binary, made before the first test and destroyed after the last.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>

#include "shell/Application.h"
#include "shell/DatabaseDialogs.h"
#include "tests/shell/ToolkitTestSupport.h"

namespace {

class TQtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The offscreen screen is a desktop's, 1920 x 1080: the windows keep the size they were
    // designed with (a smaller screen fits them to it, which the tests of that ask for).
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen") {
      FScreens = std::filesystem::temp_directory_path() /
                 ("gd-offscreen-" + std::to_string(getpid()) + ".json");
      std::ofstream(FScreens) << "{\"screens\": [{\"name\": \"desktop\", \"x\": 0, \"y\": 0, "
                                 "\"width\": 1920, \"height\": 1080, \"logicalDpi\": 96, "
                                 "\"logicalBaseDpi\": 96, \"dpr\": 1}]}";
      setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + FScreens.string()).c_str(), 1);
    }
    static char name[] = "toolkit_tests";
    static char* argv[] = {name, nullptr};
    FApplication = std::make_unique<TApplication>();
    FApplication->Initialize(1, argv);
    InstallDatabaseDialogs();
  }
  void TearDown() override {
    FApplication.reset();
    if (!FScreens.empty()) std::filesystem::remove(FScreens);
  }

 private:
  std::unique_ptr<TApplication> FApplication;
  std::filesystem::path FScreens;
};

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

TMessageBoxRecorder::TMessageBoxRecorder(std::deque<int> Answers) : FAnswers(std::move(Answers)) {
  FPrevious = SetMessageBoxHandler([this](const TMessageBoxCall& Call) {
    FCalls.push_back(Call);
    if (FAnswers.empty()) return DefaultMessageBoxAnswer(Call);
    int answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
  });
}

TMessageBoxRecorder::~TMessageBoxRecorder() { SetMessageBoxHandler(std::move(FPrevious)); }

void TypeText(QWidget* Widget, const char* Text) {
  for (QChar c : QString::fromUtf8(Text)) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(Widget, c.toLatin1());
      continue;
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(Widget, &press);
    QApplication::sendEvent(Widget, &release);
  }
}

bool WaitForActiveWindow(QWidget* Window) { return QTest::qWaitForWindowActive(Window); }
