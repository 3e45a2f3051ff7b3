// Reading a real X display from outside: finding a top-level window by its name, reading its
// properties, grabbing its pixels and asking it to close as a window manager would.
#pragma once

// Qt before Xlib: Xlib's macros (None, Bool, Status...) clash with names in Qt's headers.
#include <QImage>
#include <QSize>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "polling.h"

namespace support::x11 {

using support::Clock;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display; a request on a window that has gone away (the program may exit while we
// look) is ignored instead of ending this process, as Xlib's default handler would.
DisplayPtr Open(const std::string& name);

// The display name (":N") written to a file by the display fixture, without the line end.
std::string ReadDisplayName(const std::string& file);

// The display the tests use: the one named in the file given with SetDisplayFile (the test
// entry's --display-file=FILE, as CTest passes it for the level's own display fixture), else
// $DISPLAY; empty when neither names one.
void SetDisplayFile(const std::string& file);
std::string TestDisplayName();
// Where the name came from, for failure messages.
std::string TestDisplaySource();

// The 8-bit text of a property of any type, or nothing when the window does not have it.
std::optional<std::string> TextProperty(Display* display, Window window, const char* property);

// The viewable window named `name` (WM_NAME or _NET_WM_NAME) anywhere below the root, or 0.
Window FindViewableWindow(Display* display, const std::string& name);

// The same, polled until it appears or the deadline passes (then 0).
Window WaitForWindow(Display* display, const std::string& name, Clock::time_point deadline);

// The window's pixels, its frame included if it has one; a null image when it cannot be read.
QImage Grab(Display* display, Window window);

// Whether the window takes part in WM_DELETE_WINDOW, the window manager's close request.
bool AcceptsDeleteWindow(Display* display, Window window);

// Sends WM_DELETE_WINDOW in a WM_PROTOCOLS client message, as a window manager's close button.
void RequestClose(Display* display, Window window);

// Whether the window takes part in _NET_WM_PING, the window manager's check that it responds.
bool AnswersPing(Display* display, Window window);

// Pings the window as a window manager does and waits for the answer; false when none came by
// the deadline. A program answers when it reads the ping from the display.
bool Ping(Display* display, Window window, Clock::time_point deadline);

// Waits until the program of a window that answers pings has handled, its widgets included,
// every event sent to the window before the call (a click, a key); false when it has not by the
// deadline. Qt answers a ping as it reads it, then hands the events read with it to the widgets
// before it reads more: so a second ping, sent once the first is answered, is answered only
// after the widgets had all that came before the first.
bool WaitUntilHandled(Display* display, Window window, Clock::time_point deadline);

// The window a window manager framed `window` in (its ancestor just below the root), or the
// window itself when nothing framed it.
Window TopLevelFrame(Display* display, Window window);

// The outer size of the frame around `window`, its border included.
QSize OuterSize(Display* display, Window window);

// The window's own size, without any frame.
QSize ClientSize(Display* display, Window window);

// WM_NORMAL_HINTS: the minimum and maximum size, or nothing when the window gives none.
struct SizeLimits {
  QSize minimum, maximum;
};
std::optional<SizeLimits> NormalHintsLimits(Display* display, Window window);

// _MOTIF_WM_HINTS: flags, functions, decorations; nothing when the window has none.
struct MotifHints {
  unsigned long flags = 0, functions = 0, decorations = 0;
  static constexpr unsigned long kFunctions = 1, kDecorations = 2;          // flags
  static constexpr unsigned long kAll = 1, kResize = 2, kMaximize = 16;     // functions
  static constexpr unsigned long kResizeHandles = 4, kMaximizeButton = 64;  // decorations
};
std::optional<MotifHints> ReadMotifHints(Display* display, Window window);

// Whether a window manager runs: some client redirects the root window's structure requests.
bool WindowManagerRuns(Display* display);

// A left or right button press and release at (x, y) of the window, as the server would send it.
void Click(Display* display, Window window, int x, int y, unsigned int button);

}  // namespace support::x11
