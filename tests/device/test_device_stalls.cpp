// Stalls on a real sound server: a stream whose transport thread is held up (a starved machine)
// runs short several times and says so in one line for the episode, with the count; a server
// stopped before the layer first uses it opens devices at once and feeds them once it runs, and a
// clip asked for meanwhile is refused at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/wave_audio.h"
#include "riff_image.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
namespace sound_server = support::sound_server;

constexpr auto kFirstRequestDeadline = 15s;  // from opening a stream to its first request
constexpr auto kResumedBlockDeadline = 20s;  // from the server running again to a block

// Plays silence. After its first second it holds the transport thread up `holds` times, for
// longer than the server's buffer lasts, with a moment of normal play between the holds: one
// episode of several underruns.
class StarvingSilence final : public audio::PlaybackSource {
 public:
  static constexpr int kHolds = 3;
  static constexpr auto kHold = 500ms;

  explicit StarvingSilence(const audio::StreamFormat& f) : format_(f) {}

  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    std::memset(out, audio::pcm::SilenceByte(format_.bitsPerSample), bytes);
    std::unique_lock lock(mutex_);
    pulled_ += bytes;
    const std::size_t second = format_.rate * format_.FrameBytes();
    // Holds at 1 s, 1.25 s and 1.5 s of what was pulled: a quarter second of play between them.
    if (held_ < kHolds && pulled_ >= second + held_ * second / 4) {
      ++held_;
      lock.unlock();
      std::this_thread::sleep_for(kHold);
      lock.lock();
    }
    changed_.notify_all();
  }

  bool WaitForBytes(std::size_t bytes, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pulled_ >= bytes; });
  }
  int Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  const audio::StreamFormat format_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pulled_ = 0;
  int held_ = 0;
};

struct BackendCase {
  const char* name;
  bool rtaudio;
};
void PrintTo(const BackendCase& c, std::ostream* out) {
  *out << c.name;
}

class StarvedStream : public testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(nullptr);
  }
  void TearDown() override { CloseAllWaveDevices(); }
};

TEST_P(StarvedStream, RunsShortSeveralTimesAndSaysSoInOneLineWithTheCount) {
  if (GetParam().rtaudio && sound_server::CurrentKind() == sound_server::Kind::kPipeWire) {
    // RtAudio reaches the server through ALSA's PulseAudio plugin, which tells it of no underrun
    // against pipewire-pulse: nothing to count there.
    GTEST_SKIP() << "ALSA's PulseAudio plugin reports no underruns from pipewire-pulse";
  }
  constexpr audio::StreamFormat kFormat{20000, 1, 16};
  const std::shared_ptr<audio::Backend> backend =
      GetParam().rtaudio ? audio::MakeRtAudioBackend() : audio::CurrentBackend();
  StarvingSilence source(kFormat);
  std::string error;
  testing::internal::CaptureStderr();
  {
    std::unique_ptr<audio::Stream> stream = backend->OpenPlayback(kFormat, source, error);
    ASSERT_NE(stream, nullptr) << error;
    ASSERT_TRUE(stream->Start());
    // Every hold, then three seconds of normal play: the episode is over by then.
    const std::size_t second = kFormat.rate * kFormat.FrameBytes();
    EXPECT_TRUE(source.WaitForBytes(second * 5, kFirstRequestDeadline + 10s));
    EXPECT_EQ(source.Held(), StarvingSilence::kHolds);
    stream->Stop();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::printf("standard error:\n%s", err.c_str());

  const std::regex line("vokamir: sound output: ([0-9]+) underruns? [^\n]*");
  std::vector<int> counts;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it)
    counts.push_back(std::stoi((*it)[1]));
  ASSERT_THAT(counts, testing::SizeIs(1)) << "one line for the episode";
  EXPECT_GE(counts[0], 2) << "the episode's underruns, counted";
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("stopped working")))
      << "an underrun is not a lost device";
}

INSTANTIATE_TEST_SUITE_P(Backends, StarvedStream,
                         testing::Values(BackendCase{"native", false},
                                         BackendCase{"rtaudio", true}),
                         [](const testing::TestParamInfo<BackendCase>& info) {
                           return std::string(info.param.name);
                         });

// What the window gets: each posted block, in order.
class Blocks final : public WaveMessageTarget {
 public:
  void PostWaveMessage(UINT message, HWAVEIN, WAVEHDR* header) override {
    std::lock_guard lock(mutex_);
    if (message == MM_WIM_DATA) done_.push_back(header);
    changed_.notify_all();
  }
  WAVEHDR* Next(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return !done_.empty(); })) return nullptr;
    WAVEHDR* header = done_.front();
    done_.erase(done_.begin());
    return header;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WAVEHDR*> done_;
};

class ServerStoppedBeforeFirstUse : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    ASSERT_TRUE(sound_server::Signal("STOP"));
    stopped_ = true;
    audio::SetBackend(nullptr);  // chosen afresh, as at a program's start
  }
  void TearDown() override {
    CloseAllWaveDevices();
    if (stopped_) sound_server::Signal("CONT");
    audio::SetBackend(nullptr);
  }
  bool stopped_ = false;
};

// The device opens (MM_OK: a server that does not answer yet is not a missing device) and its
// buffers come back once the server runs; a clip asked for meanwhile is not played and does not
// wait.
TEST_F(ServerStoppedBeforeFirstUse, OpenSucceedsAtOnceTheClipIsRefusedAndBlocksComeOnceItRuns) {
  EXPECT_EQ(audio::CurrentBackend()->Name(), "PulseAudio");
  EXPECT_FALSE(audio::CurrentBackend()->Answers());

  Blocks blocks;
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 20000, 40000, 2, 16, 0};
  HWAVEIN in{};
  ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, WindowCallback(&blocks), 0, CALLBACK_WINDOW),
            MM_OK);
  std::vector<char> buffer(2000);
  WAVEHDR header{};
  header.lpData = buffer.data();
  header.dwBufferLength = static_cast<DWORD>(buffer.size());
  ASSERT_EQ(waveInPrepareHeader(in, &header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInAddBuffer(in, &header, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveInStart(in), MM_OK);

  // The smallest clip there is: one silent 8-bit sample.
  const std::uint8_t silence[] = {0x80};
  const std::vector<std::uint8_t> clip = support::riff::WaveImage(11025, 1, 8, silence);
  EXPECT_EQ(sndPlaySoundA(clip, SND_MEMORY), 0);

  ASSERT_TRUE(sound_server::Signal("CONT"));
  stopped_ = false;
  EXPECT_EQ(blocks.Next(kResumedBlockDeadline), &header) << "no block once the server ran";
  EXPECT_EQ(waveInReset(in), MM_OK);
  EXPECT_EQ(waveInUnprepareHeader(in, &header, sizeof(WAVEHDR)), MM_OK);
  EXPECT_EQ(waveInClose(in), MM_OK);
}

}  // namespace
