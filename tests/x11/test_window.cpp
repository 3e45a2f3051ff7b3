// The real program on a private X display, seen from outside as a window manager and a user
// would see it: its window's name, size and hints, what it shows with no sound server and with a
// 1 kHz tone on the private one, and how it ends when asked to close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"
#include "program_window.h"
#include "sound_server.h"

// Sizes in messages as "WxH".
inline void PrintTo(const QSize& size, std::ostream* out) {
  *out << size.width() << "x" << size.height();
}

namespace {

using namespace std::chrono_literals;
using namespace support::window;
namespace sound_server = support::sound_server;
namespace x11 = support::x11;
using support::Clock;
using support::ReadFile;
using support::WaitUntil;

constexpr int kImageCentreRow = kImageHeight / 2;

constexpr int kToneHz = 1000;
constexpr int kToneBin = kToneHz / kHzPerBin;

// The deadlines only keep a broken run from hanging; the figures that matter are printed.
constexpr auto kContentDeadline = 20s;

bool IsBlack(QRgb pixel) {
  return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}
bool IsTraceGreen(QRgb pixel) {
  return qRed(pixel) == 0 && qGreen(pixel) == 128 && qBlue(pixel) == 0;
}
bool IsWhite(QRgb pixel) {
  return (pixel & 0xFFFFFFu) == 0xFFFFFFu;
}

// A grab of the window reduced to the figures the tests judge.
struct Looks {
  int imageNonBlack = 0;       // pixels of the waveform image that are not black
  bool frameTop = false;       // row 0 of the image is trace green from end to end
  bool frameLeft = false;      // and so is column 0
  int traceOffCentre = 0;      // trace pixels inside the frame at least 16 rows off the centre
  int chartTopGreenish = 0;    // pixels of the chart's third row where green leads red and blue
  bool chartUnpainted = true;  // the chart's third row still shows the white root behind it
  // The yellow line: its extreme pixels, the row most of it lies on (where bins with nothing in
  // them sit) and the mean column of its topmost row.
  int yellow = 0;
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
  int baseline = -1;
  double peakX = 0;

  // Column of a bin, from the line's own extent: it spans bins 0 to 255 across the plot.
  double BinX(int bin) const { return left + bin * double(right - left) / (kBins - 1); }
};

// The client area's width is 540 with no window manager and what the frame leaves under one.
Looks Inspect(const QImage& shot) {
  Looks looks;
  const int width = shot.width();
  if (width <= 0 || width > kWidth || shot.height() != kHeight) return looks;
  looks.frameTop = true;
  looks.frameLeft = true;
  for (int y = 0; y < kImageHeight; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (!IsBlack(line[x])) ++looks.imageNonBlack;
      if (y == 0 && !IsTraceGreen(line[x])) looks.frameTop = false;
      if (x == 0 && !IsTraceGreen(line[x])) looks.frameLeft = false;
      const bool inside = y > 0 && y < kImageHeight - 1 && x > 0 && x < width - 1;
      if (inside && IsTraceGreen(line[x]) && std::abs(y - kImageCentreRow) >= 16) {
        ++looks.traceOffCentre;
      }
    }
  }
  const auto* chartRow = reinterpret_cast<const QRgb*>(shot.constScanLine(kChartTop + 2));
  for (int x = 0; x < width; ++x) {
    const QRgb p = chartRow[x];
    if (qGreen(p) > qRed(p) && qGreen(p) > qBlue(p)) ++looks.chartTopGreenish;
    if (!IsWhite(p)) looks.chartUnpainted = false;
  }
  std::map<int, int> perRow;
  std::map<int, std::pair<long, int>> columnsPerRow;  // sum and count of columns
  for (int y = kChartTop; y < kChartBottom; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (!IsYellow(line[x])) continue;
      ++looks.yellow;
      looks.left = std::min(looks.left, x);
      looks.right = std::max(looks.right, x);
      looks.top = std::min(looks.top, y);
      looks.bottom = std::max(looks.bottom, y);
      ++perRow[y];
      columnsPerRow[y].first += x;
      ++columnsPerRow[y].second;
    }
  }
  if (looks.yellow > 0) {
    looks.baseline = std::max_element(perRow.begin(), perRow.end(), [](auto& a, auto& b) {
                       return a.second < b.second;
                     })->first;
    const auto& [sum, count] = columnsPerRow[looks.top];
    looks.peakX = double(sum) / count;
  }
  return looks;
}

