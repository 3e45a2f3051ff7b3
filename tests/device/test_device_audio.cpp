// The RtAudio backend and the waveform audio layer on a real sound server: the private PulseAudio
// server of tests/support/sound-server, whose null sink's monitor is the default source, so what is
// played comes back as what is recorded.
//
// Every wait for sound has a generous deadline instead of a fixed sleep: the first stream after
// a server starts can take a second or more to move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "audio/wave_audio.h"
#include "riff_image.h"
#include "sound_server.h"
#include "tone_analysis.h"
#include "wave_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace sound_server = support::sound_server;
using support::MessageQueue;
using LayerRecorder = support::WaveInRecorder;

constexpr auto kFirstSoundDeadline = 15s;  // from opening a stream to its first audio
constexpr auto kSoundDeadline = 5s;        // between two pieces of audio of a running stream
constexpr double kToneHz = 1000.0;
constexpr std::array<double, 4> kOtherHz = {300.0, 2500.0, 3000.0, 4000.0};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Describe(const audio::StreamFormat& f) {
  return std::to_string(f.rate) + "Hz_" + std::to_string(f.channels) + "ch_" +
         std::to_string(f.bitsPerSample) + "bit";
}

std::size_t BytesFor(const audio::StreamFormat& f, double seconds) {
  return static_cast<std::size_t>(seconds * f.rate) * f.FrameBytes();
}

WAVEFORMATEX Pcm(const audio::StreamFormat& f) {
  return support::PcmRecord(f);
}

// --- Samples in the layer's encoding: 8-bit unsigned around 128, 16-bit signed little-endian.

void PutSample(std::uint8_t* p, double value, std::uint16_t bits) {
  if (bits == 8) {
    p[0] = static_cast<std::uint8_t>(std::lround(128.0 + 127.0 * value));
  } else {
    const auto s =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(32767.0 * value)));
    p[0] = static_cast<std::uint8_t>(s & 0xFF);
    p[1] = static_cast<std::uint8_t>(s >> 8);
  }
}

// One channel of interleaved samples, scaled to -1..1.
std::vector<double> Channel(std::span<const std::uint8_t> bytes, const audio::StreamFormat& f,
                            unsigned channel) {
  return support::FullScale(bytes, f.channels, f.bitsPerSample, channel);
}

std::vector<std::uint8_t> Tone(const audio::StreamFormat& f, double hz, double amplitude,
                               double seconds) {
  const std::size_t frames = static_cast<std::size_t>(seconds * f.rate);
  std::vector<std::uint8_t> bytes(frames * f.FrameBytes());
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / f.rate);
    for (unsigned c = 0; c < f.channels; ++c) {
      PutSample(bytes.data() + i * f.FrameBytes() + c * (f.bitsPerSample / 8u), v, f.bitsPerSample);
    }
  }
  return bytes;
}

using support::Mean;

// Checks that `x` holds the test tone at about `amplitude` and nothing else of note.
void ExpectTone(std::span<const double> x, double rate, double amplitude) {
  ASSERT_FALSE(x.empty());
  const double tone = support::ToneAmplitude(x, kToneHz, rate);
  EXPECT_NEAR(tone, amplitude, 0.3 * amplitude) << "the tone did not come back at its level";
  for (double hz : kOtherHz) {
    EXPECT_LT(support::ToneAmplitude(x, hz, rate), tone / 30) << "energy at " << hz << " Hz";
  }
  EXPECT_NEAR(Mean(x), 0.0, 0.05) << "an offset: the sample encoding is off";
}

// --- Backend-level ends of a stream.

class Recorder final : public audio::CaptureSink {
 public:
  explicit Recorder(const audio::StreamFormat& f) : format_(f) { bytes_.reserve(BytesFor(f, 30)); }

  void OnCaptured(const std::uint8_t* data, std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    if (bytes % format_.FrameBytes() != 0) partialFrames_ = true;
    bytes_.insert(bytes_.end(), data, data + bytes);
    ++calls_;
    changed_.notify_all();
  }

