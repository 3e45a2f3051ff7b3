// The capture device chosen while capture runs, on the private server: two null sinks beside
// the server's own, a 1000 Hz tone played into the first, silence into the second and a 600 Hz
// tone into the server's own sink (whose monitor is the default source). What a block holds says
// where it was recorded: the first sink's monitor has the 1000 Hz tone, the second's silence, the
// default the 600 Hz tone.
//
// The time from a choice to the first block from the new source is written to the log; it is
// asserted only against a deadline that keeps a broken run from hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QSettings>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "audio/wave_audio.h"
#include "cli/CommandLine.h"
#include "event_loop.h"
#include "form/additions/InputMenu.h"
#include "process.h"
#include "settings/Settings.h"
#include "sound_server.h"
#include "tone_analysis.h"
#include "wave_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace sound_server = support::sound_server;
using LayerRecorder = support::WaveInRecorder;
using testing::HasSubstr;

constexpr audio::StreamFormat kFormat{20000, 1, 16};
constexpr std::size_t kWindowBlockBytes = 2000;  // the window's 1000-sample block
constexpr std::size_t kBuffers = 2;
constexpr auto kFirstBlockDeadline = 15s;  // from opening to the first block of the tone
constexpr auto kSwitchDeadline = 10s;      // from a choice to the first block from the new source
constexpr auto kBlockDeadline = 5s;        // between two blocks of a running capture
// The longest a running capture may go without a block across a switch: a hang, not a target.
constexpr auto kLongestGap = 2s;
constexpr auto kNewSinkGap = 5s;  // the same across a sink just loaded (see its test)

const std::string kSinkA = "vokamir_input_a";
const std::string kSinkB = "vokamir_input_b";
const std::string kSourceA = kSinkA + ".monitor";
const std::string kSourceB = kSinkB + ".monitor";
const std::string kServerSink = "vokamir_sink";  // the server's own; its monitor is the default
constexpr double kToneA = 1000;
constexpr double kToneDefault = 600;
// The players into the two sinks ask for this latency, so that the sinks render in short blocks
// as sound cards do (and as the server's own sink does, kept running by a low-latency stream).
constexpr int kPlayerLatencyMs = 50;

enum class Heard { kToneA, kDefault, kSilence, kMixed };

const char* Name(Heard h) {
  switch (h) {
    case Heard::kToneA:
      return "the first sink's tone";
    case Heard::kDefault:
      return "the default source's tone";
    case Heard::kSilence:
      return "silence";
    case Heard::kMixed:
      return "a mixture";
  }
  return "?";
}

// Where a block was recorded, by what it holds.
Heard Classify(const std::vector<std::uint8_t>& bytes) {
  const std::vector<double> x = support::FullScale(bytes, 1, 16, 0);
  const support::ToneDetector detector(x, kFormat.rate);
  const double a = detector.Amplitude(kToneA);
  const double d = detector.Amplitude(kToneDefault);
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  if (peak < 0.01) return Heard::kSilence;
  if (a > 0.05 && d < a / 10) return Heard::kToneA;
  if (d > 0.05 && a < d / 10) return Heard::kDefault;
  return Heard::kMixed;
}

// Whether a block holds any of a tone other than the one `wanted` stands for (none, for silence):
// a fifth of what Classify asks of a tone, well above what a stuttering tone leaks into the
// other's frequency.
bool HearsOtherThan(Heard wanted, const std::vector<std::uint8_t>& bytes) {
  const std::vector<double> x = support::FullScale(bytes, 1, 16, 0);
  const support::ToneDetector detector(x, kFormat.rate);
  return (wanted != Heard::kToneA && detector.Amplitude(kToneA) > 0.01) ||
         (wanted != Heard::kDefault && detector.Amplitude(kToneDefault) > 0.01);
}

