/*
 * Holds the program-wide application object, which links itself into the global Application
 * pointer for its lifetime. Initialize stores the command line and creates the Qt application; Run
 * then shows the main form and enters the Qt event loop. Event exceptions pass through
 * HandleException to a message box, or to standard error when no application object exists.
 */
#include "shell/Application.h"

#include <QApplication>
#include <cstdio>

#include "engine/base/ZEVExcept.h"
#include "shell/EngineNames.h"
#include "shell/EventDispatch.h"
#include "shell/MessageBoxes.h"

TApplication* Application = nullptr;

namespace {
// "Gestion des déchets" in Windows-1252.
const char kDefaultTitle[] = "Gestion des d\xE9" "chets";
}  // namespace

TApplication::TApplication()
    : TComponent(nullptr), FTitle(kDefaultTitle), FPrevious(Application) {
  Application = this;
}

TApplication::~TApplication() {
  // Owned forms are destroyed first, while the QApplication they need still exists.
  DestroyComponents();
  FMainForm = nullptr;
  FQApplication.reset();
  if (Application == this) Application = FPrevious;
}

void TApplication::Initialize(int Argc, char** Argv) {
  FArguments.assign(Argv, Argv + std::max(Argc, 0));
  // Fonts set on a form reach its controls also under the visual style's style sheet.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  if (!QCoreApplication::instance()) {
    static char fallbackName[] = "gestion-dechets";
    // Qt keeps argc and argv by reference, so both live in members; only the program name is
    // passed.
    FQtArgv = {FArguments.empty() ? fallbackName : FArguments[0].data(), nullptr};
    FQtArgc = 1;
    FQApplication = std::make_unique<QApplication>(FQtArgc, FQtArgv.data());
  }
  // Closing the last window does not quit Qt on its own; the loop ends through
  // QCoreApplication::exit, as Terminate calls it.
  QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Run() {
  if (!FMainForm || !QCoreApplication::instance()) return;
  FTerminated = false;
  // Showing runs as an event so its exceptions reach the exception display; the loop starts only
  // if showing left the form visible and did not terminate.
  FireEvent([this] { FMainForm->Show(); });
  if (!FTerminated && FMainForm && FMainForm->GetVisible()) QCoreApplication::exec();
}

void TApplication::Terminate() {
  FTerminated = true;
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

void TApplication::ShowException(const std::exception& E) {
  TMessageBoxCall call;
  call.Kind = TMessageBoxKind::ShowException;
  auto* own = dynamic_cast<const Exception*>(&E);
  call.Text = own ? own->Message() : AnsiString(E.what());
  call.Caption = FTitle;
  call.Flags = MB_OK | MB_ICONERROR;
  ShowMessageBox(call);
}

void TApplication::ShowUnknownException() { ShowException(Exception(AnsiString())); }

void TApplication::HandleException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowUnknownException();
  }
}

void TApplication::FormDestroyed(TForm* Form) {
  if (FMainForm == Form) FMainForm = nullptr;
}

int TApplication::ParamCount() const {
  // The program name at index 0 is not counted: three stored arguments give 2.
  return FArguments.empty() ? 0 : static_cast<int>(FArguments.size()) - 1;
}

AnsiString TApplication::ParamStr(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FArguments.size())) return AnsiString();
  // The arguments arrive in the locale's encoding (UTF-8); bytes that are not UTF-8 are taken
  // as they are, so nothing written in the host's single-byte code page is lost.
  const std::string& argument = FArguments[Index];
  return zev::IsValidUtf8(argument) ? zev::AnsiFromUtf8(argument) : argument;
}

TFileName TApplication::ParamFileName(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FArguments.size())) return TFileName();
  return FArguments[Index];
}

AnsiString ApplicationTitle() { return Application ? Application->GetTitle() : kDefaultTitle; }

int ParamCount() { return Application ? Application->ParamCount() : 0; }
AnsiString ParamStr(int Index) { return Application ? Application->ParamStr(Index) : AnsiString(); }

void HandleEventException() noexcept {
  try {
    if (Application) {
      Application->HandleException();
      return;
    }
    try {
      throw;
    } catch (const std::exception& e) {
      // Without an application object the message goes to standard error, converted to UTF-8.
      std::fprintf(stderr, "%s\n", zev::Utf8FromAnsi(e.what()).c_str());
    } catch (...) {
      std::fprintf(stderr, "unknown exception\n");
    }
  } catch (...) {
    // A failing message box must not take the event loop down.
  }
}