  bool WaitForBytes(std::size_t bytes, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return bytes_.size() >= bytes; });
  }
  std::size_t Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }
  std::uint64_t Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool PartialFrames() {
    std::lock_guard lock(mutex_);
    return partialFrames_;
  }
  std::vector<std::uint8_t> Slice(std::size_t from, std::size_t count) {
    std::lock_guard lock(mutex_);
    return {bytes_.begin() + from, bytes_.begin() + from + count};
  }

 private:
  const audio::StreamFormat format_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t calls_ = 0;
  bool partialFrames_ = false;
};

// Plays an endless sine (amplitude 0: silence) in every channel.
class TonePlayer final : public audio::PlaybackSource {
 public:
  TonePlayer(const audio::StreamFormat& f, double hz, double amplitude)
      : format_(f), hz_(hz), amplitude_(amplitude) {}

  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    const std::size_t frameBytes = format_.FrameBytes();
    if (bytes % frameBytes != 0) partialFrames_ = true;
    for (std::size_t at = 0; at + frameBytes <= bytes; at += frameBytes, ++frame_) {
      const double v = amplitude_ * std::sin(2.0 * std::numbers::pi * hz_ *
                                             static_cast<double>(frame_) / format_.rate);
      for (unsigned c = 0; c < format_.channels; ++c) {
        PutSample(out + at + c * (format_.bitsPerSample / 8u), v, format_.bitsPerSample);
      }
    }
    pulled_ += bytes;
    ++calls_;
    changed_.notify_all();
  }

  bool WaitForBytes(std::size_t bytes, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pulled_ >= bytes; });
  }
  std::size_t Bytes() {
    std::lock_guard lock(mutex_);
    return pulled_;
  }
  std::uint64_t Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool PartialFrames() {
    std::lock_guard lock(mutex_);
    return partialFrames_;
  }

 private:
  const audio::StreamFormat format_;
  const double hz_;
  const double amplitude_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t frame_ = 0;
  std::size_t pulled_ = 0;
  std::uint64_t calls_ = 0;
  bool partialFrames_ = false;
};

// A RIFF/WAVE image of PCM samples.
std::vector<std::uint8_t> WaveImage(const audio::StreamFormat& f,
                                    std::span<const std::uint8_t> samples) {
  return support::riff::WaveImage(f.rate, f.channels, f.bitsPerSample, samples);
}

// --- Fixture: the private server must be there; a missing server is a failure, not a skip.

class DeviceAudio : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(nullptr);  // the default: the native backend, since the server answers
    ASSERT_EQ(audio::CurrentBackend()->Name(), "PulseAudio");
  }
  void TearDown() override { CloseAllWaveDevices(); }
};

// --- The backend on its own.

struct RateCase {
  const char* name;
  audio::StreamFormat format;
  bool capture;
};

// Names the case in test names and messages (CTest shows it after the test's index).
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.name;
}

class BackendRate : public DeviceAudio, public testing::WithParamInterface<RateCase> {};

