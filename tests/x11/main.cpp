// Entry of the x11 tests. The tests drive a real program on a real X display from outside, so
// this process needs no Qt application object: Qt serves only to write images.
//
//   x11_tests [gtest options]                  runs the tests
//   x11_tests --grab-window NAME FILE [WAIT]   waits for the viewable window NAME on $DISPLAY,
//                                              then WAIT seconds more (default 0), and writes
//                                              its pixels to FILE (PNG); used by
//                                              scripts/screenshot
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "x11_tools.h"

namespace {

constexpr auto kWindowDeadline = std::chrono::seconds(20);

int GrabWindow(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s --grab-window NAME FILE [WAIT_SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[2];
  const char* file = argv[3];
  const double wait = argc == 5 ? std::atof(argv[4]) : 0.0;
  const char* displayName = std::getenv("DISPLAY");
  x11::DisplayPtr display = x11::Open(displayName ? displayName : "");
  if (!display) {
    std::fprintf(stderr, "grab-window: cannot open the display \"%s\"\n",
                 displayName ? displayName : "");
    return 1;
  }
  const Window window =
      x11::WaitForWindow(display.get(), name, x11::Clock::now() + kWindowDeadline);
  if (window == 0) {
    std::fprintf(stderr, "grab-window: no viewable window \"%s\" within %lld s\n", name.c_str(),
                 static_cast<long long>(kWindowDeadline.count()));
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  const QImage image = x11::Grab(display.get(), window);
  if (image.isNull() || !image.save(file, "PNG")) {
    std::fprintf(stderr, "grab-window: cannot grab \"%s\" into %s\n", name.c_str(), file);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--grab-window") return GrabWindow(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
