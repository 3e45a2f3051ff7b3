/*
 * Looks at and drives the windows of other X clients from a test: finds a window by its title,
 * reads its properties, sizes and pixels, and sends it close requests, pings and clicks. The
 * display's name comes from a file if one was set, else from the environment, and Open turns it
 * into the connection that the window functions take. Open also installs an error handler for the
 * whole process, which the rest relies on: a window can vanish between two requests, and the
 * failure then shows in a return value.
 */
#include "x11_tools.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace support::x11 {
namespace {

// Xlib's default handler ends the process on a protocol error such as BadWindow. With this one
// only the failing request is lost; Xlib ignores the value returned.
int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

template <typename T>
struct XFreeDeleter {
  // unique_ptr skips the deleter for null, so a reply without data needs no check before it is
  // wrapped.
  void operator()(T* data) const { XFree(data); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter<T>>;

// A colour channel of a pixel scaled to 0..255, whatever the visual's masks.
int Channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would make both the bit count undefined and the division below one by zero.
  // Example: mask 0xF800 gives shift 11 and top 31, so a channel value of 16 becomes 16 * 255 / 31
  // = 131.
  if (mask == 0) return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long top = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
}

// Matches the whole title, in either property: _NET_WM_NAME holds UTF-8, while WM_NAME may hold
// the same title in another encoding. A missing property equals no name.
bool IsNamed(Display* display, Window window, const std::string& name) {
  for (const char* property : {"WM_NAME", "_NET_WM_NAME"}) {
    if (TextProperty(display, window, property) == name) return true;
  }
  return false;
}

// Searches depth first, because a window manager may put the client's window inside a frame of its
// own. A window with the right name that is not viewable is passed over, but its children are
// still searched. A window that vanishes meanwhile counts as having no children, and the search
// goes on with its siblings.
Window FindBelow(Display* display, Window parent, const std::string& name) {
  Window root = 0;
  Window parentOfParent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count)) return 0;
  const XPtr<Window> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (IsNamed(display, children[i], name) &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      return children[i];
    }
    if (Window found = FindBelow(display, children[i], name)) return found;
  }
  return 0;
}

bool ListsProtocol(Display* display, Window window, const char* protocol) {
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
  const XPtr<Atom> owned(protocols);
  const Atom wanted = XInternAtom(display, protocol, False);
  for (int i = 0; i < count; ++i) {
    if (protocols[i] == wanted) return true;
  }
  return false;
}

}  // namespace

DisplayPtr Open(const std::string& name) {
  // Set before connecting and never put back, so it holds for every Xlib connection of the
  // process.
  XSetErrorHandler(IgnoreError);
  return DisplayPtr(XOpenDisplay(name.c_str()));
}

// Gives the first line without its newline, or an empty string when the file cannot be read.
std::string ReadDisplayName(const std::string& file) {
  std::ifstream in(file);
  std::string name;
  std::getline(in, name);
  return name;
}

namespace {
std::string displayFile;
}  // namespace

void SetDisplayFile(const std::string& file) {
  displayFile = file;
}

std::string TestDisplayName() {
  // The file is read anew at each call, so it need not exist yet when SetDisplayFile names it.
  if (!displayFile.empty()) return ReadDisplayName(displayFile);
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

std::string TestDisplaySource() {
  return displayFile.empty() ? std::string("$DISPLAY (no --display-file given)") : displayFile;
}

std::optional<std::string> TextProperty(Display* display, Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 4096 bytes are read and a longer text is cut there.
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &items, &remaining, &data);
  const XPtr<unsigned char> owned(data);
  // Type 0 means that the window has no such property. Only format 8 is text made of bytes; 16 and
  // 32 would arrive as shorts and longs.
  if (status != Success || type == 0 || format != 8 || data == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data), items);
}

Window FindViewableWindow(Display* display, const std::string& name) {
  // False keeps the events already queued for whoever reads them later.
  XSync(display, False);
  return FindBelow(display, DefaultRootWindow(display), name);
}

Window WaitForWindow(Display* display, const std::string& name, Clock::time_point deadline) {
  Window window = 0;
  // The lambda stores each search's result, so when the deadline passes without a match the last
  // one, 0, is returned.
  WaitUntil([&] { return (window = FindViewableWindow(display, name)) != 0; }, deadline,
            std::chrono::milliseconds(50));
  return window;
}

QImage Grab(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  // The server refuses this for a window that is not viewable, reaches off the screen or shrank
  // since its size was read; the result is then null and the caller gets an empty image.
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      line[x] = qRgb(Channel(pixel, image->red_mask), Channel(pixel, image->green_mask),
                     Channel(pixel, image->blue_mask));
    }
  }
  // Frees the pixel data along with the structure, which XFree on the image alone would not.
  XDestroyImage(image);
  return out;
}

bool AcceptsDeleteWindow(Display* display, Window window) {
  return ListsProtocol(display, window, "WM_DELETE_WINDOW");
}

bool AnswersPing(Display* display, Window window) {
  return ListsProtocol(display, window, "_NET_WM_PING");
}