// A stream moves sound at its nominal rate, in whole frames, and is silent once Stop returns.
TEST_P(BackendRate, MovesFramesAtTheStreamRate) {
  const RateCase& c = GetParam();
  const audio::StreamFormat& f = c.format;
  std::shared_ptr<audio::Backend> backend = audio::CurrentBackend();
  Recorder recorder(f);
  TonePlayer player(f, kToneHz, 0.1);
  std::string error;
  std::unique_ptr<audio::Stream> stream = c.capture ? backend->OpenCapture(f, "", recorder, error)
                                                    : backend->OpenPlayback(f, player, error);
  ASSERT_NE(stream, nullptr) << error;
  ASSERT_TRUE(stream->Start());

  const auto bytes = [&] { return c.capture ? recorder.Bytes() : player.Bytes(); };
  const auto wait = [&](std::size_t n, Clock::duration limit) {
    return c.capture ? recorder.WaitForBytes(n, limit) : player.WaitForBytes(n, limit);
  };
  // Past the start-up (and, for playback, past filling the server's buffer).
  ASSERT_TRUE(wait(BytesFor(f, 0.5), kFirstSoundDeadline)) << "the stream did not get going";
  const Clock::time_point t0 = Clock::now();
  const std::size_t b0 = bytes();
  // Four seconds of sound: a wake-up that comes late on a busy machine (a burst counted, or the
  // clock read a few hundred ms after the bytes arrived) stays a small share of the span.
  ASSERT_TRUE(wait(b0 + BytesFor(f, 4.0), 5 * kSoundDeadline));
  const double perSecond =
      static_cast<double>(bytes() - b0) / f.FrameBytes() / Seconds(Clock::now() - t0);
  EXPECT_NEAR(perSecond, f.rate, 0.15 * f.rate) << "frames per second";

  stream->Stop();
  const std::uint64_t calls = c.capture ? recorder.Calls() : player.Calls();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c.capture ? recorder.Calls() : player.Calls(), calls) << "called after Stop";
  EXPECT_FALSE(c.capture ? recorder.PartialFrames() : player.PartialFrames());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BackendRate,
    testing::Values(RateCase{"capture_20000Hz_mono_16bit", {20000, 1, 16}, true},
                    RateCase{"capture_11025Hz_mono_8bit", {11025, 1, 8}, true},
                    RateCase{"capture_44100Hz_stereo_16bit", {44100, 2, 16}, true},
                    RateCase{"playback_20000Hz_mono_16bit", {20000, 1, 16}, false},
                    RateCase{"playback_11025Hz_mono_8bit", {11025, 1, 8}, false},
                    RateCase{"playback_48000Hz_stereo_16bit", {48000, 2, 16}, false}));

struct LoopCase {
  audio::StreamFormat play;
  audio::StreamFormat record;
  bool rtaudio = false;  // the fallback backend, through ALSA (whose default is the server)
};

void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << (c.rtaudio ? "rtaudio_" : "") << "play_" << Describe(c.play) << "_record_"
      << Describe(c.record);
}

class BackendLoop : public DeviceAudio, public testing::WithParamInterface<LoopCase> {};

// A tone played on the default output comes back on the default input at its level, with no
// offset: both ends encode the samples right (8-bit unsigned, 16-bit signed).
TEST_P(BackendLoop, PlayedToneComesBackRecorded) {
  const LoopCase& c = GetParam();
  constexpr double kLevel = 0.5;
  std::shared_ptr<audio::Backend> backend =
      c.rtaudio ? audio::MakeRtAudioBackend() : audio::CurrentBackend();
  Recorder recorder(c.record);
  TonePlayer player(c.play, kToneHz, kLevel);
  std::string error;
  std::unique_ptr<audio::Stream> input = backend->OpenCapture(c.record, "", recorder, error);
  ASSERT_NE(input, nullptr) << error;
  ASSERT_TRUE(input->Start());
  ASSERT_TRUE(recorder.WaitForBytes(BytesFor(c.record, 0.1), kFirstSoundDeadline));

  std::unique_ptr<audio::Stream> output = backend->OpenPlayback(c.play, player, error);
  ASSERT_NE(output, nullptr) << error;
  ASSERT_TRUE(output->Start());
  // Once a second of tone has gone to the server, what is recorded from now on is tone.
  ASSERT_TRUE(player.WaitForBytes(BytesFor(c.play, 1.0), kFirstSoundDeadline));
  const std::size_t from = recorder.Bytes() / c.record.FrameBytes() * c.record.FrameBytes();
  const std::size_t count = BytesFor(c.record, 0.5);
  ASSERT_TRUE(recorder.WaitForBytes(from + count, kSoundDeadline));
  output->Stop();
  input->Stop();

  const std::vector<std::uint8_t> recorded = recorder.Slice(from, count);
  for (unsigned channel = 0; channel < c.record.channels; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    ExpectTone(Channel(recorded, c.record, channel), c.record.rate, kLevel);
  }
  if (HasFailure()) {
    // Tells a late start from a gap: the tone's level in every 50 ms of the whole recording.
    const std::vector<double> all = Channel(recorder.Slice(0, from + count), c.record, 0);
    const std::size_t block = c.record.rate / 20;
    std::ostringstream levels;
    for (std::size_t at = 0; at + block <= all.size(); at += block) {
      levels << (at == from / c.record.FrameBytes() / block * block ? " |" : " ")
             << std::lround(100 * support::ToneAmplitude(std::span(all).subspan(at, block), kToneHz,
                                                         c.record.rate));
    }
    ADD_FAILURE() << "tone level in % per 50 ms, '|' where the checked half second starts:"
                  << levels.str();
  }
}

