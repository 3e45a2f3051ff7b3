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

#include "pulse_module.h"
#include "sound_server.h"
#include "x11_tools.h"

extern char** environ;

// Sizes in messages as "WxH".
inline void PrintTo(const QSize& size, std::ostream* out) {
  *out << size.width() << "x" << size.height();
}

namespace {

using namespace std::chrono_literals;
using x11::Clock;

const std::string kCaption = "Vokamir";
constexpr int kWidth = 540;
constexpr int kHeight = 517;

// The client area from top to bottom: the waveform image, the button panel, the chart and the
// status bar.
constexpr int kImageHeight = 192;
constexpr int kImageCentreRow = kImageHeight / 2;
constexpr int kChartTop = 248;
constexpr int kChartBottom = 495;  // first row below the chart

constexpr int kBins = 256;
constexpr int kToneHz = 1000;
constexpr int kToneBin = 50;  // 20 Hz a bin

// The deadlines only keep a broken run from hanging; the figures that matter are printed.
constexpr auto kWindowDeadline = 20s;
constexpr auto kContentDeadline = 20s;
constexpr auto kExitDeadline = 3s;

bool IsBlack(QRgb pixel) {
  return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}
bool IsTraceGreen(QRgb pixel) {
  return qRed(pixel) == 0 && qGreen(pixel) == 128 && qBlue(pixel) == 0;
}
bool IsYellow(QRgb pixel) {
  return qRed(pixel) >= 200 && qGreen(pixel) >= 200 && qBlue(pixel) <= 80;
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

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A sine tone played into the private server's default sink for as long as this lives.
class SineTone {
 public:
  explicit SineTone(int hz) : module_("module-sine frequency=" + std::to_string(hz)) {}

  bool Playing() const { return module_.Loaded(); }
  const std::string& Output() const { return module_.Output(); }

 private:
  PulseModule module_;
};

class VokamirWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UsePrivateSoundServer());
    name_ = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name_.begin(), name_.end(), '/', '_');  // a parameterised test's index
    displayName_ = x11::ReadDisplayName(X11_DISPLAY_FILE);
    ASSERT_FALSE(displayName_.empty())
        << "no display in " << X11_DISPLAY_FILE << ": the xvfb fixture did not start";
    display_ = x11::Open(displayName_);
    ASSERT_TRUE(display_) << "cannot open the display " << displayName_;
    // The window of a program ended by an earlier test goes once the server has seen it go.
    const auto deadline = Clock::now() + kExitDeadline;
    while (x11::FindViewableWindow(display_.get(), kCaption) != 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(x11::FindViewableWindow(display_.get(), kCaption), 0u)
        << "a window named " << kCaption << " is already on " << displayName_;
    // A white desktop: whatever the program leaves unpainted shows white, never black.
    Display* d = display_.get();
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);

    std::filesystem::create_directories(SCREENSHOT_DIR);
    char runtime[] = "/tmp/vokamir-x11-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    runtimeDir_ = runtime;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Whatever the program left behind goes too, so it cannot serve the next test.
    for (const pid_t left : ProcessesItStarted()) kill(left, SIGKILL);
    if (twm_ > 0) {
      kill(twm_, SIGTERM);
      waitpid(twm_, nullptr, 0);
    }
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }

  // Starts twm on the display: a window manager that puts each window into a frame window of
  // its own and tells no frame extents. Its configuration names the one font every X server has.
  void StartTwm() {
    const std::filesystem::path config = std::filesystem::path(runtimeDir_) / "twmrc";
    std::ofstream(config) << "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                             "IconFont \"fixed\"\nIconManagerFont \"fixed\"\nRandomPlacement\n";
    const int log = open(Output(".twm.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(log, 0);
    twm_ = fork();
    if (twm_ == 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      setenv("DISPLAY", displayName_.c_str(), 1);
      setenv("LC_ALL", "C", 1);
      execlp("twm", "twm", "-f", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(log);
    ASSERT_GT(twm_, 0) << "fork failed";
    const auto deadline = Clock::now() + kWindowDeadline;
    while (!x11::WindowManagerRuns(X()) && Clock::now() < deadline) {
      ASSERT_EQ(waitpid(twm_, nullptr, WNOHANG), 0) << "twm ended at once; its output:\n"
                                                    << ReadFile(Output(".twm.log"));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(x11::WindowManagerRuns(X())) << "twm does not manage the display";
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
    const auto deadline = Clock::now() + kContentDeadline;
    while ((x11::OuterSize(X(), window).width() != kWidth || !FrameCentred(window)) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return x11::ClientSize(X(), window);
  }

  Display* X() { return display_.get(); }
  std::filesystem::path Output(const std::string& extension) const {
    return std::filesystem::path(SCREENSHOT_DIR) / (name_ + extension);
  }

  // Starts the program on the private display with a runtime directory of its own (as a
  // desktop session has), the test's environment otherwise, and `overrides` on top. Its
  // standard output and error go to files beside the screenshots.
  void Start(const std::map<std::string, std::string>& overrides = {}) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables.erase("QT_QPA_PLATFORM");
    variables.erase("WAYLAND_DISPLAY");
    // No session bus, as in a plain X session: the tests never reach the desktop's own.
    variables.erase("DBUS_SESSION_BUS_ADDRESS");
    variables["DISPLAY"] = displayName_;
    variables["XDG_RUNTIME_DIR"] = runtimeDir_;
    // Inherited by everything the program starts, so that it can be found afterwards.
    variables[kMarkName] = Marker();
    for (const auto& [key, value] : overrides) variables[key] = value;
    std::vector<std::string> texts;
    for (const auto& [key, value] : variables) texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string binary = VOKAMIR_BINARY;
    char* argv[] = {binary.data(), nullptr};

    const int out = open(Output(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(Output(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(out);
    close(err);
    ASSERT_GT(pid_, 0) << "fork failed";
  }

  Window WaitForWindow() {
    const Window window = x11::WaitForWindow(X(), kCaption, Clock::now() + kWindowDeadline);
    if (window == 0) {
      ADD_FAILURE() << "no viewable window named " << kCaption << " within "
                    << kWindowDeadline.count() << " s; its standard error:\n"
                    << ReadFile(Output(".stderr"));
    }
    return window;
  }

  // Starts the program and waits for its window and for blocks in it (the first one draws the
  // frame); 0, with the failure added, when either does not come.
  Window StartAndWaitForTheFirstBlock() {
    Start();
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
    const auto deadline = Clock::now() + kContentDeadline;
    QImage shot;
    Looks looks;
    do {
      shot = x11::Grab(X(), window);
      looks = Inspect(shot);
      if (ready(looks)) break;
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    if (!shot.isNull()) {
      EXPECT_TRUE(shot.save(QString::fromStdString(Output(".png").string())));
    }
    std::printf("%s\n", Describe(looks).c_str());
    return {shot, looks};
  }

  // Waits for the program to end; its wait status, or nothing at the deadline.
  std::optional<int> WaitForExit(Clock::time_point deadline) {
    while (true) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }

  // Sends the window manager's close request and expects the program to end with status 0.
  void CloseAndExpectCleanExit(Window window, Clock::duration deadline = kExitDeadline) {
    ASSERT_TRUE(x11::AcceptsDeleteWindow(X(), window))
        << "the window does not list WM_DELETE_WINDOW in WM_PROTOCOLS";
    const auto sent = Clock::now();
    x11::RequestClose(X(), window);
    const std::optional<int> status = WaitForExit(sent + deadline);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    ASSERT_TRUE(status) << "still running " << std::chrono::duration<double>(deadline).count()
                        << " s after the close request; the window is "
                        << (x11::FindViewableWindow(X(), kCaption) ? "still" : "no longer")
                        << " mapped" << Stacks(pid_);
    RecordProperty("close_to_exit_ms", static_cast<int>(ms + 0.5));
    std::printf("close request to exit: %.0f ms\n", ms);
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }

  // Every thread's stack of a running process, for a failure message, when gdb is at hand.
  static std::string Stacks(pid_t pid) {
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) return {};
    const std::string command =
        "gdb -p " + std::to_string(pid) +
        " -batch -ex 'thread apply all bt 20' 2>/dev/null | grep '^#\\|^Thread'";
    std::string out = "\nits threads:\n";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  // The processes, other than the program itself, that carry this test's marker in their
  // environment: those it started, and theirs. Zombies have ended and do not count.
  std::vector<pid_t> ProcessesItStarted() const {
    const std::string entry = std::string(kMarkName) + "=" + Marker();
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string name = process.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == pid_ || pid == getpid()) continue;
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

  static constexpr const char* kMarkName = "VOKAMIR_X11_TEST";
  std::string Marker() const { return name_ + "-" + std::to_string(getpid()); }

  std::string name_;
  std::string displayName_;
  x11::DisplayPtr display_;
  std::string runtimeDir_;
  pid_t pid_ = -1;
  pid_t twm_ = -1;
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
  const std::string err = ReadFile(Output(".stderr"));
  const std::vector<std::string> lines = Lines(err);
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
  EXPECT_EQ(ReadFile(Output(".stderr")), "");
}

// With no session bus in its environment, the program starts none: nothing it started (such
// as a bus autolaunched for Qt's accessibility bridge through dbus-launch) outlives it.
TEST_F(VokamirWindow, LeavesNoProcessBehindWithoutASessionBus) {
  const Window window = StartAndWaitForTheFirstBlock();
  ASSERT_NE(window, 0u);

  CloseAndExpectCleanExit(window);

  std::vector<pid_t> left = ProcessesItStarted();
  // A process that is on its way out gets a moment to go.
  const auto deadline = Clock::now() + 2s;
  while (!left.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    left = ProcessesItStarted();
  }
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
  QImage frozen;
  const auto deadline = Clock::now() + kContentDeadline;
  for (int same = 0; same < 3 && Clock::now() < deadline;) {
    const QImage before = BlockArea(x11::Grab(X(), window));
    std::this_thread::sleep_for(300ms);
    frozen = BlockArea(x11::Grab(X(), window));
    same = frozen == before ? same + 1 : 0;
  }
  ASSERT_EQ(BlockArea(x11::Grab(X(), window)), frozen) << "the display did not freeze";
  tone.reset();  // silence would flatten a trace that is not frozen
  ASSERT_TRUE(Inspect(x11::Grab(X(), window)).traceOffCentre >= 1000);

  struct Action {
    const char* name;
    std::function<void()> run;
  };
  const auto waitFor = [&](const std::function<bool()>& condition) {
    const auto until = Clock::now() + kContentDeadline;
    bool holds = false;
    while (!(holds = condition()) && Clock::now() < until) std::this_thread::sleep_for(20ms);
    return holds;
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
    const auto until = Clock::now() + kContentDeadline;
    while (Clock::now() < until) {
      if (XCheckTypedWindowEvent(X(), window, ConfigureNotify, &event)) {
        if (done(event.xconfigure)) return true;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return false;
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
