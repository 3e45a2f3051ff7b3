// The window's frame: an outer width of 540 under any window manager, a size that nothing
// outside changes, and the hints that tell window managers so. On X the window tree and the
// server's own geometry are asked directly, since window managers differ in what they publish.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "UnitMain.h"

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

// The left and right frame of a top-level X window: from the extents the window manager
// publishes, else from the frame window it put the window into; 0 when nothing framed it.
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

// The outer width is 540: the client gets what the frame leaves. A frame is known only once a
// window manager has framed the window, so this runs when the window is shown and whenever the
// window system reports a new parent, geometry or frame extents, until the first frame is seen.
// From then on the client's size is fixed for good: nothing a window manager does later
// (minimising, restoring, moving) changes it or clears the image.
void TForm1::KeepOuterWidth() {
  if (FrameKnown || !isWindow()) return;
  const int frame = FrameWidth();
  if (frame > 0) FrameKnown = true;
  const int client = FormOuterWidth - frame;
  if (client == width()) return;
  LayOut(client);
  ResetBitmap();
  if (DFT) ArrangeChart();  // once the chart is set up
  if (FrameKnown && Centred) Centre();
}

// The width the frame adds to the client's. On X the window tree is asked directly: what the
// toolkit caches may predate the frame.
int TForm1::FrameWidth() {
  if (xcb_connection_t* connection = X11Connection()) {
    return XcbFrameWidth(connection, static_cast<xcb_window_t>(winId()));
  }
  return frameGeometry().width() - geometry().width();
}

// Reports of a new parent, geometry or frame extents: the frame and the window's size are looked
// at once the toolkit has taken them in.
bool TForm1::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (eventType == "xcb_generic_event_t") {
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    switch (generic->response_type & ~0x80) {
      case XCB_REPARENT_NOTIFY:
      case XCB_PROPERTY_NOTIFY:
        if (!FrameKnown) {
          QMetaObject::invokeMethod(
              this, [this] { KeepOuterWidth(); }, Qt::QueuedConnection);
        }
        break;
      case XCB_CONFIGURE_NOTIFY:
        QMetaObject::invokeMethod(
            this,
            [this] {
              KeepOuterWidth();
              KeepFixedSize();
            },
            Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QWidget::nativeEvent(eventType, message, result);
}

// Centred on the screen, the frame included.
void TForm1::Centre() {
  QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QPoint centre = screen->availableGeometry().center();
  xcb_connection_t* connection = X11Connection();
  const std::optional<XcbPlacement> place =
      connection != nullptr && windowHandle() != nullptr
          ? XcbPlace(connection, static_cast<xcb_window_t>(winId()))
          : std::nullopt;
  if (place && place->outer != place->client) {
    // Framed on X: the frame as the window tree has it, the window moved by its own position.
    QRect frame = place->outer;
    frame.moveCenter(centre);
    windowHandle()->setPosition(frame.topLeft() +
                                (place->client.topLeft() - place->outer.topLeft()));
    return;
  }
  QRect frame = frameGeometry();
  frame.moveCenter(centre);
  move(frame.topLeft());
}

// The window's own size, back after whoever resized it from outside: a window manager honours
// another client's request to resize the window, whatever its size hints say. On X the server's
// own record of the size is what counts; a request that the window manager has not carried out
// a moment later is made again, a few times.
void TForm1::KeepFixedSize() {
  if (minimumSize() != maximumSize()) return;
  const QSize fixed = minimumSize();
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) {
    if (size() != fixed) {
      QMetaObject::invokeMethod(
          this, [this] { resize(minimumSize()); }, Qt::QueuedConnection);
    }
    return;
  }
  const auto window = static_cast<xcb_window_t>(winId());
  const XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
      &std::free);
  if (!geometry || (geometry->width == fixed.width() && geometry->height == fixed.height())) {
    SizeAttempts = 0;
    return;
  }
  if (SizeAttempts >= 8) return;  // a window manager that insists: leave it be
  ++SizeAttempts;
  const std::uint32_t size[2] = {static_cast<std::uint32_t>(fixed.width()),
                                 static_cast<std::uint32_t>(fixed.height())};
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       size);
  xcb_flush(connection);
  QTimer::singleShot(250, this, [this] { KeepFixedSize(); });
}

// Tells the window manager, in the Motif hints that many window managers read, that the window
// can be moved, minimised and closed but neither resized nor maximised, and that its frame has
// no resize handles and no maximise button.
void TForm1::ForbidResizeAndMaximise() {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr || windowHandle() == nullptr) return;
  const xcb_atom_t atom = Atom(connection, "_MOTIF_WM_HINTS");
  if (atom == XCB_ATOM_NONE) return;
  enum : std::uint32_t { kFunctions = 1, kDecorations = 2 };
  enum : std::uint32_t { kMove = 4, kMinimise = 8, kClose = 32 };
  enum : std::uint32_t { kBorder = 2, kTitle = 8, kMenu = 16, kMinimiseButton = 32 };
  // flags, functions, decorations, input mode, status
  const std::uint32_t hints[5] = {kFunctions | kDecorations, kMove | kMinimise | kClose,
                                  kBorder | kTitle | kMenu | kMinimiseButton, 0, 0};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()), atom,
                      atom, 32, 5, hints);
  xcb_flush(connection);
}
