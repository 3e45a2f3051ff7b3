// Entry of the x11 tests. The tests drive a real program on a real X display from outside, so
// this process needs no Qt application object: Qt serves only to write images.
//
//   x11_tests [gtest options] [--display-file=FILE]
//                                              runs the tests on the display named in FILE
//                                              (the display fixture's), else on $DISPLAY
//   x11_tests --grab-window NAME FILE [WAIT]   waits for the viewable window NAME on $DISPLAY,
//                                              then WAIT seconds more (default 0), and writes
//                                              its pixels to FILE (PNG); used by
//                                              scripts/screenshot
//   x11_tests --grab-menu NAME X Y FILE [WAIT] as --grab-window, but first a right click at
//                                              (X, Y) of the window, and then the screen where
//                                              the window lies, its menu over it
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "x11_tools.h"

namespace {

constexpr auto kWindowDeadline = std::chrono::seconds(20);

constexpr auto kMenuOpens = std::chrono::milliseconds(700);

// --grab-window NAME FILE [WAIT], or with `withMenu` --grab-menu NAME X Y FILE [WAIT].
int GrabWindow(int argc, char** argv, bool withMenu) {
  const int first = withMenu ? 5 : 3;  // FILE's place
  if (argc < first + 1 || argc > first + 2) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0],
                 withMenu ? "--grab-menu NAME X Y FILE [WAIT_SECONDS]"
                          : "--grab-window NAME FILE [WAIT_SECONDS]");
    return 2;
  }
  const std::string name = argv[2];
  const char* file = argv[first];
  const double wait = argc == first + 2 ? std::atof(argv[first + 1]) : 0.0;
  const char* displayName = std::getenv("DISPLAY");
  support::x11::DisplayPtr display = support::x11::Open(displayName ? displayName : "");
  if (!display) {
    std::fprintf(stderr, "grab-window: cannot open the display \"%s\"\n",
                 displayName ? displayName : "");
    return 1;
  }
  const Window window =
      support::x11::WaitForWindow(display.get(), name, support::Clock::now() + kWindowDeadline);
  if (window == 0) {
    std::fprintf(stderr, "grab-window: no viewable window \"%s\" within %lld s\n", name.c_str(),
                 static_cast<long long>(kWindowDeadline.count()));
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  QImage image;
  if (withMenu) {
    support::x11::Click(display.get(), window, std::atoi(argv[3]), std::atoi(argv[4]), Button3);
    std::this_thread::sleep_for(kMenuOpens);
    // The menu is a window of its own over the program's: the screen where the frame lies.
    const Window frame = support::x11::TopLevelFrame(display.get(), window);
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XGetWindowAttributes(display.get(), frame, &attributes) &&
        XTranslateCoordinates(display.get(), frame, root, 0, 0, &x, &y, &child)) {
      image = support::x11::Grab(display.get(), root)
                  .copy(x, y, attributes.width + 2 * attributes.border_width,
                        attributes.height + 2 * attributes.border_width);
    }
  } else {
    image = support::x11::Grab(display.get(), window);
  }
  if (image.isNull() || !image.save(file, "PNG")) {
    std::fprintf(stderr, "grab-window: cannot grab \"%s\" into %s\n", name.c_str(), file);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--grab-window") {
    return GrabWindow(argc, argv, false);
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--grab-menu") return GrabWindow(argc, argv, true);
  testing::InitGoogleTest(&argc, argv);
  constexpr std::string_view kDisplayFile = "--display-file=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.starts_with(kDisplayFile)) {
      support::x11::SetDisplayFile(std::string(argument.substr(kDisplayFile.size())));
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