bool Ping(Display* display, Window window, Clock::time_point deadline) {
  // Each ping carries a new number, so a late answer to one that timed out is not taken for the
  // answer to this one.
  static long serial = 0;
  struct Answer {
    Window root, window;
    Atom protocols, ping;
    long sent;
  } answer{DefaultRootWindow(display), window, XInternAtom(display, "WM_PROTOCOLS", False),
           XInternAtom(display, "_NET_WM_PING", False), ++serial};
  // The answer goes to the root window, for the clients that listen to its structure (so Qt
  // sends it). Only the answer is taken from the queue; other events stay for their readers.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, answer.root, &attributes)) return false;
  // XSelectInput replaces this client's whole mask on the root window, so the old mask is kept in
  // the request and restored after the wait, answered or not.
  XSelectInput(display, answer.root, attributes.your_event_mask | StructureNotifyMask);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = answer.protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(answer.ping);
  event.xclient.data.l[1] = answer.sent;  // a time stamp, given back in the answer
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  // Xlib takes a plain function pointer here, so the lambda captures nothing and gets the expected
  // answer through its data argument.
  const auto isAnswer = [](Display*, XEvent* e, XPointer data) -> Bool {
    const auto* a = reinterpret_cast<const Answer*>(data);
    return e->type == ClientMessage && e->xclient.window == a->root &&
           e->xclient.message_type == a->protocols && e->xclient.format == 32 &&
           e->xclient.data.l[0] == static_cast<long>(a->ping) && e->xclient.data.l[1] == a->sent &&
           e->xclient.data.l[2] == static_cast<long>(a->window);
  };
  const bool answered = WaitUntil(
      [&] {
        XEvent e;
        return XCheckIfEvent(display, &e, isAnswer, reinterpret_cast<XPointer>(&answer)) == True;
      },
      deadline, std::chrono::milliseconds(2));
  XSelectInput(display, answer.root, attributes.your_event_mask);
  XFlush(display);
  return answered;
}

// The second ping is sent only after the first was answered, so its answer shows that the client
// came back to reading events after that. Both share one deadline, and a failed first ping skips
// the second.
bool WaitUntilHandled(Display* display, Window window, Clock::time_point deadline) {
  return Ping(display, window, deadline) && Ping(display, window, deadline);
}

// Only asks, and returns without waiting: the client decides whether to close. AcceptsDeleteWindow
// tells whether it takes part in this protocol.
void RequestClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Climbs to the ancestor directly below the root: the window manager's frame if there is one, else
// the window itself.
Window TopLevelFrame(Display* display, Window window) {
  Window current = window;
  while (true) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failure halfway up gives the window passed in, not the ancestor reached so far.
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return window;
    const XPtr<Window> owned(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

QSize OuterSize(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, TopLevelFrame(display, window), &attributes)) return {};
  // X keeps the border out of width and height, and it lies on both sides: 300 wide with a border
  // of 1 gives 302.
  return {attributes.width + 2 * attributes.border_width,
          attributes.height + 2 * attributes.border_width};
}

QSize ClientSize(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  return {attributes.width, attributes.height};
}

std::optional<SizeLimits> NormalHintsLimits(Display* display, Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, &hints, &supplied)) return std::nullopt;
  // Both limits must be set; a window with only a minimum or only a maximum gives no result.
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return std::nullopt;
  return SizeLimits{{hints.min_width, hints.min_height}, {hints.max_width, hints.max_height}};
}

std::optional<MotifHints> ReadMotifHints(Display* display, Window window) {
  const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, atom, 0, 5, False, AnyPropertyType, &type,
                                        &format, &items, &remaining, &data);
  const XPtr<unsigned char> owned(data);
  // Fewer than three items would leave the reads below outside the data.
  if (status != Success || format != 32 || items < 3 || data == nullptr) return std::nullopt;
  const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32: longs
  return MotifHints{values[0], values[1], values[2]};
}

// X lets only one client at a time select SubstructureRedirectMask on the root window, and a
// window manager must do so to control other clients' windows. all_event_masks joins the
// selections of all clients, so it shows here.
bool WindowManagerRuns(Display* display) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) &&
         (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

// Sends the events straight to the window: the pointer does not move, and x and y count from the
// window's own corner. The root coordinates are worked out as well, for clients that place things
// such as menus by them.
void Click(Display* display, Window window, int x, int y, unsigned int button) {
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XEvent event{};
  event.xbutton.window = window;
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.time = CurrentTime;
  event.xbutton.x = x;
  event.xbutton.y = y;
  event.xbutton.x_root = rootX;
  event.xbutton.y_root = rootY;
  event.xbutton.button = button;
  event.xbutton.same_screen = True;
  event.xbutton.type = ButtonPress;
  // True passes the event up to an ancestor if no client selected button presses on the window
  // itself.
  XSendEvent(display, window, True, ButtonPressMask, &event);
  event.xbutton.type = ButtonRelease;
  // The state tells which buttons were down just before the event: none for the press, the pressed
  // one for the release.
  event.xbutton.state = button == Button1 ? Button1Mask : Button3Mask;
  XSendEvent(display, window, True, ButtonReleaseMask, &event);
  XFlush(display);
}

}  // namespace support::x11
