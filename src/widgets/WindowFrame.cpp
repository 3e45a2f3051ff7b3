// The window's frame. On X the window tree and the server's own geometry are asked directly,
// since window managers differ in what they publish; they answer in device pixels, which the
// window's device pixel ratio turns into the window's own.
#include "widgets/WindowFrame.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace {

xcb_connection_t* X11Connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  const XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Where a top-level X window and the frame around it stand on the root window: the frame is the
// window's ancestor just below the root, its border included, or the window itself when nothing
// framed it.
struct XcbPlacement {
  QRect outer, client;
};
std::optional<XcbPlacement> XcbPlace(xcb_connection_t* connection, xcb_window_t window) {
  xcb_window_t top = window;
  while (true) {
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr), &std::free);
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
    top = tree->parent;
  }
  const XcbReply<xcb_get_geometry_reply_t> frame(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr), &std::free);
  const XcbReply<xcb_get_geometry_reply_t> client(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
      &std::free);
  if (!frame || !client) return std::nullopt;
  const XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, window, frame->root, 0, 0), nullptr),
      &std::free);
  if (!origin) return std::nullopt;
  return XcbPlacement{QRect(frame->x, frame->y, frame->width + 2 * frame->border_width,
                            frame->height + 2 * frame->border_width),
                      QRect(origin->dst_x, origin->dst_y, client->width, client->height)};
}

// The left and right frame of a top-level X window, in device pixels: from the extents the window
// manager publishes, else from the frame window it put the window into; 0 when nothing framed it.
int XcbFrameWidth(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
  if (extents != XCB_ATOM_NONE) {
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
      return static_cast<int>(values[0] + values[1]);  // left, right, top, bottom
    }
  }
  const std::optional<XcbPlacement> place = XcbPlace(connection, window);
  return place ? place->outer.width() - place->client.width() : 0;
}

}  // namespace

TWindowFrame::TWindowFrame(QWidget* window, int outerWidth, std::function<void(int)> layOut)
    : window_(window), outerWidth_(outerWidth), layOut_(std::move(layOut)) {}

void TWindowFrame::Shown() {
  if (!centred_) {
    centred_ = true;
    ForbidResizeAndMaximise();
    Centre();
  }
  KeepOuterWidth();
}

void TWindowFrame::Moved() {
  KeepOuterWidth();
}

void TWindowFrame::Resized() {
  KeepFixedSize();
}

// The outer width is fixed: the client gets what the frame leaves. A frame is known only once a
// window manager has framed the window, so this runs when the window is shown and whenever the
// window system reports a new parent, geometry or frame extents, until the first frame is seen.
// From then on the client's size is fixed for good: nothing a window manager does later
// (minimising, restoring, moving) changes it.
void TWindowFrame::KeepOuterWidth() {
  if (frameKnown_ || !window_->isWindow()) return;
  const int client = ClientWidthFor(outerWidth_);
  if (client == window_->width()) return;
  layOut_(client);
  if (frameKnown_ && centred_) Centre();
}

// The client width that the frame leaves of `outerWidth`, both in the window's own pixels. On X
// the window tree is asked directly (what the toolkit caches may predate the frame), in device
// pixels: a frame of 2 device pixels a side leaves a scale-2 window 538 of its own pixels.
int TWindowFrame::ClientWidthFor(int outerWidth) {
  int frame = 0;
  double scale = 1;
  if (xcb_connection_t* connection = X11Connection()) {
    frame = XcbFrameWidth(connection, static_cast<xcb_window_t>(window_->winId()));
    scale = window_->devicePixelRatioF();
  } else {
    frame = window_->frameGeometry().width() - window_->geometry().width();
  }
  if (frame > 0) frameKnown_ = true;
  return static_cast<int>(std::lround((outerWidth * scale - frame) / scale));
}

// Reports of a new parent, geometry or frame extents: the frame and the window's size are looked
// at once the toolkit has taken them in.
void TWindowFrame::NativeEvent(const QByteArray& eventType, void* message) {
  if (eventType != "xcb_generic_event_t") return;
  const auto* generic = static_cast<const xcb_generic_event_t*>(message);
  switch (generic->response_type & ~0x80) {
    case XCB_REPARENT_NOTIFY:
    case XCB_PROPERTY_NOTIFY:
      if (!frameKnown_) {
        QMetaObject::invokeMethod(
            window_, [this] { KeepOuterWidth(); }, Qt::QueuedConnection);
      }
      break;
    case XCB_CONFIGURE_NOTIFY:
      QMetaObject::invokeMethod(
          window_,
          [this] {
            KeepOuterWidth();
            KeepFixedSize();
            KeepCentredWhileFraming();
          },
          Qt::QueuedConnection);
      break;
    default:
      break;
  }
}