std::string Describe(const Looks& l) {
  std::ostringstream out;
  out << "image: " << l.imageNonBlack << " non-black pixels, frame top " << l.frameTop
      << ", frame left " << l.frameLeft << ", " << l.traceOffCentre
      << " trace pixels off centre; chart: " << l.chartTopGreenish
      << " greenish pixels on its third row; yellow: " << l.yellow << " pixels, columns " << l.left
      << ".." << l.right << ", rows " << l.top << ".." << l.bottom << ", baseline row "
      << l.baseline << ", top row's mean column " << l.peakX;
  return out.str();
}

// A sine tone played into the private server's default sink for as long as this lives.
class SineTone {
 public:
  explicit SineTone(int hz) : module_(sound_server::SineModule("", hz)) {}

  bool Playing() const { return module_.Loaded(); }
  const std::string& Output() const { return module_.Output(); }

 private:
  sound_server::Module module_;
};

class VokamirWindow : public support::ProgramOnDisplay {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramOnDisplay::SetUp());
    name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name_.begin(), name_.end(), '/', '_');  // a parameterised test's index
    // A white desktop: whatever the program leaves unpainted shows white, never black.
    Display* d = X();
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    // Inherited by everything the program starts, so that it can be found afterwards.
    environment_[kMarkName] = Marker();
  }

  void TearDown() override {
    const pid_t program = program_ ? program_->Pid() : -1;
    ProgramOnDisplay::TearDown();
    // Whatever the program left behind goes too, so it cannot serve the next test.
    for (const pid_t left : ProcessesItStarted(program)) kill(left, SIGKILL);
    twm_.reset();
  }

  // Starts twm on the display (see x11::StartTwm).
  void StartTwm() {
    std::string error;
    twm_ = x11::StartTwm(X(), environment_, runtime_->Path(), Output(".twm").string(),
                         Clock::now() + kWindowDeadline, error);
    ASSERT_TRUE(twm_) << error;
  }

  // Whether the frame around the window is centred on the screen, to a pixel.
  bool FrameCentred(Window window) {
    XWindowAttributes frame;
    if (!XGetWindowAttributes(X(), x11::TopLevelFrame(X(), window), &frame)) return false;
    const QSize outer = x11::OuterSize(X(), window);
    return std::abs(frame.x - (DisplayWidth(X(), DefaultScreen(X())) - outer.width()) / 2) <= 1 &&
           std::abs(frame.y - (DisplayHeight(X(), DefaultScreen(X())) - outer.height()) / 2) <= 1;
  }

  // Waits until the frame around the window is 540 wide and centred, as the program makes it
  // once it has seen the frame; returns the client's size then.
  QSize WaitForFrame(Window window) {
    WaitUntil([&] { return x11::OuterSize(X(), window).width() == kWidth && FrameCentred(window); },
              kContentDeadline, 20ms);
    return x11::ClientSize(X(), window);
  }

  std::filesystem::path Output(const std::string& extension) const {
    return std::filesystem::path(SCREENSHOT_DIR) / (name_ + extension);
  }

  // Starts the program (see ProgramOnDisplay::Start); its standard output and error go to files
  // beside the screenshots.
  void Start(const support::Environment& overrides = {}) {
    ProgramOnDisplay::Start({}, overrides,
                            (std::filesystem::path(SCREENSHOT_DIR) / name_).string());
  }

  // Starts the program and waits for its window and for blocks in it (the first one draws the
  // frame); 0, with the failure added, when either does not come.
  Window StartAndWaitForTheFirstBlock() {
    Start();
    if (HasFatalFailure()) return 0;
    const Window window = WaitForWindow();
    if (window == 0) return 0;
    const Looks looks = GrabWhen(window, [](const Looks& l) { return l.frameTop; }).second;
    if (!looks.frameTop) {
      ADD_FAILURE() << "no block was drawn: " << Describe(looks);
      return 0;
    }
    return window;
  }

  // Grabs the window until `ready` holds for what it shows or the deadline passes; keeps the
  // last grab as a PNG beside the others and returns it with its figures.
  std::pair<QImage, Looks> GrabWhen(Window window, const std::function<bool(const Looks&)>& ready) {
    QImage shot;
    Looks looks;
    WaitUntil(
        [&] {
          shot = x11::Grab(X(), window);
          looks = Inspect(shot);
          return ready(looks);
        },
        kContentDeadline, 100ms);
    if (!shot.isNull()) {
      EXPECT_TRUE(shot.save(QString::fromStdString(Output(".png").string())));
    }
    std::printf("%s\n", Describe(looks).c_str());
    return {shot, looks};
  }

  std::string Stderr() const { return ReadFile(Output(".stderr")); }

  // The processes, other than the program itself, that carry this test's marker in their
  // environment: those it started, and theirs. Zombies have ended and do not count.
  std::vector<pid_t> ProcessesItStarted(pid_t program) const {
    const std::string entry = std::string(kMarkName) + "=" + Marker();
    const pid_t twm = twm_ ? twm_->Pid() : -1;
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string name = process.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == program || pid == twm || pid == getpid()) continue;
      const std::string stat = ReadFile(process.path() / "stat");
      const size_t end = stat.rfind(')');
      if (end == std::string::npos || stat.compare(end, 3, ") Z") == 0) continue;
      std::ifstream environment(process.path() / "environ");
      for (std::string variable; std::getline(environment, variable, '\0');) {
        if (variable == entry) {
          found.push_back(pid);
          break;
        }
      }
    }
    return found;
  }
  std::vector<pid_t> ProcessesItStarted() const {
    return ProcessesItStarted(program_ ? program_->Pid() : -1);
  }

  static constexpr const char* kMarkName = "VOKAMIR_X11_TEST";
  std::string Marker() const { return name_ + "-" + std::to_string(getpid()); }

  std::string name_;
  std::unique_ptr<support::Process> twm_;
};