// The 8-bit cases pair an 8-bit end with a 16-bit one: two 8-bit ends with the same mistake would
// cancel it out.
INSTANTIATE_TEST_SUITE_P(Formats, BackendLoop,
                         testing::Values(LoopCase{{20000, 1, 16}, {20000, 1, 16}},
                                         LoopCase{{11025, 1, 8}, {20000, 1, 16}},
                                         LoopCase{{20000, 1, 16}, {11025, 1, 8}},
                                         LoopCase{{44100, 2, 16}, {22050, 2, 16}},
                                         LoopCase{{20000, 1, 16}, {20000, 1, 16}, true},
                                         LoopCase{{11025, 1, 8}, {20000, 1, 16}, true}));

// Plays silence, and once past the start holds the transport thread up long enough for the
// server to run out of what it was given.
class StallingSilence final : public audio::PlaybackSource {
 public:
  StallingSilence(const audio::StreamFormat& f, std::size_t stallAfter)
      : silence_(f, kToneHz, 0.0), stallAfter_(stallAfter) {}
  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    silence_.OnPlay(out, bytes);
    if (!stalled_ && silence_.Bytes() >= stallAfter_) {
      stalled_ = true;
      std::this_thread::sleep_for(600ms);
    }
  }
  bool WaitForBytes(std::size_t bytes, Clock::duration limit) {
    return silence_.WaitForBytes(bytes, limit);
  }

 private:
  TonePlayer silence_;
  const std::size_t stallAfter_;
  bool stalled_ = false;  // only the transport thread touches it
};

// An 8-bit stream the server runs dry of stays silent: what fills the gap is silence, not the
// zero byte that in unsigned samples is full-scale DC (a loud click).
TEST_F(DeviceAudio, AnEightBitStreamThatRunsDryStaysSilent) {
  constexpr audio::StreamFormat kPlay{11025, 1, 8};
  constexpr audio::StreamFormat kRecord{20000, 1, 16};
  std::shared_ptr<audio::Backend> backend = audio::CurrentBackend();
  Recorder recorder(kRecord);
  StallingSilence player(kPlay, BytesFor(kPlay, 0.5));
  std::string error;
  std::unique_ptr<audio::Stream> input = backend->OpenCapture(kRecord, "", recorder, error);
  ASSERT_NE(input, nullptr) << error;
  ASSERT_TRUE(input->Start());
  ASSERT_TRUE(recorder.WaitForBytes(BytesFor(kRecord, 0.1), kFirstSoundDeadline));
  const std::size_t from = recorder.Bytes() / kRecord.FrameBytes() * kRecord.FrameBytes();

  std::unique_ptr<audio::Stream> output = backend->OpenPlayback(kPlay, player, error);
  ASSERT_NE(output, nullptr) << error;
  ASSERT_TRUE(output->Start());
  ASSERT_TRUE(player.WaitForBytes(BytesFor(kPlay, 1.5), kFirstSoundDeadline));
  output->Stop();
  ASSERT_TRUE(recorder.WaitForBytes(recorder.Bytes() + BytesFor(kRecord, 0.2), kSoundDeadline));
  input->Stop();

  const std::vector<double> recorded =
      Channel(recorder.Slice(from, recorder.Bytes() - from), kRecord, 0);
  double loudest = 0;
  for (const double v : recorded) loudest = std::max(loudest, std::abs(v));
  EXPECT_LT(loudest, 0.01) << "full scale is 1";
}