// Centred on the screen, the frame included.
void TWindowFrame::Centre() {
  QScreen* screen = window_->screen();
  if (screen == nullptr) return;
  xcb_connection_t* connection = X11Connection();
  QWindow* handle = window_->windowHandle();
  const std::optional<XcbPlacement> place =
      connection != nullptr && handle != nullptr
          ? XcbPlace(connection, static_cast<xcb_window_t>(window_->winId()))
          : std::nullopt;
  if (place && place->outer != place->client) {
    // Framed on X: the frame as the window tree has it, in device pixels, centred on the screen
    // in device pixels; the window moved by its own position, in its own pixels.
    const double scale = window_->devicePixelRatioF();
    const QRect available = screen->availableGeometry();
    QRect frame = place->outer;
    frame.moveCenter(QPoint(static_cast<int>(std::lround(available.center().x() * scale)),
                            static_cast<int>(std::lround(available.center().y() * scale))));
    const QPoint client = frame.topLeft() + (place->client.topLeft() - place->outer.topLeft());
    handle->setPosition(static_cast<int>(std::lround(client.x() / scale)),
                        static_cast<int>(std::lround(client.y() / scale)));
    centredFrame_ = place->outer.size();
    return;
  }
  QRect frame = window_->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window_->move(frame.topLeft());
}

// Once framed and centred, centred again if the frame around it has since changed size: the
// user's moves keep the frame's size, so they stay where the user put the window.
void TWindowFrame::KeepCentredWhileFraming() {
  if (!frameKnown_ || !centred_ || centredFrame_.isEmpty()) return;
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return;
  const std::optional<XcbPlacement> place =
      XcbPlace(connection, static_cast<xcb_window_t>(window_->winId()));
  if (place && place->outer != place->client && place->outer.size() != centredFrame_) Centre();
}

// The window's own size, back after whoever resized it from outside: a window manager honours
// another client's request to resize the window, whatever its size hints say. On X the server's
// own record of the size, in device pixels, is what counts; a request that the window manager
// has not carried out a moment later is made again, a few times.
void TWindowFrame::KeepFixedSize() {
  if (window_->minimumSize() != window_->maximumSize()) return;
  const QSize fixed = window_->minimumSize();
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) {
    if (window_->size() != fixed) {
      QMetaObject::invokeMethod(
          window_, [this] { window_->resize(window_->minimumSize()); }, Qt::QueuedConnection);
    }
    return;
  }
  // The toolkit's own rounding of a size into device pixels.
  const QSize device = fixed * window_->devicePixelRatioF();
  const auto window = static_cast<xcb_window_t>(window_->winId());
  const XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
      &std::free);
  if (!geometry || (geometry->width == device.width() && geometry->height == device.height())) {
    sizeAttempts_ = 0;
    return;
  }
  if (sizeAttempts_ >= 8) return;  // a window manager that insists: leave it be
  ++sizeAttempts_;
  const std::uint32_t size[2] = {static_cast<std::uint32_t>(device.width()),
                                 static_cast<std::uint32_t>(device.height())};
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       size);
  xcb_flush(connection);
  QTimer::singleShot(250, window_, [this] { KeepFixedSize(); });
}

// Tells the window manager, in the Motif hints that many window managers read, that the window
// can be moved, minimised and closed but neither resized nor maximised, and that its frame has
// no resize handles and no maximise button.
void TWindowFrame::ForbidResizeAndMaximise() {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr || window_->windowHandle() == nullptr) return;
  const xcb_atom_t atom = Atom(connection, "_MOTIF_WM_HINTS");
  if (atom == XCB_ATOM_NONE) return;
  enum : std::uint32_t { kFunctions = 1, kDecorations = 2 };
  enum : std::uint32_t { kMove = 4, kMinimise = 8, kClose = 32 };
  enum : std::uint32_t { kBorder = 2, kTitle = 8, kMenu = 16, kMinimiseButton = 32 };
  // flags, functions, decorations, input mode, status
  const std::uint32_t hints[5] = {kFunctions | kDecorations, kMove | kMinimise | kClose,
                                  kBorder | kTitle | kMenu | kMinimiseButton, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                      static_cast<xcb_window_t>(window_->winId()), atom, atom, 32, 5, hints);
  xcb_flush(connection);
}