TEST_F(VokamirWindow, CaptionSizePositionAndFixedSizeHints) {
  Start();
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);

  EXPECT_EQ(x11::TextProperty(X(), window, "WM_NAME"), kCaption);
  EXPECT_EQ(x11::TextProperty(X(), window, "_NET_WM_NAME"), kCaption);

  // No window manager runs, so there is no frame: the window is the client area.
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(X(), window, &attributes));
  EXPECT_EQ(attributes.width, kWidth);
  EXPECT_EQ(attributes.height, kHeight);

  // Centred on the screen when first shown.
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(X(), window, attributes.root, 0, 0, &x, &y, &child);
  const int screenWidth = DisplayWidth(X(), DefaultScreen(X()));
  const int screenHeight = DisplayHeight(X(), DefaultScreen(X()));
  EXPECT_NEAR(x, (screenWidth - kWidth) / 2, 1);
  EXPECT_NEAR(y, (screenHeight - kHeight) / 2, 1);

  // A window manager may neither shrink nor grow it.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(X(), window, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, kWidth);
  EXPECT_EQ(hints.min_height, kHeight);
  EXPECT_EQ(hints.max_width, kWidth);
  EXPECT_EQ(hints.max_height, kHeight);

  CloseAndExpectCleanExit(window);
}

TEST_F(VokamirWindow, WithoutSoundServerShowsBlackImageAndFlatSpectrum) {
  Start({{"PULSE_SERVER", "unix:/nonexistent-socket"}});
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);

  const auto [shot, looks] = GrabWhen(window, [](const Looks& l) { return !l.chartUnpainted; });
  ASSERT_FALSE(shot.isNull());
  ASSERT_EQ(shot.size(), QSize(kWidth, kHeight));
  SCOPED_TRACE(Describe(looks));

  // No block ever came: the image is black from edge to edge, with no frame and no trace.
  EXPECT_EQ(looks.imageNonBlack, 0);
  // The chart's dark green gradient starts at its top.
  EXPECT_GE(looks.chartTopGreenish, kWidth * 9 / 10);
  // The spectrum line lies flat at zero across the whole plot.
  EXPECT_GT(looks.yellow, 0);
  EXPECT_EQ(looks.top, looks.bottom);
  EXPECT_GE(looks.right - looks.left, kWidth * 3 / 4);

  CloseAndExpectCleanExit(window);

  // One line says why there is nothing to show; the window says nothing of it.
  const std::string err = Stderr();
  const std::vector<std::string> lines = support::Lines(err);
  EXPECT_EQ(lines.size(), 1u) << "standard error:\n" << err;
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("cannot open the sound input"), std::string::npos) << lines[0];
}

