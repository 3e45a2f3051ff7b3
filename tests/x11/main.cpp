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
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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
  const QImage image = support::x11::Grab(display.get(), window);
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
