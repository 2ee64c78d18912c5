/*
 * Drives the test's X display in two ways. Direct Xlib calls find windows by their UTF-8 caption,
 * read frame extents and screen size, and send WM_DELETE_WINDOW. Shell commands run through Run
 * (xdotool, wmctrl, import) give input, geometry and screenshots. Each Xlib helper opens its own
 * connection and closes it before returning. Input helpers pause 150 ms afterwards so the program
 * can react before the next step. TProgram and TWindowManager fork child processes, and their
 * destructors end any child still running.
 */
#include "tests/e2e/X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// Runs a shell command; its standard output, and its exit status in *ExitCode when asked.
std::string Run(const std::string& command, int* ExitCode = nullptr) {
  // popen runs the command through /bin/sh, so callers wrap free text such as paths and typed text
  // in Quoted.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  const int status = pclose(pipe);
  // A command that did not exit normally, for example one killed by a signal, reports -1, so
  // Succeeds counts it as a failure.
  if (ExitCode) *ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// True only on exit status 0; the command's output is discarded.
bool Succeeds(const std::string& command) {
  int status = -1;
  Run(command, &status);
  return status == 0;
}

// Single quotes for the shell around any text.
std::string Quoted(const std::string& Text) {
  std::string out = "'";
  // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : Text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Id(unsigned long Window) { return std::to_string(Window); }

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// The caption of a window as the toolkit sets it: _NET_WM_NAME in UTF-8. Read here rather than
// through xdotool, whose name search depends on the locale for anything beyond ASCII.
std::string windowCaption(Display* display, Window window) {
  Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string caption;
  // The length is counted in 32-bit units, so at most 4096 bytes are read, and only the
  // UTF8_STRING type is asked for.
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    // A window with no _NET_WM_NAME, or one of another type, gets "" and so matches only an empty
    // caption.
    if (type == utf8 && format == 8) caption.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return caption;
}

// Windows come and go while the tree is walked: a request about a window that has just gone is
// answered with an error, which must not end the test (Xlib's default handler exits).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

Display* openDisplay() {
  // Xlib keeps one error handler for the whole process, so it is installed again before every
  // connection.
  XSetErrorHandler(ignoreXError);
  return XOpenDisplay(nullptr);
}

// Depth first through the window tree below Parent: the first viewable window with Caption.
Window findWindow(Display* display, Window parent, const std::string& caption) {
  Window root, up;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window that vanished since its parent was listed fails here, and its subtree is skipped.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  // Each child is tested before its subtree is searched, and the loop stops at the first match.
  // The search also descends into windows that are not viewable, such as window manager frames.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && windowCaption(display, children[i]) == caption)
      found = children[i];
    else
      found = findWindow(display, children[i], caption);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// Polls every 100 ms on one connection. With a TimeoutMs of zero or less it returns 0 without
// searching.
unsigned long WaitForWindow(const std::string& Caption, int TimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_ptr<Display, int (*)(Display*)> display(openDisplay(), XCloseDisplay);
  if (!display) throw std::runtime_error("no X display");
  while (std::chrono::steady_clock::now() < deadline) {
    Window found = findWindow(display.get(), DefaultRootWindow(display.get()), Caption);
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

bool WaitForNoWindow(const std::string& Caption, int TimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_ptr<Display, int (*)(Display*)> display(openDisplay(), XCloseDisplay);
  if (!display) throw std::runtime_error("no X display");
  // Unlike WaitForWindow, the window is checked before the deadline, so a timeout of zero still
  // gives one look.
  while (findWindow(display.get(), DefaultRootWindow(display.get()), Caption)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TWindowGeometry Geometry(unsigned long Window) {
  // Each value is the integer after the first occurrence of its key in the --shell output; a
  // missing key gives 0.
  std::string out = Run("xdotool getwindowgeometry --shell " + std::to_string(Window));
  TWindowGeometry g;
  auto value = [&](const char* key) {
    auto p = out.find(key);
    return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + std::string(key).size());
  };
  g.X = value("X=");
  g.Y = value("Y=");
  g.Width = value("WIDTH=");
  g.Height = value("HEIGHT=");
  return g;
}

TFrameExtents FrameExtents(unsigned long Window) {
  std::unique_ptr<Display, int (*)(Display*)> display(openDisplay(), XCloseDisplay);
  if (!display) throw std::runtime_error("no X display");
  TFrameExtents extents;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // EWMH orders the four values left, right, top, bottom. Format-32 data arrives as an array of
  // long, hence the cast. Without the property, all extents stay 0.
  if (XGetWindowProperty(display.get(), Window,
                         XInternAtom(display.get(), "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (count == 4) {
      const long* values = reinterpret_cast<const long*>(data);
      extents = {static_cast<int>(values[0]), static_cast<int>(values[1]),
                 static_cast<int>(values[2]), static_cast<int>(values[3])};
    }
    XFree(data);
  }
  return extents;
}

TWindowGeometry ScreenSize() {
  std::unique_ptr<Display, int (*)(Display*)> display(openDisplay(), XCloseDisplay);
  if (!display) throw std::runtime_error("no X display");
  TWindowGeometry g;
  g.Width = DisplayWidth(display.get(), DefaultScreen(display.get()));
  g.Height = DisplayHeight(display.get(), DefaultScreen(display.get()));
  return g;
}

void FocusAndType(unsigned long Window, const std::string& XdotoolKey) {
  // --sync waits until the focus has arrived before the key is sent. The key text reaches the
  // shell unquoted.
  Run("xdotool windowfocus --sync " + std::to_string(Window) + " key " + XdotoolKey);
}

void RequestClose(unsigned long Window) {
  // This connection is closed by hand at the end, not by a unique_ptr.
  Display* display = openDisplay();
  if (!display) throw std::runtime_error("no X display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, X delivers the event to the client that created the window, which
  // handles it as a click on its close box.
  XSendEvent(display, Window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

void Activate(unsigned long Window) {
  Run("xdotool windowactivate --sync " + Id(Window));
  Settle();
}

void ClickAt(unsigned long Window, int X, int Y, int Count) {
  // X and Y are relative to the window. Button 1 is pressed Count times, 80 ms apart, so a Count
  // of 2 gives a double click.
  Run("xdotool mousemove --window " + Id(Window) + " " + std::to_string(X) + " " +
      std::to_string(Y) + " click --repeat " + std::to_string(Count) + " --delay 80 1");
  Settle();
}

void TypeText(const std::string& Text) {
  // -- ends xdotool's options, so text that starts with '-' is still typed.
  Run("xdotool type --delay 40 -- " + Quoted(Text));
  Settle();
}

void PressKeys(const std::string& XdotoolKeys) {
  // The names are unquoted, so "Down Down" presses two keys in order, 60 ms apart.
  Run("xdotool key --delay 60 " + XdotoolKeys);
  Settle();
}

bool SaveScreenshot(unsigned long Window, const std::string& Path) {
  return Succeeds("import -window " + Id(Window) + " " + Quoted(Path));
}

// -i makes wmctrl read the argument as a numeric window id, not a title.
void CloseThroughWindowManager(unsigned long Window) { Run("wmctrl -i -c " + Id(Window)); }

// 2>&1 puts wmctrl's own error text into the failure message.
std::string WindowList() { return Run("wmctrl -l 2>&1"); }

TWindowManager::TWindowManager() {
  // If a window manager already answers, FPid stays -1 and the destructor does nothing.
  if (Succeeds("wmctrl -m >/dev/null 2>&1")) return;
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    // In the child, openbox's output goes to /dev/null. If exec fails, _exit(127) ends the child
    // without running the test process's exit handlers.
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    execlp("openbox", "openbox", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 50 ms for up to 10 s, and stops early with an error if openbox has already exited.
  while (!Succeeds("wmctrl -m >/dev/null 2>&1")) {
    if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
      FPid = -1;
      throw std::runtime_error("openbox ended at its start");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
      throw std::runtime_error("openbox did not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TWindowManager::~TWindowManager() {
  // Only an openbox started by this object is stopped.
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  waitpid(FPid, nullptr, 0);
}

TProgram::TProgram(const std::string& Path, const std::vector<std::string>& Args,
                   const std::vector<std::string>& Env) {
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    // putenv changes only the child's inherited environment, just before exec, so the test's own
    // environment is untouched.
    for (const auto& kv : Env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv = {const_cast<char*>(Path.c_str())};
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so Path must name the file. If exec fails, the child exits with
    // 127, which WaitExit returns as 127.
    execv(Path.c_str(), argv.data());
    _exit(127);
  }
}

TProgram::~TProgram() {
  // A program never reaped by WaitExit is killed and reaped, so it does not outlive the test.
  if (!FExited && FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

int TProgram::WaitExit(int TimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!FExited) {
    // Polled with WNOHANG every 20 ms. Once reaped, FExited skips waitpid, and later calls return
    // the same code.
    pid_t r = waitpid(FPid, &FStatus, WNOHANG);
    if (r == FPid) {
      FExited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A program killed by SIGKILL (9) gives 137.
  return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus);
}

}  // namespace e2e
