// The device choice seen in the real window on a private X display: two null sinks, a 3000 Hz
// tone in the server's own (whose monitor is the default input) and a 1000 Hz tone in a second
// one. The spectrum peaks where the chosen device's tone is. And with no sound server at all, a
// chosen device costs no more than the one line the sound layer says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "program_window.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using namespace support::window;
namespace sound_server = support::sound_server;
namespace x11 = support::x11;
using support::Clock;

const std::string kFirstSink = "vokamir_sink";  // the server's own; its monitor is the default
const std::string kSecondSink = "vokamir_second";
constexpr int kFirstHz = 3000;
constexpr int kSecondHz = 1000;

constexpr auto kPeakDeadline = 20s;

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

class DeviceWindow : public support::ProgramOnDisplay {};

struct Choice {
  const char* name;
  std::vector<std::string> arguments;
  support::Environment environment;
  int expectedHz;  // the tone the window must show
  int otherHz;     // the one it must not
};

void PrintTo(const Choice& c, std::ostream* out) {
  *out << c.name;
}

class DeviceChoice : public DeviceWindow, public testing::WithParamInterface<Choice> {};

TEST_P(DeviceChoice, SpectrumPeaksAtTheChosenDevicesTone) {
  const Choice& c = GetParam();
  sound_server::Module sink(sound_server::NullSinkModule(kSecondSink, "Vokamir-second-sink"));
  ASSERT_TRUE(sink.Loaded()) << sink.Output();
  sound_server::Module firstTone(sound_server::SineModule(kFirstSink, kFirstHz));
  ASSERT_TRUE(firstTone.Loaded()) << firstTone.Output();
  sound_server::Module secondTone(sound_server::SineModule(kSecondSink, kSecondHz));
  ASSERT_TRUE(secondTone.Loaded()) << secondTone.Output();

  ASSERT_NO_FATAL_FAILURE(Start(c.arguments, c.environment));
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);

  // Wait for a clear peak that stays in place from one grab to the next.
  const double expectedBin = double(c.expectedHz) / kHzPerBin;
  const double otherBin = double(c.otherHz) / kHzPerBin;
  Spectrum spectrum;
  double peakBin = -1, previousBin = -2;
  support::WaitUntil(
      [&] {
        spectrum = Read(x11::Grab(X(), window));
        if (!spectrum.Valid()) return false;
        previousBin = peakBin;
        peakBin = spectrum.Bin(spectrum.PeakColumn());
        return spectrum.Height(spectrum.PeakColumn()) >= 40 &&
               std::abs(peakBin - previousBin) < 1.5;
      },
      kPeakDeadline, 200ms);

  ASSERT_TRUE(spectrum.Valid()) << "no spectrum line in the window";
  const int peak = spectrum.HeightNear(expectedBin, 2);
  const int other = spectrum.HeightNear(otherBin, 2);
  std::printf("%s: peak at bin %.1f (expected %.0f), %d px high; %d px at bin %.0f\n", c.name,
              peakBin, expectedBin, peak, other, otherBin);
  EXPECT_NEAR(peakBin, expectedBin, 2.0);
  EXPECT_GE(peak, 40);
  EXPECT_LT(other, peak / 4) << "the other sink's tone shows too";

  CloseAndExpectCleanExit(window);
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
  environment_["PULSE_SERVER"] = "unix:" + runtime_->Path() + "/no-sound-server";
  environment_.erase("PULSE_RUNTIME_PATH");
  environment_.erase("PULSE_CLIENTCONFIG");
  ASSERT_NO_FATAL_FAILURE(Start({"--device", kSecondSource}));
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(program_->WaitForErrorLines(1, 10s)) << "nothing said about the missing server";
  // Room for a second line, which must not come: nothing to poll for.
  std::this_thread::sleep_for(1s);
  CloseAndExpectCleanExit(window);
  const std::vector<std::string> lines = support::Lines(program_->Err());
  EXPECT_EQ(lines.size(), 1u) << "standard error:\n" << program_->Err();
}

}  // namespace
