// The device choice seen in the real window on a private X display: two null sinks, a 3000 Hz
// tone in the server's own (whose monitor is the default input) and a 1000 Hz tone in a second
// one. The spectrum peaks where the chosen device's tone is. And with no sound server at all, a
// chosen device costs no more than the one line the sound layer says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program.h"
#include "pulse_module.h"
#include "sound_server.h"
#include "x11/x11_tools.h"

namespace {

using namespace std::chrono_literals;

const std::string kCaption = "Vokamir";
const std::string kFirstSink = "vokamir_sink";  // the server's own; its monitor is the default
const std::string kSecondSink = "vokamir_second";
constexpr int kFirstHz = 3000;
constexpr int kSecondHz = 1000;
constexpr int kHzPerBin = 20;
constexpr int kBins = 256;

// The chart in the window's client area, and its yellow spectrum line.
constexpr int kWidth = 540;
constexpr int kHeight = 517;
constexpr int kChartTop = 248;
constexpr int kChartBottom = 495;  // first row below the chart
bool IsYellow(QRgb pixel) {
  return qRed(pixel) >= 200 && qGreen(pixel) >= 200 && qBlue(pixel) <= 80;
}

constexpr auto kWindowDeadline = 20s;
constexpr auto kPeakDeadline = 20s;
constexpr auto kExitDeadline = 3s;

// The spectrum line as a grab shows it: per column the topmost yellow row; the line's extent,
// which spans bins 0 to 255; its baseline (the row most columns sit on: empty bins).
struct Spectrum {
  std::vector<int> top = std::vector<int>(kWidth, -1);
  int left = kWidth, right = -1, baseline = -1;

  bool Valid() const { return right - left > kWidth / 2 && baseline >= 0; }
  int Column(double bin) const {
    return int(std::lround(left + bin * (right - left) / (kBins - 1)));
  }
  double Bin(int column) const { return double(column - left) * (kBins - 1) / (right - left); }
  // How far the line rises above its baseline at a column (0 where it is not drawn).
  int Height(int column) const {
    return column >= 0 && column < kWidth && top[column] >= 0 ? baseline - top[column] : 0;
  }
  // The highest rise within `radius` bins of `bin`.
  int HeightNear(double bin, double radius) const {
    int height = 0;
    for (int x = Column(bin - radius); x <= Column(bin + radius); ++x) {
      height = std::max(height, Height(x));
    }
    return height;
  }
  int PeakColumn() const {
    int best = left;
    for (int x = left; x <= right; ++x) {
      if (Height(x) > Height(best)) best = x;
    }
    return best;
  }
};

Spectrum Read(const QImage& shot) {
  Spectrum s;
  if (shot.width() != kWidth || shot.height() != kHeight) return s;
  std::vector<int> rowCount(kHeight, 0);
  for (int y = kChartTop; y < kChartBottom; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      if (!IsYellow(line[x])) continue;
      if (s.top[x] < 0) s.top[x] = y;
      s.left = std::min(s.left, x);
      s.right = std::max(s.right, x);
    }
  }
  for (int x = 0; x < kWidth; ++x) {
    if (s.top[x] >= 0) ++rowCount[s.top[x]];
  }
  s.baseline = int(std::max_element(rowCount.begin(), rowCount.end()) - rowCount.begin());
  if (rowCount[s.baseline] == 0) s.baseline = -1;
  return s;
}

class DeviceWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UsePrivateSoundServer());
    displayName_ = x11::ReadDisplayName(X11_DISPLAY_FILE);
    ASSERT_FALSE(displayName_.empty()) << "no display in " << X11_DISPLAY_FILE;
    display_ = x11::Open(displayName_);
    ASSERT_TRUE(display_) << "cannot open the display " << displayName_;
    // The window of an earlier test goes once the server has seen its program end.
    const auto deadline = x11::Clock::now() + kExitDeadline;
    while (x11::FindViewableWindow(display_.get(), kCaption) != 0 && x11::Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(x11::FindViewableWindow(display_.get(), kCaption), 0u)
        << "a window named " << kCaption << " is already on " << displayName_;

    char runtime[] = "/tmp/vokamir-device-window-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    runtimeDir_ = runtime;
    environment_ = program::Bare(runtimeDir_);
    environment_["DISPLAY"] = displayName_;
    const std::string server = PrivateSoundServerDir();
    environment_["PULSE_SERVER"] = "unix:" + server + "/native";
    environment_["PULSE_RUNTIME_PATH"] = server;
    environment_["PULSE_CLIENTCONFIG"] = server + "/client.conf";
  }
  void TearDown() override {
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }

  Window WaitForWindow(program::Process& process) {
    const Window window =
        x11::WaitForWindow(display_.get(), kCaption, x11::Clock::now() + kWindowDeadline);
    if (window == 0) {
      ADD_FAILURE() << "no window named " << kCaption << " within " << kWindowDeadline.count()
                    << " s; standard error:\n"
                    << process.Err();
    }
    return window;
  }

  // Closes the window as a window manager would; the program ends with status 0.
  void Close(program::Process& process, Window window) {
    x11::RequestClose(display_.get(), window);
    const std::optional<int> status = process.WaitForExit(kExitDeadline);
    ASSERT_TRUE(status) << "still running " << kExitDeadline.count() << " s after the close";
    EXPECT_EQ(*status, 0);
  }

  std::string displayName_;
  x11::DisplayPtr display_;
  std::string runtimeDir_;
  program::Environment environment_;
};