// --- The layer on the default backend.

constexpr audio::StreamFormat kCaptureFormat{20000, 1, 16};
constexpr std::size_t kBlockBytes = 2000;  // 1000 samples: 50 ms
constexpr std::size_t kCaptureBuffers = 3;

// Where capture comes from: the default source, whose latency the server's other clients keep
// low, or the monitor of a sink nobody plays to or records from. A source left to itself runs at
// its largest latency (2 s on PulseAudio), so capture must ask for the latency it needs, or its
// blocks arrive in bursts of forty. And how the sound travels: through shared memory, or, as
// with a client that turned it off or a server without it, in the socket's own packets, one
// read each, so that a transport that sleeps between reads falls behind the server.
struct SourceCase {
  const char* name;
  bool idleSource = false;
  bool withoutSharedMemory = false;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
  *os << c.name;
}

class CaptureSource : public DeviceAudio, public testing::WithParamInterface<SourceCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DeviceAudio::SetUp());
    if (GetParam().withoutSharedMemory) {
      const char* config = std::getenv("PULSE_CLIENTCONFIG");
      std::ifstream in(config != nullptr ? config : "/dev/null");
      configDir_.emplace("vokamir-no-shm");
      ASSERT_TRUE(configDir_->Made());
      config_ = std::filesystem::path(configDir_->Path()) / "client.conf";
      std::ofstream out(config_);
      out << in.rdbuf() << "\nenable-shm = no\n";
      ASSERT_TRUE(out.flush()) << config_;
      setenv("PULSE_CLIENTCONFIG", config_.c_str(), 1);
      audio::SetBackend(nullptr);  // a new connection, which reads the configuration
      ASSERT_EQ(audio::CurrentBackend()->Name(), "PulseAudio");
    }
  }
  void TearDown() override {
    DeviceAudio::TearDown();
    audio::SetCaptureDevice("");
    if (!config_.empty()) sound_server::Use();
  }

 private:
  std::optional<support::TempDir> configDir_;
  std::filesystem::path config_;
};

// At 20000 Hz the input delivers its 1000-sample buffers about 20 times a second, evenly.
TEST_P(CaptureSource, DeliversBlocksTwentyTimesASecondWithoutBursts) {
  std::optional<sound_server::Module> sink;
  if (GetParam().idleSource) {
    sink.emplace(sound_server::NullSinkModule("vokamir_idle", "Vokamir-idle"));
    ASSERT_TRUE(sink->Loaded()) << sink->Output();
    audio::SetCaptureDevice("vokamir_idle.monitor");
  }
  LayerRecorder recorder(kCaptureFormat, kCaptureBuffers, kBlockBytes);
  ASSERT_EQ(recorder.Open(), MM_OK);
  std::optional<LayerRecorder::Block> first = recorder.NextBlock(kFirstSoundDeadline);
  ASSERT_TRUE(first) << "no buffer came back";
  EXPECT_EQ(first->bytes.size(), kBlockBytes);

  int blocks = 0;
  Clock::time_point last = first->when;
  Clock::duration longestGap{};
  while (last - first->when < 3s) {
    std::optional<LayerRecorder::Block> block = recorder.NextBlock(kSoundDeadline);
    ASSERT_TRUE(block) << "capture stopped after " << blocks << " more blocks";
    EXPECT_EQ(block->bytes.size(), kBlockBytes);
    longestGap = std::max(longestGap, block->when - last);
    last = block->when;
    ++blocks;
  }
  const double perSecond = blocks / Seconds(last - first->when);
  EXPECT_GE(perSecond, 15.0);
  EXPECT_LE(perSecond, 25.0);
  // Ten blocks' time: a loaded machine delays some, a source at its largest latency forty.
  EXPECT_LT(longestGap, 500ms) << "blocks come in bursts";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureSource,
    testing::Values(SourceCase{"default_source"}, SourceCase{"idle_sink_monitor", true},
                    SourceCase{"default_source_without_shared_memory", false, true}));

