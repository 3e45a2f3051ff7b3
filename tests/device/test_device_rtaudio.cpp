// The RtAudio backend under the layer on the private server, which it reaches through ALSA's
// PulseAudio plugin: with the server stopped (SIGSTOP) the plugin waits without a limit, a device
// stuck in its driver as a real one can be. Closing does not wait on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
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

}  // namespace
