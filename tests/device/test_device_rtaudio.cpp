// The RtAudio backend under the layer on the private server, which it reaches through ALSA's
// PulseAudio plugin: with the server stopped (SIGSTOP) the plugin waits without a limit, a device
// stuck in its driver as a real one can be. Closing does not wait on it. And a chosen input device
// that is not there is captured from once it comes, made to come and go by the backend's view of
// RtAudio's list (no device can be plugged into ALSA here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/backends/rtaudio/rtaudio_backend.h"
#include "audio/capture_device.h"
#include "audio/wave_audio.h"
#include "process.h"
#include "sound_server.h"
#include "wave_recorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sound_server = support::sound_server;

constexpr audio::StreamFormat kCaptureFormat{20000, 1, 16};  // the window's
constexpr audio::StreamFormat kToneFormat{20000, 2, 16};     // the two-tone stream's
constexpr std::size_t kBlockBytes = 2000;
constexpr auto kFirstBlockDeadline = 15s;
constexpr auto kCloseAnswered = 2s;  // the window's close request, answered with a stuck device

class RtAudioLayer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(audio::MakeRtAudioBackend());
    audio::SetCaptureDevice("");
  }
  void TearDown() override {
    if (stopped_) sound_server::Signal("CONT");
    CloseAllWaveDevices();
    audio::SetBackend(nullptr);
  }

  bool stopped_ = false;
};

// Capture and the two-tone stream run, then their device sticks. The close the window makes
// (capture reset and closed) and the end of the program (every device closed, the stream without
// playing out) are answered within two seconds, each device left behind said in one line. Once the
// server runs again, a new capture works.
TEST_F(RtAudioLayer, AStuckDeviceIsLeftBehindAndTheCloseIsAnsweredInTime) {
  support::WaveInRecorder recorder(kCaptureFormat, 2, kBlockBytes);
  ASSERT_EQ(recorder.Open(), MM_OK);
  ASSERT_TRUE(recorder.NextBlock(kFirstBlockDeadline)) << "no block from RtAudio";
  const WAVEFORMATEX tone = support::PcmRecord(kToneFormat);
  HWAVEOUT out{};
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &tone, 0, 0, CALLBACK_NULL), MM_OK);
  std::vector<char> silence(std::size_t{kToneFormat.rate} * kToneFormat.FrameBytes() * 30);
  WAVEHDR header{};
  header.lpData = silence.data();
  header.dwBufferLength = static_cast<DWORD>(silence.size());
  ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveOutWrite(out, &header, sizeof(WAVEHDR)), MM_OK);
  std::this_thread::sleep_for(500ms);  // both run

  ASSERT_TRUE(sound_server::Signal("STOP"));
  stopped_ = true;
  std::this_thread::sleep_for(500ms);  // both stick
  testing::internal::CaptureStderr();
  const Clock::time_point start = Clock::now();
  recorder.Close();       // the window's close
  CloseAllWaveDevices();  // the program's end
  const Clock::duration took = Clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  std::printf("the close took %.0f ms; standard error:\n%s",
              std::chrono::duration<double, std::milli>(took).count(), err.c_str());
  EXPECT_LE(took, kCloseAnswered);
  const std::vector<std::string> lines = support::Lines(err);
  EXPECT_THAT(lines, testing::Contains(testing::StartsWith(
                         "vokamir: the sound input device did not stop within ")));
  EXPECT_THAT(lines, testing::Each(testing::MatchesRegex(
                         "vokamir: the sound (input|output) device did not (stop|close) within "
                         "[0-9.]+ s; left to end on its own")));
  EXPECT_LE(lines.size(), 2u);  // one a device at most

  ASSERT_TRUE(sound_server::Signal("CONT"));
  stopped_ = false;
  support::WaveInRecorder again(kCaptureFormat, 2, kBlockBytes);
  ASSERT_EQ(again.Open(), MM_OK);
  EXPECT_TRUE(again.NextBlock(kFirstBlockDeadline)) << "no block once the server ran again";
  again.Close();
}

// What goes to standard error while this lives, taken once (also when a test stops early).
class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  std::string Take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// The backend's view of RtAudio's input devices: as listed, and from the moment the device is
// plugged in, the default device once more under the chosen name. Each look is recorded.
class Plug {
 public:
  static constexpr char kName[] = "vokamir-usb-microphone";
  struct Look {
    Clock::time_point when;
    std::thread::id thread;
  };

  audio::RtAudioInputView View() {
    return [this](std::vector<audio::RtAudioInput> inputs) {
      {
        std::lock_guard lock(mutex_);
        looks_.push_back({Clock::now(), std::this_thread::get_id()});
      }
      if (in_.load()) {
        const std::vector<audio::RtAudioInput> listed = inputs;
        for (const audio::RtAudioInput& input : listed)
          if (input.isDefault) inputs.push_back({input.id, kName, false});
      }
      return inputs;
    };
  }
  void In() { in_.store(true); }
  std::vector<Look> Looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }

 private:
  std::atomic<bool> in_{false};
  std::mutex mutex_;
  std::vector<Look> looks_;
};

// A chosen device that RtAudio does not list: capture records from the default meanwhile, said in
// one line, and RtAudio's list is looked at about once a second, never on the caller's thread.
// Once the device is listed, capture goes back to it by itself, said in one line; the looks stop
// and the blocks go on.
TEST_F(RtAudioLayer, AChosenDeviceThatComesIsCapturedFromOnceRtAudioListsIt) {
  Plug plug;
  audio::SetBackend(audio::MakeRtAudioBackend(plug.View()));
  audio::SetCaptureDevice(Plug::kName);
  StderrCapture err;
  support::WaveInRecorder recorder(kCaptureFormat, 2, kBlockBytes);
  ASSERT_EQ(recorder.Open(), MM_OK);
  ASSERT_TRUE(recorder.NextBlock(kFirstBlockDeadline)) << "no block from the default meanwhile";

  const Clock::time_point from = Clock::now();
  std::this_thread::sleep_for(3500ms);
  const Clock::time_point to = Clock::now();
  int looks = 0;
  for (const Plug::Look& look : plug.Looks()) {
    if (look.when < from) continue;
    EXPECT_NE(look.thread, std::this_thread::get_id()) << "a look on the caller's thread";
    if (look.when <= to) ++looks;
  }
  EXPECT_GE(looks, 2) << "RtAudio's list looked at " << looks << " times in 3.5 s";
  EXPECT_LE(looks, 7) << "RtAudio's list looked at " << looks << " times in 3.5 s";

  plug.In();
  // Back once a look finds it: no look for a while, then.
  constexpr auto kQuiet = 2500ms;
  EXPECT_TRUE(support::WaitUntil(
      [&] {
        const std::vector<Plug::Look> all = plug.Looks();
        return Clock::now() - all.back().when > kQuiet;
      },
      kQuiet + 15s, 100ms))
      << "RtAudio's list is still looked at";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(recorder.NextBlock(kFirstBlockDeadline)) << "no block once the device came";
  recorder.Close();

  const std::string text = err.Take();
  const std::string name = Plug::kName;
  EXPECT_THAT(support::Lines(text),
              testing::ElementsAre("vokamir: the input device '" + name +
                                       "' is not there; capturing from the default input until "
                                       "it is",
                                   "vokamir: the input device '" + name + "' is back"))
      << text;
}

}  // namespace