// What a block holds, for a failure's message.
std::string Describe(const std::vector<std::uint8_t>& bytes) {
  const std::vector<double> x = support::FullScale(bytes, 1, 16, 0);
  const support::ToneDetector detector(x, kFormat.rate);
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  std::ostringstream text;
  text << Name(Classify(bytes)) << " (" << kToneA << " Hz at " << detector.Amplitude(kToneA) << ", "
       << kToneDefault << " Hz at " << detector.Amplitude(kToneDefault) << ", peak " << peak
       << "; level by 5 ms:";
  for (double r : support::WindowRms(x, 100)) text << ' ' << std::setprecision(3) << r;
  text << ')';
  return text.str();
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class InputChoice : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    sinkA_.emplace(sound_server::NullSinkModule(kSinkA, "Vokamir-A"));
    sinkB_.emplace(sound_server::NullSinkModule(kSinkB, "Vokamir-B"));
    ASSERT_TRUE(sinkA_->Loaded()) << sinkA_->Output();
    ASSERT_TRUE(sinkB_->Loaded()) << sinkB_->Output();
    toneA_.emplace(kToneA, 60, kSinkA, kPlayerLatencyMs);
    silenceB_.emplace(0, 60, kSinkB, kPlayerLatencyMs);
    toneDefault_.emplace(kToneDefault, 60, kServerSink);
    audio::SetBackend(nullptr);  // the native backend, since the server answers
    ASSERT_EQ(audio::CurrentBackend()->Name(), "PulseAudio");
    ASSERT_TRUE(toneA_->Playing());
    ASSERT_TRUE(silenceB_->Playing());
    ASSERT_TRUE(toneDefault_->Playing());
  }
  void TearDown() override {
    CloseAllWaveDevices();
    audio::SetCaptureDevice("");
  }

  // Waits for a block that holds `wanted`; the time from `since` to it goes to the log as the
  // switch time. Every block on the way must come within kLongestGap of the one before.
  // Capture must then stay there: no later block may hold another source's tone, and five blocks
  // in a row after it must hold `wanted` within the switch's deadline. Not the next five at once:
  // a player into a sink may stutter for a moment (on a loaded machine, or while the server sets
  // up a sink just loaded), leaving silent stretches in what the sink's monitor hears.
  void ExpectSwitchTo(LayerRecorder& recorder, Heard wanted, Clock::time_point since,
                      const std::string& what, Clock::duration longestGap = kLongestGap) {
    const Clock::time_point deadline = since + kSwitchDeadline;
    Clock::time_point last = since;
    Clock::duration longest{};
    for (;;) {
      std::optional<LayerRecorder::Block> block = recorder.NextBlock(kBlockDeadline);
      ASSERT_TRUE(block) << "capture stopped after " << what;
      longest = std::max(longest, block->when - last);
      last = block->when;
      if (Classify(block->bytes) == wanted) break;
      ASSERT_LT(block->when, deadline)
          << "no block with " << Name(wanted) << " within " << kSwitchDeadline.count() << " s of "
          << what << "; the last held " << Name(Classify(block->bytes));
    }
    std::printf(
        "[ switch   ] %s: the first block from the new source came %.0f ms after it; "
        "longest time between blocks %.0f ms\n",
        what.c_str(), Ms(last - since), Ms(longest));
    EXPECT_LT(longest, longestGap) << "capture stalled across " << what;
    for (int inARow = 0, i = 0; inARow < 5; ++i) {
      std::optional<LayerRecorder::Block> block = recorder.NextBlock(kBlockDeadline);
      ASSERT_TRUE(block) << "capture stopped after " << what;
      ASSERT_FALSE(HearsOtherThan(wanted, block->bytes))
          << "block " << i << " after the switch held " << Describe(block->bytes);
      inARow = Classify(block->bytes) == wanted ? inARow + 1 : 0;
      ASSERT_LT(block->when, deadline) << "no five blocks in a row with " << Name(wanted)
                                       << " within " << kSwitchDeadline.count() << " s of " << what
                                       << "; block " << i << " held " << Describe(block->bytes);
    }
  }

  // Capture chosen on A and started, up to its first block of A's tone.
  void StartOnA(LayerRecorder& recorder) {
    audio::SetCaptureDevice(kSourceA);
    ASSERT_EQ(recorder.Open(), MM_OK);
    ASSERT_NO_FATAL_FAILURE(
        ExpectSwitchTo(recorder, Heard::kToneA, Clock::now(), "the start", kFirstBlockDeadline));
  }

  // Made once the test points the server's clients at the private server.
  std::optional<sound_server::Module> sinkA_;
  std::optional<sound_server::Module> sinkB_;
  std::optional<sound_server::Tone> toneA_;
  std::optional<sound_server::Tone> silenceB_;
  std::optional<sound_server::Tone> toneDefault_;
};