TEST_F(VokamirWindow, ToneOf1000HzShowsTraceAndPeakAtItsBin) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the pulse fixture's server is not set";
  const SineTone tone(kToneHz);
  ASSERT_TRUE(tone.Playing()) << "pactl load-module module-sine: " << tone.Output();
  Start();
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);

  const auto [shot, looks] = GrabWhen(window, [](const Looks& l) {
    return l.frameTop && l.traceOffCentre >= 1000 && l.yellow > 0 && l.baseline - l.top >= 40;
  });
  ASSERT_FALSE(shot.isNull());
  ASSERT_EQ(shot.size(), QSize(kWidth, kHeight));
  SCOPED_TRACE(Describe(looks));

  // A block was drawn: the green frame, and a trace that swings far from the centre row.
  EXPECT_TRUE(looks.frameTop);
  EXPECT_TRUE(looks.frameLeft);
  EXPECT_GE(looks.traceOffCentre, 1000);
  // The spectrum rises well above its floor, and its highest point is the tone's bin.
  ASSERT_GT(looks.yellow, 0);
  EXPECT_GE(looks.right - looks.left, kWidth * 3 / 4);
  EXPECT_GE(looks.baseline - looks.top, 40);
  EXPECT_NEAR(looks.peakX, looks.BinX(kToneBin), 4.0);

  CloseAndExpectCleanExit(window);
}

TEST_F(VokamirWindow, CloseRequestWhileCapturingEndsCleanly) {
  const Window window = StartAndWaitForTheFirstBlock();
  ASSERT_NE(window, 0u);

  CloseAndExpectCleanExit(window);

  EXPECT_EQ(x11::FindViewableWindow(X(), kCaption), 0u);
  // A run with a working sound server has nothing to report.
  EXPECT_EQ(Stderr(), "");
}

// With no session bus in its environment, the program starts none: nothing it started (such
// as a bus autolaunched for Qt's accessibility bridge through dbus-launch) outlives it.
TEST_F(VokamirWindow, LeavesNoProcessBehindWithoutASessionBus) {
  const Window window = StartAndWaitForTheFirstBlock();
  ASSERT_NE(window, 0u);

  CloseAndExpectCleanExit(window);

  // A process that is on its way out gets a moment to go.
  std::vector<pid_t> left;
  WaitUntil([&] { return (left = ProcessesItStarted()).empty(); }, 2s, 100ms);
  std::string names;
  for (const pid_t pid : left) {
    std::string command = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!command.empty() && command.back() == '\n') command.pop_back();
    names += " " + std::to_string(pid) + " (" + command + ")";
  }
  EXPECT_TRUE(left.empty()) << "still running after the program ended:" << names;
}

// The whole PipeWire stack (pipewire, wireplumber and pipewire-pulse) restarted under the
// running program, capturing only: capture comes back (a tone played after the restart shows in
// the trace), and the window manager's close request still ends the program at once.
class VokamirWindowRestart : public VokamirWindow, public testing::WithParamInterface<int> {};

TEST_P(VokamirWindowRestart, CloseRequestHonouredAfterTheWholeSoundStackRestarted) {
  const Window window = StartAndWaitForTheFirstBlock();
  ASSERT_NE(window, 0u);

  ASSERT_TRUE(sound_server::RestartAll());
  const sound_server::Tone tone(kToneHz);
  ASSERT_TRUE(tone.Playing());
  const auto [after, back] =
      GrabWhen(window, [](const Looks& l) { return l.traceOffCentre >= 1000; });
  EXPECT_GE(back.traceOffCentre, 1000) << "capture did not come back after the restart";

  CloseAndExpectCleanExit(window, 1s);
}

INSTANTIATE_TEST_SUITE_P(PipeWire, VokamirWindowRestart, testing::Range(0, 10));