// waveOutWrite plays into the server and waveIn hears it: the whole loop through the layer.
TEST_F(DeviceAudio, ToneWrittenToTheOutputIsHeardOnTheInput) {
  constexpr double kLevel = 0.5;
  LayerRecorder recorder(kCaptureFormat, kCaptureBuffers, kBlockBytes);
  ASSERT_EQ(recorder.Open(), MM_OK);
  ASSERT_TRUE(recorder.NextBlock(kFirstSoundDeadline)) << "no buffer came back";

  const audio::StreamFormat playFormat{22050, 1, 16};
  std::vector<std::uint8_t> tone = Tone(playFormat, kToneHz, kLevel, 3.0);
  const WAVEFORMATEX pcm = Pcm(playFormat);
  HWAVEOUT out{};
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &pcm, 0, 0, CALLBACK_NULL), MM_OK);
  WAVEHDR header{};
  header.lpData = reinterpret_cast<char*>(tone.data());
  header.dwBufferLength = static_cast<DWORD>(tone.size());
  ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof(WAVEHDR)), MM_OK);
  const Clock::time_point written = Clock::now();
  ASSERT_EQ(waveOutWrite(out, &header, sizeof(WAVEHDR)), MM_OK);

  // Well inside the three seconds of tone: from 1 s after the write, half a second.
  std::vector<std::uint8_t> heard;
  while (heard.size() < BytesFor(kCaptureFormat, 0.5)) {
    std::optional<LayerRecorder::Block> block = recorder.NextBlock(kSoundDeadline);
    ASSERT_TRUE(block) << "capture stopped";
    if (block->when - written >= 1s)
      heard.insert(heard.end(), block->bytes.begin(), block->bytes.end());
  }
  ExpectTone(Channel(heard, kCaptureFormat, 0), kCaptureFormat.rate, kLevel);

  EXPECT_EQ(waveOutReset(out), MM_OK);
  EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof(WAVEHDR)), MM_OK);
  EXPECT_EQ(waveOutClose(out), MM_OK);
}

struct Notification {
  UINT message;
  WAVEHDR* header;
  DWORD flags;
  std::thread::id thread;
};

struct Notifications {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Notification> list;
};

void RecordNotification(HWAVEOUT /*device*/, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                        DWORD_PTR /*param2*/) {
  auto* notes = reinterpret_cast<Notifications*>(instance);
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  std::lock_guard lock(notes->mutex);
  notes->list.push_back(
      {message, header, header != nullptr ? header->dwFlags : 0u, std::this_thread::get_id()});
  notes->changed.notify_all();
}