// The choice moves a running capture: A's tone, B's silence, A's tone again, with blocks
// throughout.
TEST_F(InputChoice, BlocksFollowTheChosenSourceWhileCaptureRuns) {
  LayerRecorder recorder(kFormat, kBuffers, kWindowBlockBytes);
  ASSERT_NO_FATAL_FAILURE(StartOnA(recorder));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Clock::time_point chosen = Clock::now();
    audio::SetCaptureDevice(kSourceB);
    ASSERT_NO_FATAL_FAILURE(ExpectSwitchTo(recorder, Heard::kSilence, chosen, "choosing B"));
    chosen = Clock::now();
    audio::SetCaptureDevice(kSourceA);
    ASSERT_NO_FATAL_FAILURE(ExpectSwitchTo(recorder, Heard::kToneA, chosen, "choosing A"));
    chosen = Clock::now();
    audio::SetCaptureDevice(kServerSink + ".monitor");
    ASSERT_NO_FATAL_FAILURE(
        ExpectSwitchTo(recorder, Heard::kDefault, chosen, "choosing the default source"));
    chosen = Clock::now();
    audio::SetCaptureDevice(kSourceA);
    ASSERT_NO_FATAL_FAILURE(ExpectSwitchTo(recorder, Heard::kToneA, chosen, "choosing A"));
  }
  recorder.Close();
}

// The chosen source goes away under running capture: the default takes over, said in one line;
// loaded again, capture goes back to it by itself.
TEST_F(InputChoice, ChosenSourceUnloadedFallsBackToTheDefaultAndComesBack) {
  LayerRecorder recorder(kFormat, kBuffers, kWindowBlockBytes);
  ASSERT_NO_FATAL_FAILURE(StartOnA(recorder));

  testing::internal::CaptureStderr();
  toneA_.reset();  // its player would be moved to the default sink on some servers
  Clock::time_point since = Clock::now();
  sinkA_.reset();
  ASSERT_NO_FATAL_FAILURE(
      ExpectSwitchTo(recorder, Heard::kDefault, since, "unloading the chosen source"));

  sinkA_.emplace(sound_server::NullSinkModule(kSinkA, "Vokamir-A"));
  ASSERT_TRUE(sinkA_->Loaded()) << sinkA_->Output();
  toneA_.emplace(kToneA, 60, kSinkA, kPlayerLatencyMs);
  since = Clock::now();
  // A null sink just loaded renders its first block at its idle length (2 s on PulseAudio)
  // before the players that ask for less reach it: capture may wait that long once.
  ASSERT_NO_FATAL_FAILURE(ExpectSwitchTo(recorder, Heard::kToneA, since,
                                         "loading the chosen source again", kNewSinkGap));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::vector<std::string> lines = support::Lines(err);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("not there") != l.npos; }),
            1)
      << err;
  EXPECT_THAT(err, HasSubstr("vokamir: the input device '" + kSourceA + "' is not there"));
  EXPECT_THAT(err, HasSubstr("vokamir: the input device '" + kSourceA + "' is back"));
  EXPECT_THAT(err, testing::Not(HasSubstr("stopped working"))) << "taken for a lost server";
  recorder.Close();
}