// ---------------------------------------------------------------------------------------------
// Under a window manager.

// The part of a grab that only blocks change: the image and the chart (the status bar shows the
// period of every block, frozen or not).
QImage BlockArea(const QImage& shot) {
  QImage area = shot.copy(0, 0, shot.width(), kChartBottom);
  QImage panel(shot.width(), kChartTop - kImageHeight, QImage::Format_RGB32);
  panel.fill(Qt::black);
  for (int y = kImageHeight; y < kChartTop; ++y) {
    std::memcpy(area.scanLine(y), panel.constScanLine(y - kImageHeight),
                static_cast<std::size_t>(panel.bytesPerLine()));
  }
  return area;
}

// twm frames the window as it maps it and tells nothing of the frame's extents: the program
// finds the frame in the window tree and gives the client what is left of 540, once. The window
// manager is told that the window can be neither resized nor maximised.
TEST_F(VokamirWindow, UnderTwmTheOuterWidthIs540AndTheHintsForbidResizeAndMaximise) {
  ASSERT_NO_FATAL_FAILURE(StartTwm());
  Start();
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);
  const QSize client = WaitForFrame(window);
  const QSize outer = x11::OuterSize(X(), window);
  std::printf("under twm: client %dx%d, frame %dx%d\n", client.width(), client.height(),
              outer.width(), outer.height());

  ASSERT_NE(x11::TopLevelFrame(X(), window), window) << "twm did not frame the window";
  EXPECT_EQ(outer.width(), kWidth);
  EXPECT_LT(client.width(), kWidth);
  EXPECT_EQ(client.height(), kHeight);

  EXPECT_TRUE(FrameCentred(window)) << "the frame is not centred on the screen";

  const std::optional<x11::SizeLimits> limits = x11::NormalHintsLimits(X(), window);
  ASSERT_TRUE(limits) << "no minimum and maximum size in WM_NORMAL_HINTS";
  EXPECT_EQ(limits->minimum, client);
  EXPECT_EQ(limits->maximum, client);

  using Motif = x11::MotifHints;
  const std::optional<Motif> motif = x11::ReadMotifHints(X(), window);
  ASSERT_TRUE(motif) << "no _MOTIF_WM_HINTS";
  ASSERT_TRUE(motif->flags & Motif::kFunctions) << "the Motif hints allow every function";
  EXPECT_FALSE(motif->functions & (Motif::kAll | Motif::kResize | Motif::kMaximize))
      << "functions 0x" << std::hex << motif->functions;
  if (motif->flags & Motif::kDecorations) {
    EXPECT_FALSE(motif->decorations &
                 (Motif::kAll | Motif::kResizeHandles | Motif::kMaximizeButton))
        << "decorations 0x" << std::hex << motif->decorations;
  }

  CloseAndExpectCleanExit(window);
}