struct Choice {
  const char* name;
  std::vector<std::string> arguments;
  program::Environment environment;
  int expectedHz;  // the tone the window must show
  int otherHz;     // the one it must not
};

void PrintTo(const Choice& c, std::ostream* out) {
  *out << c.name;
}

class DeviceChoice : public DeviceWindow, public testing::WithParamInterface<Choice> {};

TEST_P(DeviceChoice, SpectrumPeaksAtTheChosenDevicesTone) {
  const Choice& c = GetParam();
  PulseModule sink(NullSinkModule(kSecondSink, "Vokamir-second-sink"));
  ASSERT_TRUE(sink.Loaded()) << sink.Output();
  PulseModule firstTone(SineModule(kFirstSink, kFirstHz));
  ASSERT_TRUE(firstTone.Loaded()) << firstTone.Output();
  PulseModule secondTone(SineModule(kSecondSink, kSecondHz));
  ASSERT_TRUE(secondTone.Loaded()) << secondTone.Output();

  for (const auto& [key, value] : c.environment) environment_[key] = value;
  program::Process process(VOKAMIR_BINARY, c.arguments, environment_);
  ASSERT_TRUE(process.Started());
  const Window window = WaitForWindow(process);
  ASSERT_NE(window, 0u);

  // Wait for a clear peak that stays in place from one grab to the next.
  const double expectedBin = double(c.expectedHz) / kHzPerBin;
  const double otherBin = double(c.otherHz) / kHzPerBin;
  const auto deadline = x11::Clock::now() + kPeakDeadline;
  Spectrum spectrum;
  double peakBin = -1, previousBin = -2;
  QImage shot;
  do {
    shot = x11::Grab(display_.get(), window);
    spectrum = Read(shot);
    if (spectrum.Valid()) {
      previousBin = peakBin;
      peakBin = spectrum.Bin(spectrum.PeakColumn());
      if (spectrum.Height(spectrum.PeakColumn()) >= 40 && std::abs(peakBin - previousBin) < 1.5) {
        break;
      }
    }
    std::this_thread::sleep_for(200ms);
  } while (x11::Clock::now() < deadline);

  ASSERT_TRUE(spectrum.Valid()) << "no spectrum line in the window";
  const int peak = spectrum.HeightNear(expectedBin, 2);
  const int other = spectrum.HeightNear(otherBin, 2);
  std::printf("%s: peak at bin %.1f (expected %.0f), %d px high; %d px at bin %.0f\n", c.name,
              peakBin, expectedBin, peak, other, otherBin);
  EXPECT_NEAR(peakBin, expectedBin, 2.0);
  EXPECT_GE(peak, 40);
  EXPECT_LT(other, peak / 4) << "the other sink's tone shows too";

  Close(process, window);
}

const std::string kSecondSource = kSecondSink + ".monitor";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Window, DeviceChoice, testing::Values(
  Choice{"Default", {}, {}, kFirstHz, kSecondHz},
  Choice{"Option", {"--device", kSecondSource}, {}, kSecondHz, kFirstHz},
  Choice{"Variable", {}, {{"VOKAMIR_DEVICE", kSecondSource}}, kSecondHz, kFirstHz}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// No sound server and a device named: the window comes up all the same, and standard error holds
// one line for the whole program.
TEST_F(DeviceWindow, NoSoundServerAndADeviceIsOneLine) {
  environment_["PULSE_SERVER"] = "unix:" + runtimeDir_ + "/no-sound-server";
  environment_.erase("PULSE_RUNTIME_PATH");
  environment_.erase("PULSE_CLIENTCONFIG");
  program::Process process(VOKAMIR_BINARY, {"--device", kSecondSource}, environment_);
  ASSERT_TRUE(process.Started());
  const Window window = WaitForWindow(process);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(process.WaitForErrorLines(1, 10s)) << "nothing said about the missing server";
  std::this_thread::sleep_for(1s);  // room for a second line, which must not come
  Close(process, window);
  const std::vector<std::string> lines = program::Lines(process.Err());
  EXPECT_EQ(lines.size(), 1u) << "standard error:\n" << process.Err();
}

}  // namespace
