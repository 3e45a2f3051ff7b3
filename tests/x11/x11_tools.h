// Reading a real X display from outside: finding a top-level window by its name, reading its
// properties, grabbing its pixels and asking it to close as a window manager would.
#pragma once

// Qt before Xlib: Xlib's macros (None, Bool, Status...) clash with names in Qt's headers.
#include <QImage>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace x11 {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display; a request on a window that has gone away (the program may exit while we
// look) is ignored instead of ending this process, as Xlib's default handler would.
DisplayPtr Open(const std::string& name);

// The display name (":N") written to a file by the display fixture, without the line end.
std::string ReadDisplayName(const std::string& file);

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

}  // namespace x11
