// The device choice seen in the real window on a private X display: two null sinks, a 3000 Hz
// tone in the server's own (whose monitor is the default input) and a 1000 Hz tone in a second
// one. The spectrum peaks where the chosen device's tone is. A server that hangs at the start
// does not hold the window for a chosen name, which is checked once the server answers. And with
// no sound server at all, a chosen device costs no more than the one line the sound layer says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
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

// Waits for a clear spectrum peak that stays in place from one grab to the next; the spectrum
// of the last grab, and the peak's bin in `peakBin`.
Spectrum WaitForSteadyPeak(Display* display, Window window, double& peakBin) {
  Spectrum spectrum;
  double previousBin = -2;
  peakBin = -1;
  support::WaitUntil(
      [&] {
        spectrum = Read(x11::Grab(display, window));
        if (!spectrum.Valid()) return false;
        previousBin = peakBin;
        peakBin = spectrum.Bin(spectrum.PeakColumn());
        return spectrum.Height(spectrum.PeakColumn()) >= 40 &&
               std::abs(peakBin - previousBin) < 1.5;
      },
      kPeakDeadline, 200ms);
  return spectrum;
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

  const double expectedBin = double(c.expectedHz) / kHzPerBin;
  const double otherBin = double(c.otherHz) / kHzPerBin;
  double peakBin = -1;
  const Spectrum spectrum = WaitForSteadyPeak(X(), window, peakBin);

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

// A server stopped (SIGSTOP: hung at login) before the start: the window comes as soon as with a
// running server, the name given unchecked. Once the server answers, capture records from the
// named device, or, when the server does not offer it, from the default input, said in one line
// as for a remembered device that is not there.
struct HungCase {
  const char* name;
  std::vector<std::string> arguments;
  support::Environment environment;
  std::string device;  // the name given
  bool offered;        // by the server
  int expectedHz;      // the tone the window must show once the server answers
};

void PrintTo(const HungCase& c, std::ostream* out) {
  *out << c.name;
}

class DeviceOnHungServer : public DeviceWindow, public testing::WithParamInterface<HungCase> {
 protected:
  // The server stopped for as long as this lives.
  class Stopped {
   public:
    Stopped() : stopped_(sound_server::Signal("STOP")) {}
    ~Stopped() {
      if (stopped_) sound_server::Signal("CONT");
    }
    bool Holds() const { return stopped_; }

   private:
    const bool stopped_;
  };

  // Starts the program and waits for its window; the time from the start to the window mapped.
  std::optional<Clock::duration> StartTimed(Window& window, const HungCase* c = nullptr) {
    const auto start = Clock::now();
    if (c) {
      Start(c->arguments, c->environment);
    } else {
      Start();
    }
    window = WaitForWindow();
    if (window == 0) return std::nullopt;
    return Clock::now() - start;
  }

  static constexpr auto kLaterThanRunning = 1s;  // what a hung server may add to the start
};

TEST_P(DeviceOnHungServer, WindowComesAtOnceAndTheNameIsCheckedOnceTheServerAnswers) {
  const HungCase& c = GetParam();
  sound_server::Module sink(sound_server::NullSinkModule(kSecondSink, "Vokamir-second-sink"));
  ASSERT_TRUE(sink.Loaded()) << sink.Output();
  sound_server::Module firstTone(sound_server::SineModule(kFirstSink, kFirstHz));
  ASSERT_TRUE(firstTone.Loaded()) << firstTone.Output();
  sound_server::Module secondTone(sound_server::SineModule(kSecondSink, kSecondHz));
  ASSERT_TRUE(secondTone.Loaded()) << secondTone.Output();

  // The reference: the program with the server running.
  std::optional<Clock::duration> running;
  {
    Window window = 0;
    running = StartTimed(window);
    ASSERT_TRUE(running);
    ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));
  }

  Window window = 0;
  {
    const Stopped stopped;  // declared after the modules: the server runs again before they go
    ASSERT_TRUE(stopped.Holds());
    const std::optional<Clock::duration> hung = StartTimed(window, &c);
    ASSERT_TRUE(hung);
    std::printf("exec to window: %.0f ms with the server running, %.0f ms with it stopped and %s\n",
                std::chrono::duration<double, std::milli>(*running).count(),
                std::chrono::duration<double, std::milli>(*hung).count(), c.name);
    EXPECT_LE(*hung, *running + kLaterThanRunning);
  }

  double peakBin = -1;
  const Spectrum spectrum = WaitForSteadyPeak(X(), window, peakBin);
  ASSERT_TRUE(spectrum.Valid()) << "no spectrum line once the server ran; standard error:\n"
                                << program_->Err();
  EXPECT_NEAR(peakBin, double(c.expectedHz) / kHzPerBin, 2.0) << program_->Err();

  const std::string missing = "vokamir: the input device '" + c.device +
                              "' is not there; capturing from the default input until it is";
  const std::vector<std::string> lines = support::Lines(program_->Err());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), missing), c.offered ? 0 : 1)
      << "standard error:\n"
      << program_->Err();
  EXPECT_EQ(program_->Err().find("no capture device"), std::string::npos) << program_->Err();
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));
}

const std::string kNoSuchSource = "vokamir_no_such.monitor";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Window, DeviceOnHungServer, testing::Values(
  HungCase{"OfferedByOption", {"--device", kSecondSource}, {}, kSecondSource, true, kSecondHz},
  HungCase{"UnknownByOption", {"--device", kNoSuchSource}, {}, kNoSuchSource, false, kFirstHz},
  HungCase{"UnknownByVariable", {}, {{"VOKAMIR_DEVICE", kNoSuchSource}}, kNoSuchSource, false,
           kFirstHz}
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
