// The measuring stream in-process on the private server, through each backend: float samples at
// the device's own format carry the tone another client plays, at its level; a capture device
// with another rate and channel count is told as a new format, and the way back too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/measure_stream.h"
#include "audio/wave_audio.h"
#include "polling.h"
#include "sound_server.h"
#include "tone_analysis.h"

namespace {

using namespace std::chrono_literals;
using audio::MeasureStream;
namespace sound_server = support::sound_server;

constexpr double kMeasureToneHz = 1000;
// sound_server::Tone's level: 8000 of 32768.
constexpr double kMeasureToneLevel = 8000.0 / 32768;

// What the stream gives, kept by stretch: the samples since the last gap or change of format.
class Taker {
 public:
  explicit Taker(MeasureStream& stream) : stream_(stream) {}

  // Reads for a while or until `done` holds; false when it never did.
  template <typename Done>
  bool ReadUntil(Done done, support::Clock::duration limit) {
    return support::WaitUntil(
        [&] {
          ReadAll();
          return done();
        },
        limit, 20ms);
  }

  // One channel of the current stretch.
  std::vector<double> Channel(unsigned channel) const {
    std::vector<double> out;
    const unsigned channels = stream_.Format().channels;
    for (std::size_t i = channel; i < stretch_.size(); i += channels) out.push_back(stretch_[i]);
    return out;
  }
  std::size_t Frames() const {
    return stream_.Format().channels ? stretch_.size() / stream_.Format().channels : 0;
  }
  int FormatChanges() const { return formatChanges_; }

 private:
  void ReadAll() {
    std::vector<float> buffer(2 * 4096);
    for (;;) {
      const MeasureStream::Chunk c = stream_.Read(buffer.data(), 4096);
      if (c.gap || c.formatChanged) stretch_.clear();
      if (c.formatChanged) ++formatChanges_;
      stretch_.insert(stretch_.end(), buffer.begin(),
                      buffer.begin() + c.frames * stream_.Format().channels);
      if (c.frames == 0 && !c.gap && !c.formatChanged) return;
    }
  }

  MeasureStream& stream_;
  std::vector<float> stretch_;
  int formatChanges_ = 0;
};

struct MeasureBackend {
  const char* name;
  bool rtaudio;  // through ALSA, whose default device is the server
};

void PrintTo(const MeasureBackend& b, std::ostream* os) {
  *os << b.name;
}

class MeasureStreamOnServer : public testing::TestWithParam<MeasureBackend> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(GetParam().rtaudio ? audio::MakeRtAudioBackend() : nullptr);
    audio::SetCaptureDevice("");
  }
  void TearDown() override {
    stream_.Close();
    audio::SetCaptureDevice("");
    CloseAllWaveDevices();
    audio::SetBackend(nullptr);
  }

  MeasureStream stream_;
};

TEST_P(MeasureStreamOnServer, FloatSamplesInTheDevicesFormatCarryTheTone) {
  sound_server::Tone tone(kMeasureToneHz, 30, "", 20);
  std::string error;
  ASSERT_TRUE(stream_.Open(error)) << error;
  Taker taker(stream_);
  const auto secondOfTone = [&] {
    if (stream_.Format().rate == 0 || taker.Frames() < stream_.Format().rate) return false;
    const std::vector<double> left = taker.Channel(0);
    const std::size_t n = stream_.Format().rate / 2;
    return support::ToneAmplitude(std::span(left).last(n), kMeasureToneHz, stream_.Format().rate) >
           kMeasureToneLevel / 2;
  };
  ASSERT_TRUE(taker.ReadUntil(secondOfTone, 20s)) << "no second of the tone";
  const audio::StreamFormat format = stream_.Format();
  EXPECT_EQ(format.bitsPerSample, 32);
  EXPECT_EQ(format.channels, 2);  // the null sink's monitor is stereo
  EXPECT_GE(format.rate, 44100u);
  for (unsigned c = 0; c < format.channels; ++c) {
    const std::vector<double> x = taker.Channel(c);
    const std::span half = std::span(x).last(format.rate / 2);
    EXPECT_NEAR(support::ToneAmplitude(half, kMeasureToneHz, format.rate), kMeasureToneLevel,
                0.1 * kMeasureToneLevel)
        << "channel " << c;
    EXPECT_NEAR(support::Mean(half), 0, 0.01);
  }
}

// A device with another format: the stream connects anew there in that device's format and says
// so; back on the default, the same. (PipeWire runs every node at its graph's rate: there the
// device's own rate is that one, whatever the null sink was loaded with.)
// The native backend only: RtAudio's devices are ALSA's, and ALSA's default is the server's
// default source whatever is chosen.
class MeasureStreamMovesOnServer : public MeasureStreamOnServer {};

TEST_P(MeasureStreamMovesOnServer, ADeviceWithAnotherRateIsToldAsANewFormat) {
  sound_server::Module sink(
      "module-null-sink sink_name=vokamir_measure_96k format=float32le "
      "rate=96000 channels=1");
  ASSERT_TRUE(sink.Loaded()) << sink.Output();
  std::string error;
  ASSERT_TRUE(stream_.Open(error)) << error;
  Taker taker(stream_);
  ASSERT_TRUE(taker.ReadUntil([&] { return taker.Frames() > 4800; }, 20s));
  const audio::StreamFormat first = stream_.Format();
  ASSERT_NE(first.rate, 96000u);

  const bool pipewire = sound_server::CurrentKind() == sound_server::Kind::kPipeWire;
  const audio::StreamFormat other{pipewire ? first.rate : 96000, 1, 32};
  audio::SetCaptureDevice("vokamir_measure_96k.monitor");
  ASSERT_TRUE(
      taker.ReadUntil([&] { return stream_.Format() == other && taker.Frames() > 9600; }, 20s))
      << "still " << stream_.Format().rate << " Hz, " << stream_.Format().channels << " channels";
  EXPECT_EQ(taker.FormatChanges(), 2);

  audio::SetCaptureDevice("");
  ASSERT_TRUE(
      taker.ReadUntil([&] { return stream_.Format() == first && taker.Frames() > 4800; }, 20s));
  EXPECT_EQ(taker.FormatChanges(), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, MeasureStreamOnServer,
                         testing::Values(MeasureBackend{"native", false},
                                         MeasureBackend{"rtaudio", true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Backends, MeasureStreamMovesOnServer,
                         testing::Values(MeasureBackend{"native", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