// The device at start: the one remembered in the settings file unless the command line names
// one; a remembered one that is not there starts on the default, in one line, and never refuses.
struct StartCase {
  const char* name;
  std::string remembered;
  std::string commandLine;
  Heard heard;
  bool missingLine;
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartingInput : public InputChoice, public testing::WithParamInterface<StartCase> {
 protected:
  // Both servers remember, by application name, the source a stream was last moved to, and put a
  // new stream that names no source there: the other tests' moves, made under the same name,
  // would decide where a start on the default records. Under a name of its own, the server's
  // default is the default.
  void SetUp() override {
    const std::string name = "application.name=vokamir-start-" + std::to_string(getpid());
    setenv("PULSE_PROP_OVERRIDE", name.c_str(), 1);  // before the first connection
    InputChoice::SetUp();
  }
};

TEST_P(StartingInput, CaptureStartsOnTheDeviceItShould) {
  const StartCase& c = GetParam();
  // A stream that names no source is placed by PipeWire's session manager, which now and then
  // picks a test sink's monitor over the default the pulse server reports while the tests' sinks
  // come and go: which source is "the default" is not ours to check there. The rest is.
  const bool placedByUs =
      c.heard != Heard::kDefault || sound_server::CurrentKind() != sound_server::Kind::kPipeWire;
  // The settings file where the program looks for it, written as a person would find it there.
  support::TempDir config("vokamir-config");
  ASSERT_TRUE(config.Made());
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);  // before the first settings are read
  std::filesystem::create_directories(std::filesystem::path(config.Path()) / "vokamir");
  {
    std::ofstream file(std::filesystem::path(config.Path()) / "vokamir" / "vokamir.conf");
    file << "[input]\ndevice=" << c.remembered << "\n";
    ASSERT_TRUE(file.flush());
  }
  ASSERT_EQ(RememberedInputDevice().toStdString(), c.remembered);

  testing::internal::CaptureStderr();
  const QStringList arguments =
      c.commandLine.empty()
          ? QStringList{"vokamir"}
          : QStringList{"vokamir", "--device", QString::fromStdString(c.commandLine)};
  const bool started =
      cli::ChooseStartingCaptureDevice(cli::Parse(arguments, QString()), RememberedInputDevice());
  LayerRecorder recorder(kFormat, kBuffers, kWindowBlockBytes);
  const MMRESULT opened = recorder.Open();
  std::optional<LayerRecorder::Block> first = recorder.NextBlock(kFirstBlockDeadline);
  // Some blocks: a source that was not there first delivers from the default meanwhile.
  std::optional<Heard> heard;
  const Clock::time_point deadline = Clock::now() + kFirstBlockDeadline;
  while (first && Clock::now() < deadline) {
    heard = Classify(first->bytes);
    if (heard == c.heard || !placedByUs) break;
    first = recorder.NextBlock(kBlockDeadline);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << err;
  ASSERT_EQ(opened, MM_OK);
  ASSERT_TRUE(heard) << "no block came";
  if (placedByUs) {
    EXPECT_EQ(*heard, c.heard) << Name(*heard);
  } else {
    std::printf("the first block held %s (PipeWire placed the stream)\n", Name(*heard));
  }
  // One line about the device when it is not there (a loaded machine may add the layer's own
  // pair about a server slow to answer at first).
  const std::vector<std::string> lines = support::Lines(err);
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.starts_with("vokamir: the input device"); }),
            c.missingLine ? 1 : 0)
      << err;
  EXPECT_EQ(err.find("not there") != err.npos, c.missingLine) << err;
  recorder.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartingInput,
    testing::Values(
        StartCase{"remembered", kSourceA, "", Heard::kToneA, false},
        StartCase{"command_line_over_remembered", kSourceA, kSourceB, Heard::kSilence, false},
        StartCase{"remembered_not_there", "vokamir_no_such.monitor", "", Heard::kDefault, true},
        StartCase{"nothing_remembered", "", "", Heard::kDefault, false}));

// The menu on the real server: a sink loaded while it exists appears in it, unloaded it goes,
// without the menu being opened (the server's own watch tells it).
TEST_F(InputChoice, MenuFollowsSourcesAsTheyComeAndGo) {
  TInputMenu menu;
  const auto has = [&menu](const std::string& name) {
    for (QAction* a : menu.actions())
      if (a->data().toString().toStdString() == name) return true;
    return false;
  };
  ASSERT_TRUE(support::RunUntil([&] { return has(kSourceA) && has(kSourceB); }, 10s));
  {
    sound_server::Module sinkC(sound_server::NullSinkModule("vokamir_input_c", "Vokamir-C"));
    ASSERT_TRUE(sinkC.Loaded()) << sinkC.Output();
    EXPECT_TRUE(support::RunUntil([&] { return has("vokamir_input_c.monitor"); }, 10s));
  }
  EXPECT_TRUE(support::RunUntil([&] { return !has("vokamir_input_c.monitor"); }, 10s));
  EXPECT_TRUE(has(kSourceA));
}

}  // namespace