// Two buffers written back to back each come back done, in the order written, on a thread of
// the layer; the device reports its open and close around them.
TEST_F(DeviceAudio, DoubleBufferedPlaybackReportsEachBufferDoneInOrder) {
  const audio::StreamFormat f{20000, 1, 16};
  std::array<std::vector<std::uint8_t>, 2> sound = {Tone(f, kToneHz, 0.3, 0.25),
                                                    Tone(f, 2 * kToneHz, 0.3, 0.25)};
  std::array<WAVEHDR, 2> headers{};
  Notifications notes;
  const WAVEFORMATEX pcm = Pcm(f);
  HWAVEOUT out{};
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &pcm, FunctionCallback(&RecordNotification),
                        reinterpret_cast<DWORD_PTR>(&notes), CALLBACK_FUNCTION),
            MM_OK);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    headers[i].lpData = reinterpret_cast<char*>(sound[i].data());
    headers[i].dwBufferLength = static_cast<DWORD>(sound[i].size());
    ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR)), MM_OK);
  }
  for (WAVEHDR& h : headers) ASSERT_EQ(waveOutWrite(out, &h, sizeof(WAVEHDR)), MM_OK);

  const auto doneCount = [&notes] {
    return std::count_if(notes.list.begin(), notes.list.end(),
                         [](const Notification& n) { return n.message == MM_WOM_DONE; });
  };
  {
    std::unique_lock lock(notes.mutex);
    ASSERT_TRUE(notes.changed.wait_for(lock, kFirstSoundDeadline, [&] { return doneCount() == 2; }))
        << doneCount() << " of 2 buffers came back";
  }
  for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR)), MM_OK);
  ASSERT_EQ(waveOutClose(out), MM_OK);

  std::lock_guard lock(notes.mutex);
  ASSERT_EQ(notes.list.size(), 4u);
  const UINT expected[] = {MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE, MM_WOM_CLOSE};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(notes.list[i].message, expected[i]) << i;
  EXPECT_EQ(notes.list[1].header, &headers[0]);
  EXPECT_EQ(notes.list[2].header, &headers[1]);
  for (std::size_t i = 1; i <= 2; ++i) {
    EXPECT_TRUE(notes.list[i].flags & WHDR_DONE);
    EXPECT_FALSE(notes.list[i].flags & WHDR_INQUEUE);
  }
  for (const Notification& n : notes.list) EXPECT_NE(n.thread, std::this_thread::get_id());
}

// sndPlaySoundA plays a half-second clip to its end, once, and returns when it is over.
TEST_F(DeviceAudio, ClipPlaysToItsEndBeforeTheCallReturns) {
  const audio::StreamFormat clipFormat{11025, 1, 8};
  constexpr double kClipSeconds = 0.5;
  constexpr double kLevel = 100.0 / 127.0;  // 128 +- 100
  const std::vector<std::uint8_t> image =
      WaveImage(clipFormat, Tone(clipFormat, kToneHz, kLevel, kClipSeconds));

  LayerRecorder recorder(kCaptureFormat, kCaptureBuffers, kBlockBytes);
  ASSERT_EQ(recorder.Open(), MM_OK);
  std::optional<LayerRecorder::Block> before = recorder.NextBlock(kFirstSoundDeadline);
  ASSERT_TRUE(before) << "no buffer came back";

  // The clip plays on another thread while this one keeps the capture buffers going round.
  std::future<std::pair<BOOL, double>> played = std::async(std::launch::async, [&image] {
    const Clock::time_point start = Clock::now();
    const BOOL result = sndPlaySoundA(image, SND_MEMORY);
    return std::make_pair(result, Seconds(Clock::now() - start));
  });
  std::vector<LayerRecorder::Block> blocks;
  std::optional<Clock::time_point> returned;
  while (!returned || blocks.back().when - *returned < 500ms) {
    std::optional<LayerRecorder::Block> block = recorder.NextBlock(kSoundDeadline);
    ASSERT_TRUE(block) << "capture stopped";
    blocks.push_back(std::move(*block));
    if (!returned && played.wait_for(0s) == std::future_status::ready) returned = Clock::now();
    ASSERT_LT(blocks.size(), 400u) << "sndPlaySoundA did not return";
  }
  const auto [result, seconds] = played.get();
  RecordProperty("clip_call_seconds", std::to_string(seconds));
  EXPECT_EQ(result, 1);
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(seconds, 3.0);

  // How long the tone was heard, to the millisecond: a millisecond holds one period of the tone,
  // so its peak tells whether the tone sounded then.
  const std::vector<double> quiet = Channel(before->bytes, kCaptureFormat, 0);
  EXPECT_LT(*std::max_element(quiet.begin(), quiet.end()), 0.05 * kLevel)
      << "sound before the clip";
  std::vector<double> recorded;
  for (const LayerRecorder::Block& b : blocks) {
    const std::vector<double> x = Channel(b.bytes, kCaptureFormat, 0);
    recorded.insert(recorded.end(), x.begin(), x.end());
  }
  const std::size_t perMillisecond = kCaptureFormat.rate / 1000;
  int milliseconds = 0;
  for (std::size_t at = 0; at + perMillisecond <= recorded.size(); at += perMillisecond) {
    double peak = 0;
    for (std::size_t i = at; i < at + perMillisecond; ++i)
      peak = std::max(peak, std::abs(recorded[i]));
    if (peak > kLevel / 2) ++milliseconds;
  }
  EXPECT_NEAR(milliseconds, 1000 * kClipSeconds, 15) << "milliseconds of the clip heard";
}

