// The real program's analysis window under twm on scaled screens, opened by --analysis and from
// the main window by its shortcut (Ctrl+Shift+A): 900 x 600 of its own pixels, all of its frame on
// the screen, its size hints honoured, a resize request taken, and its verdict line filled in
// once a 1 kHz tone plays into the private sound server. The program writes the verdict nowhere
// but the screen (its JSON export asks for a file in a dialog), so the verdict line is read from
// the screen: it fills in from silence, and its cells show "1000.00 Hz" and "B5 +21" as the kept
// pictures of tests/x11/data have them (checked by eye when written). The gui level reads the
// same text in-process.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"
#include "polling.h"
#include "process.h"
#include "sound_server.h"
#include "x11_tools.h"

// clang-format off
#include <X11/keysym.h>
// clang-format on

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::Process;
using support::WaitUntil;
namespace x11 = support::x11;
namespace sound_server = support::sound_server;

constexpr auto kAnalysisDeadline = 20s;

enum class Opened { kByOption, kByShortcut };

struct AnalysisCase {
  const char* name;
  double scale;
  const char* qtScaleFactor;
  Opened opened;
  const char* picture;  // the kept picture of "1000.00 Hz" and "B5 +21" at this scale
};

void PrintTo(const AnalysisCase& c, std::ostream* out) {
  *out << c.name;
}

// A key press and release sent to the window as the server would send them, with `state`'s
// modifiers held.
void SendKey(Display* display, Window window, KeySym symbol, unsigned int state) {
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.subwindow = 0;
  event.xkey.time = CurrentTime;
  event.xkey.x = event.xkey.y = 10;
  event.xkey.x_root = event.xkey.y_root = 10;
  event.xkey.same_screen = True;
  event.xkey.state = state;
  event.xkey.keycode = XKeysymToKeycode(display, symbol);
  XSendEvent(display, window, True, KeyPressMask, &event);
  event.xkey.type = KeyRelease;
  XSendEvent(display, window, True, KeyReleaseMask, &event);
  XSync(display, False);
}

// Where the frame around `window` is on the root window.
QRect FrameOnScreen(Display* display, Window window) {
  const Window frame = x11::TopLevelFrame(display, window);
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth)) return {};
  return QRect(x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border));
}

// Whether `part` is somewhere in the top `rows` rows of `shot`, pixel for pixel.
bool Shows(const QImage& shot, const QImage& part, int rows) {
  const QImage a = shot.convertToFormat(QImage::Format_RGB32);
  const QImage b = part.convertToFormat(QImage::Format_RGB32);
  if (b.isNull() || b.width() > a.width()) return false;
  for (int top = 0; top + b.height() <= std::min(rows, a.height()); ++top) {
    for (int left = 0; left + b.width() <= a.width(); ++left) {
      bool same = true;
      for (int y = 0; y < b.height() && same; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(a.constScanLine(top + y)) + left;
        const auto* want = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < b.width() && same; ++x) same = row[x] == want[x];
      }
      if (same) return true;
    }
  }
  return false;
}

class AnalysisUnderTwm : public testing::TestWithParam<AnalysisCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    dir_ = std::filesystem::path(SCREENSHOT_DIR) / (std::string("analysis-") + GetParam().name);
    x11::FreshFolder(dir_);

    // A display of our own, 2400 x 1800: both windows fit at scale 2 (1800 x 1200 for this one).
    const auto deadline = Clock::now() + kAnalysisDeadline;
    ASSERT_TRUE(display_.Start(dir_, "2400x1800x24", deadline)) << display_.Error();
    ASSERT_TRUE(display_.StartTwm(deadline)) << display_.Error();

    const support::Environment env =
        display_.ProgramEnvironment(dir_ / "runtime", GetParam().qtScaleFactor);
    std::vector<std::string> arguments;
    if (GetParam().opened == Opened::kByOption) arguments.push_back("--analysis");
    program_ =
        std::make_unique<Process>(VOKAMIR_BINARY, arguments, env, (dir_ / "vokamir").string());
    ASSERT_TRUE(program_->Started());
  }

  void TearDown() override { program_.reset(); }

  Display* X() { return display_.X(); }
  int Device(int pixels) const { return static_cast<int>(std::lround(pixels * GetParam().scale)); }

  // The analysis window, opened the case's way; 0 when it does not come.
  Window OpenAnalysis() {
    const auto deadline = Clock::now() + kAnalysisDeadline;
    if (GetParam().opened == Opened::kByShortcut) {
      const Window main = x11::WaitForWindow(X(), "Vokamir", deadline);
      if (main == 0) return 0;
      // Shortcuts go to the active window: focus it as a click on it would.
      XSetInputFocus(X(), main, RevertToParent, CurrentTime);
      XSync(X(), False);
      std::this_thread::sleep_for(300ms);
      SendKey(X(), main, XK_a, ControlMask | ShiftMask);
    }
    return x11::WaitForWindow(X(), "Vokamir Analysis", deadline);
  }

  // Light pixels (text) on the verdict line: the top of the window down to just below its first
  // row of readings.
  int VerdictLight(const QImage& shot) const {
    int light = 0;
    for (int y = 0; y < Device(55) && y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        if (qGray(shot.pixel(x, y)) > 140) ++light;
      }
    }
    return light;
  }

  std::filesystem::path dir_;
  x11::OwnDisplay display_;
  std::unique_ptr<Process> program_;
};