// With the display frozen, so that nothing but a fault could change the image or the chart,
// what a window manager and other clients do to the window changes neither its size nor what
// it shows.
TEST_F(VokamirWindow, UnderTwmMinimisingMovingAndResizeRequestsKeepTheSizeAndThePicture) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the pulse fixture's server is not set";
  // A tone whose trace differs from block to block: the image stands still only when frozen.
  std::optional<SineTone> tone(std::in_place, 1234);
  ASSERT_TRUE(tone->Playing()) << "pactl load-module module-sine: " << tone->Output();
  ASSERT_NO_FATAL_FAILURE(StartTwm());
  Start();
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);
  const QSize client = WaitForFrame(window);
  ASSERT_EQ(x11::OuterSize(X(), window).width(), kWidth);
  const Looks looks = GrabWhen(window, [](const Looks& l) {
                        return l.frameTop && l.traceOffCentre >= 1000;
                      }).second;
  ASSERT_TRUE(looks.frameTop && looks.traceOffCentre >= 1000) << Describe(looks);

  // A left press on the image freezes it: two grabs a while apart show the same blocks.
  x11::Click(X(), window, client.width() / 2, kImageHeight / 2, Button1);
  QImage frozen = BlockArea(x11::Grab(X(), window));
  int same = 0;
  WaitUntil(
      [&] {
        const QImage now = BlockArea(x11::Grab(X(), window));
        same = now == frozen ? same + 1 : 0;
        frozen = now;
        return same >= 4;  // three comparisons 300 ms apart, after the first, immediate one
      },
      kContentDeadline, 300ms);
  ASSERT_EQ(BlockArea(x11::Grab(X(), window)), frozen) << "the display did not freeze";
  tone.reset();  // silence would flatten a trace that is not frozen
  ASSERT_TRUE(Inspect(x11::Grab(X(), window)).traceOffCentre >= 1000);

  struct Action {
    const char* name;
    std::function<void()> run;
  };
  const auto waitFor = [&](const std::function<bool()>& condition) {
    return WaitUntil(condition, kContentDeadline, 20ms);
  };
  // The window manager carries a request out on its own time: the window's structure events on
  // this connection say when it has.
  XSelectInput(X(), window, StructureNotifyMask);
  const auto requestAndWait = [&](const std::function<void()>& request,
                                  const std::function<bool(const XConfigureEvent&)>& done) {
    XEvent event;
    while (XCheckTypedWindowEvent(X(), window, ConfigureNotify, &event)) {
    }
    request();
    XFlush(X());
    return WaitUntil(
        [&] {
          while (XCheckTypedWindowEvent(X(), window, ConfigureNotify, &event)) {
            if (done(event.xconfigure)) return true;
          }
          return false;
        },
        kContentDeadline, 5ms);
  };
  const auto move = [&](int x, int y) {
    ASSERT_TRUE(requestAndWait([&] { XMoveWindow(X(), window, x, y); },
                               [&](const XConfigureEvent&) {
                                 int rootX = 0, rootY = 0;
                                 Window child = 0;
                                 XTranslateCoordinates(X(), window, DefaultRootWindow(X()), 0, 0,
                                                       &rootX, &rootY, &child);
                                 return rootX == x && rootY == y;
                               }))
        << "twm did not move the window";
  };
  const auto resize = [&](int width, int height) {
    ASSERT_TRUE(requestAndWait(
        [&] { XResizeWindow(X(), window, width, height); },
        [&](const XConfigureEvent& e) { return e.width == width && e.height == height; }))
        << "twm did not resize the window";
  };
  const auto viewable = [&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(X(), window, &attributes) && attributes.map_state == IsViewable;
  };
  const auto minimiseAndRestore = [&] {
    XIconifyWindow(X(), window, DefaultScreen(X()));
    XFlush(X());
    ASSERT_TRUE(waitFor([&] { return !viewable(); })) << "twm did not minimise the window";
    XMapWindow(X(), window);
    XFlush(X());
    ASSERT_TRUE(waitFor(viewable)) << "twm did not restore the window";
  };
  const Action actions[] = {
      {"minimise and restore", minimiseAndRestore},
      {"move", [&] { move(40, 30); }},
      {"another move", [&] { move(300, 200); }},
      {"a request to resize to 800x600", [&] { resize(800, 600); }},
      {"a request to resize to 300x200", [&] { resize(300, 200); }},
      {"minimise and restore again", minimiseAndRestore},
  };
  for (const Action& action : actions) {
    SCOPED_TRACE(action.name);
    ASSERT_NO_FATAL_FAILURE(action.run());
    XSync(X(), False);
    // Whatever the window manager did shows once the window has settled; a cleared image never
    // comes back, since the display is frozen.
    const bool settled = waitFor([&] {
      return x11::ClientSize(X(), window) == client && viewable() &&
             BlockArea(x11::Grab(X(), window)) == frozen;
    });
    const QImage shot = x11::Grab(X(), window);
    if (!settled) shot.save(QString::fromStdString(Output(".settled.png").string()));
    EXPECT_EQ(x11::ClientSize(X(), window), client);
    EXPECT_EQ(x11::OuterSize(X(), window).width(), kWidth);
    const std::optional<x11::SizeLimits> limits = x11::NormalHintsLimits(X(), window);
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->minimum, client);
    EXPECT_EQ(limits->maximum, client);
    EXPECT_TRUE(BlockArea(shot) == frozen)
        << "the image or the chart changed; " << Describe(Inspect(shot));
  }

  CloseAndExpectCleanExit(window);
}

}  // namespace