// --- No sound server: every open fails quickly with an error and one line on standard error.

class NoSoundServerDeathTest : public testing::Test {};

bool SoundCardPresent() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", ignored)) {
    if (entry.path().filename().string().starts_with("pcm")) return true;
  }
  return false;
}

// Lines of `text` that contain `word`.
int LinesWith(const std::string& text, std::string_view word) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(word) != std::string_view::npos)
      ++count;
    start = end + 1;
  }
  return count;
}

// Runs in a child process of its own, so the other tests keep the good server. Returns a bit
// for each open that did not fail as it should.
int OpenEverythingWithoutServer() {
  setenv("PULSE_SERVER", "unix:/nonexistent/vokamir/native", 1);
  int failures = 0;
  const Clock::time_point start = Clock::now();

  MessageQueue messages;
  const WAVEFORMATEX capture = Pcm(kCaptureFormat);
  HWAVEIN in{};
  if (waveInOpen(&in, WAVE_MAPPER, &capture, WindowCallback(&messages), 0, CALLBACK_WINDOW) ==
      MM_OK)
    failures |= 1;
  const WAVEFORMATEX playback = Pcm({20000, 1, 16});
  HWAVEOUT out{};
  if (waveOutOpen(&out, WAVE_MAPPER, &playback, 0, 0, CALLBACK_NULL) == MM_OK) failures |= 2;
  const audio::StreamFormat clip{11025, 1, 8};
  if (sndPlaySoundA(WaveImage(clip, Tone(clip, kToneHz, 0.5, 0.5)), SND_MEMORY) != 0) failures |= 4;
  // The backend itself: no stream, and a reason of one line.
  std::string error;
  Recorder recorder(kCaptureFormat);
  if (audio::CurrentBackend()->OpenCapture(kCaptureFormat, "", recorder, error) != nullptr ||
      error.empty() || error.find('\n') != std::string::npos)
    failures |= 8;
  if (Clock::now() - start > 5s) failures |= 16;
  return failures;
}

TEST_F(NoSoundServerDeathTest, EveryOpenFailsQuietlyAndQuickly) {
  if (SoundCardPresent()) {
    GTEST_SKIP() << "this machine has a sound card, which ALSA opens without any server";
  }
  ASSERT_NO_FATAL_FAILURE(sound_server::Use());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stderrIsThreeFailureLines = testing::Truly([](const std::string& err) {
    return LinesWith(err, "cannot open") == 3 && LinesWith(err, "ALSA lib") == 0 &&
           LinesWith(err, "RtApi") == 0 && LinesWith(err, "RtAudio") == 0;
  });
  EXPECT_EXIT(std::_Exit(OpenEverythingWithoutServer()), testing::ExitedWithCode(0),
              stderrIsThreeFailureLines)
      << "exit code bits: 1 waveInOpen, 2 waveOutOpen, 4 sndPlaySoundA succeeded, 8 the backend "
         "opened or gave no one-line reason, 16 took more than 5 s";
}

}  // namespace
