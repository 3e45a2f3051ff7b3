// The real program on scaled screens, under twm: the window's sizes are in its own pixels, so on
// a screen of scale s its frame is 540 s device pixels wide and its client 517 s high, and all of
// it is on the screen, from the trace down to the status bar's text. The scale comes as desktops
// set it: QT_SCALE_FACTOR, or Xft.dpi in the root window's resources. Each case runs on a display
// of its own, large enough for a scale-2 window, capturing from the private sound server.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "own_display.h"
#include "polling.h"
#include "process.h"
#include "sound_server.h"
#include "x11_tools.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::Process;
using support::WaitUntil;
namespace x11 = support::x11;

constexpr auto kDeadline = 20s;

struct ScaleCase {
  const char* name;
  double scale;
  const char* qtScaleFactor;  // QT_SCALE_FACTOR, or nullptr
  int xftDpi;                 // Xft.dpi in the root window's resources, or 0
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.name;
}

class ScaledWindow : public testing::TestWithParam<ScaleCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(support::sound_server::Use());
    dir_ = std::filesystem::path(SCREENSHOT_DIR) / (std::string("scale-") + GetParam().name);
    x11::FreshFolder(dir_);

    // A display of our own, 2400 x 1800: a scale-2 window is 1080 wide and over 1034 high.
    const auto deadline = Clock::now() + kDeadline;
    ASSERT_TRUE(display_.Start(dir_, "2400x1800x24", deadline)) << display_.Error();
    if (GetParam().xftDpi != 0) {
      const std::string command = "printf 'Xft.dpi:\\t" + std::to_string(GetParam().xftDpi) +
                                  "\\n' | DISPLAY=" + display_.Name() + " xrdb -nocpp -merge -";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    ASSERT_TRUE(display_.StartTwm(deadline)) << display_.Error();

    // The program as a desktop session starts it, with the private sound server (in this
    // process's environment) and the case's scale.
    const support::Environment env =
        display_.ProgramEnvironment(dir_ / "runtime", GetParam().qtScaleFactor);
    program_ = std::make_unique<Process>(VOKAMIR_BINARY, std::vector<std::string>{}, env,
                                         (dir_ / "vokamir").string());
    ASSERT_TRUE(program_->Started());
  }

  void TearDown() override { program_.reset(); }

  Display* X() { return display_.X(); }

  // The device pixels a size of the window's own pixels takes at the case's scale.
  int Device(int pixels) const { return static_cast<int>(std::lround(pixels * GetParam().scale)); }

  // Whether the grab shows the whole client: the chart's gradient green at its top and the
  // status bar's first panel with its text.
  struct Seen {
    int chartGreenish = 0;  // pixels on a row just inside the chart's top where green leads
    int panelText = 0;      // dark pixels inside the first status panel
  };
  Seen Look(const QImage& shot) const {
    Seen seen;
    if (shot.isNull()) return seen;
    const int chartRow = Device(248 + 3);
    for (int x = 0; x < shot.width() && chartRow < shot.height(); ++x) {
      const QRgb p = shot.pixel(x, chartRow);
      if (qGreen(p) > qRed(p) + 10 && qGreen(p) > qBlue(p) + 10) ++seen.chartGreenish;
    }
    for (int y = Device(495 + 4); y < Device(517 - 4) && y < shot.height(); ++y) {
      for (int x = Device(4); x < Device(96) && x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        if (qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100) ++seen.panelText;
      }
    }
    return seen;
  }

  std::filesystem::path dir_;
  x11::OwnDisplay display_;
  std::unique_ptr<Process> program_;
};

TEST_P(ScaledWindow, TheWholeWindowIsOnTheScreenAt540TimesTheScale) {
  const ScaleCase& c = GetParam();
  const Window window = x11::WaitForWindow(X(), "Vokamir", Clock::now() + kDeadline);
  ASSERT_NE(window, 0u) << "no window named Vokamir";
  const int outerWidth = Device(540), clientHeight = Device(517);
  // At a scale that is not whole, the toolkit rounds the client's own pixels to device pixels.
  const int slack = c.scale == std::floor(c.scale) ? 0 : 1;
  const auto sized = [&] {
    return std::abs(x11::OuterSize(X(), window).width() - outerWidth) <= slack &&
           std::abs(x11::ClientSize(X(), window).height() - clientHeight) <= slack;
  };
  const auto until = Clock::now() + kDeadline;
  WaitUntil(sized, until, 20ms);
  const QSize outer = x11::OuterSize(X(), window), client = x11::ClientSize(X(), window);
  std::printf("%s: frame %dx%d, client %dx%d\n", c.name, outer.width(), outer.height(),
              client.width(), client.height());
  ASSERT_NE(x11::TopLevelFrame(X(), window), window) << "twm did not frame the window";
  EXPECT_NEAR(outer.width(), outerWidth, slack);
  EXPECT_NEAR(client.height(), clientHeight, slack);
  EXPECT_EQ(outer.width() - client.width(), 4) << "twm's border: 2 device pixels a side";

  // Blocks arrive: the status bar shows a period, and the chart its gradient, all on screen.
  Seen seen;
  QImage shot;
  const auto shown = Clock::now() + kDeadline;
  while (Clock::now() < shown) {
    shot = x11::Grab(X(), window);
    seen = Look(shot);
    if (seen.panelText > 0 && seen.chartGreenish > client.width() / 2) break;
    std::this_thread::sleep_for(100ms);
  }
  shot.save(QString::fromStdString((dir_ / "window.png").string()));
  ASSERT_EQ(shot.size(), client);
  EXPECT_GT(seen.chartGreenish, client.width() / 2) << "the chart's gradient is not on screen";
  EXPECT_GT(seen.panelText, 0) << "the status bar's text is not on screen";

  // Minimised and restored, it keeps its size.
  XIconifyWindow(X(), window, DefaultScreen(X()));
  XSync(X(), False);
  const auto hidden = Clock::now() + kDeadline;
  XWindowAttributes attributes{};
  while (XGetWindowAttributes(X(), window, &attributes) && attributes.map_state == IsViewable &&
         Clock::now() < hidden) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(attributes.map_state, IsViewable) << "twm did not minimise the window";
  XMapRaised(X(), window);
  XSync(X(), False);
  const auto back = Clock::now() + kDeadline;
  while (XGetWindowAttributes(X(), window, &attributes) && attributes.map_state != IsViewable &&
         Clock::now() < back) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(attributes.map_state, IsViewable) << "twm did not restore the window";
  std::this_thread::sleep_for(500ms);  // time for a window manager's or the program's mistake
  EXPECT_EQ(x11::OuterSize(X(), window), outer);
  EXPECT_EQ(x11::ClientSize(X(), window), client);
  EXPECT_GT(Look(x11::Grab(X(), window)).chartGreenish, client.width() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ScaledWindow,
    testing::Values(ScaleCase{"QtScale1", 1, "1", 0}, ScaleCase{"QtScale1_25", 1.25, "1.25", 0},
                    ScaleCase{"QtScale1_5", 1.5, "1.5", 0}, ScaleCase{"QtScale2", 2, "2", 0},
                    ScaleCase{"XftDpi120", 1.25, nullptr, 120},
                    ScaleCase{"XftDpi144", 1.5, nullptr, 144},
                    ScaleCase{"XftDpi192", 2, nullptr, 192}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

}  // namespace