TEST_P(AnalysisUnderTwm, IsWholeResizableAndItsVerdictLineFollowsATone) {
  const AnalysisCase& c = GetParam();
  const Window window = OpenAnalysis();
  ASSERT_NE(window, 0u) << "no window named Vokamir Analysis";
  const int slack = c.scale == std::floor(c.scale) ? 0 : 1;
  const QSize expected(Device(900), Device(600));
  const auto sized = [&] {
    const QSize s = x11::ClientSize(X(), window);
    return std::abs(s.width() - expected.width()) <= slack &&
           std::abs(s.height() - expected.height()) <= slack;
  };
  WaitUntil(sized, Clock::now() + kAnalysisDeadline, 20ms);
  const QSize client = x11::ClientSize(X(), window);
  ASSERT_NE(x11::TopLevelFrame(X(), window), window) << "twm did not frame the window";
  const QRect frame = FrameOnScreen(X(), window);
  const QRect screen(0, 0, DisplayWidth(X(), DefaultScreen(X())),
                     DisplayHeight(X(), DefaultScreen(X())));
  std::printf("%s: client %dx%d, frame %d,%d %dx%d\n", c.name, client.width(), client.height(),
              frame.x(), frame.y(), frame.width(), frame.height());
  EXPECT_NEAR(client.width(), expected.width(), slack);
  EXPECT_NEAR(client.height(), expected.height(), slack);
  EXPECT_TRUE(screen.contains(frame)) << "the frame leaves the screen";

  // Its size hints (WM_NORMAL_HINTS): a minimum it keeps to, and no maximum it is at.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(X(), window, &hints, &supplied)) << "no WM_NORMAL_HINTS";
  std::printf("%s: hints flags %#lx, minimum %dx%d\n", c.name, hints.flags, hints.min_width,
              hints.min_height);
  ASSERT_TRUE(hints.flags & PMinSize) << "no minimum size";
  EXPECT_GT(hints.min_width, 0);
  EXPECT_GT(hints.min_height, 0);
  EXPECT_GE(client.width(), hints.min_width);
  EXPECT_GE(client.height(), hints.min_height);
  if (hints.flags & PMaxSize) {
    EXPECT_GT(hints.max_width, client.width()) << "it cannot grow";
    EXPECT_GT(hints.max_height, client.height()) << "it cannot grow";
  }

  // Silence first: the verdict line shows its dashes.
  std::this_thread::sleep_for(2s);
  const QImage silent = x11::Grab(X(), window);
  ASSERT_FALSE(silent.isNull());
  silent.save(QString::fromStdString((dir_ / "silence.png").string()));
  const int silentLight = VerdictLight(silent);

  // A 1 kHz tone into the default sink, whose monitor the window measures: the readings fill
  // the verdict line.
  const sound_server::Tone tone(1000, 30, "", 20);
  ASSERT_TRUE(tone.Playing()) << "pacat does not play";
  QImage toned;
  int tonedLight = 0;
  const auto until = Clock::now() + kAnalysisDeadline;
  while (Clock::now() < until) {
    toned = x11::Grab(X(), window);
    tonedLight = VerdictLight(toned);
    if (tonedLight > silentLight * 3 / 2 + 50) break;
    std::this_thread::sleep_for(200ms);
  }
  // The picture kept is of the tone alone, once the measured stretch no longer holds its start.
  std::this_thread::sleep_for(2s);
  toned = x11::Grab(X(), window);
  tonedLight = std::min(tonedLight, VerdictLight(toned));
  toned.save(QString::fromStdString((dir_ / "tone.png").string()));

  // The left channel's fundamental and note read "1000.00 Hz" and "B5 +21": their cells as the
  // kept picture of this scale has them (drawn by this program on this display, and checked by
  // eye), found anywhere on the verdict line. With VOKAMIR_WRITE_PICTURES set, the cells as
  // shown now replace the kept picture.
  const QString kept = QStringLiteral(X11_TEST_DATA_DIR "/") + QString::fromLatin1(c.picture);
  if (std::getenv("VOKAMIR_WRITE_PICTURES") != nullptr) {
    ASSERT_TRUE(toned.copy(Device(28), Device(22), Device(200), Device(24)).save(kept));
  } else {
    const QImage cells(kept);
    ASSERT_FALSE(cells.isNull()) << "cannot read " << kept.toStdString();
    EXPECT_FALSE(Shows(silent, cells, Device(100))) << "silence shows the tone's readings";
    bool shown = false;
    const auto read = Clock::now() + kAnalysisDeadline;
    while (!(shown = Shows(toned, cells, Device(100))) && Clock::now() < read) {
      std::this_thread::sleep_for(200ms);
      toned = x11::Grab(X(), window);
    }
    toned.save(QString::fromStdString((dir_ / "tone.png").string()));
    EXPECT_TRUE(shown) << "the verdict line does not show 1000.00 Hz, B5 +21 as "
                       << kept.toStdString() << " has them; it shows " << dir_ / "tone.png";
  }
  std::printf("%s: light verdict pixels, silence %d, tone %d\n", c.name, silentLight, tonedLight);
  EXPECT_GT(silentLight, 0) << "no verdict line on the screen";
  EXPECT_GT(tonedLight, silentLight * 3 / 2 + 50) << "the verdict line did not fill in";

  // A resize request, as a user dragging its corner asks for it, is taken. (The window opens
  // beside the main window, maybe near the screen's edge: moved to the screen's corner first,
  // so that all of it is still on the screen to be read back.)
  const QSize wanted(client.width() + Device(200), client.height() + Device(100));
  XMoveWindow(X(), x11::TopLevelFrame(X(), window), 0, 0);
  XSync(X(), False);
  WaitUntil([&] { return FrameOnScreen(X(), window).topLeft() == QPoint(0, 0); },
            Clock::now() + kAnalysisDeadline, 20ms);
  XResizeWindow(X(), window, static_cast<unsigned>(wanted.width()),
                static_cast<unsigned>(wanted.height()));
  XSync(X(), False);
  EXPECT_TRUE(WaitUntil([&] { return x11::ClientSize(X(), window) == wanted; },
                        Clock::now() + kAnalysisDeadline, 20ms))
      << "it stays " << x11::ClientSize(X(), window).width() << "x"
      << x11::ClientSize(X(), window).height() << ", asked " << wanted.width() << "x"
      << wanted.height();
  std::this_thread::sleep_for(500ms);
  const QImage resized = x11::Grab(X(), window);
  resized.save(QString::fromStdString((dir_ / "resized.png").string()));
  EXPECT_EQ(resized.size(), wanted);
  EXPECT_GT(VerdictLight(resized), silentLight) << "the verdict line is gone after the resize";
}

INSTANTIATE_TEST_SUITE_P(
    Scales, AnalysisUnderTwm,
    testing::Values(AnalysisCase{"Option1", 1, "1", Opened::kByOption, "verdict-1.png"},
                    AnalysisCase{"Option1_5", 1.5, "1.5", Opened::kByOption, "verdict-1_5.png"},
                    AnalysisCase{"Option2", 2, "2", Opened::kByOption, "verdict-2.png"},
                    AnalysisCase{"Shortcut1", 1, "1", Opened::kByShortcut, "verdict-1.png"},
                    AnalysisCase{"Shortcut1_5", 1.5, "1.5", Opened::kByShortcut, "verdict-1_5.png"},
                    AnalysisCase{"Shortcut2", 2, "2", Opened::kByShortcut, "verdict-2.png"}),
    [](const testing::TestParamInfo<AnalysisCase>& info) { return std::string(info.param.name); });

}  // namespace
