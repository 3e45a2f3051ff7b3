// The measuring stream on the virtual device: every sample comes out once, in order and bit for
// bit; what does not follow on (an overrun, a lost device, a move, a ring not emptied in time)
// is told before the audio after it, never joined to it; a new format is told as such; the ring
// holds at least a second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "audio/measure_stream.h"
#include "audio/wave_audio.h"
#include "virtual_backend.h"

namespace {

using audio::MeasureStream;
using audio::StreamFormat;

constexpr StreamFormat kStereo48{48000, 2, 32};

// Distinct values, exact in a float: sample i of a run that starts at `first`.
std::vector<float> Ramp(std::size_t count, std::size_t first = 0) {
  std::vector<float> v(count);
  std::iota(v.begin(), v.end(), static_cast<float>(first));
  return v;
}

// Audio between two gaps or changes of format, as Read handed it out.
struct Stretch {
  StreamFormat format;
  bool gap = false;
  bool formatChanged = false;
  std::vector<float> samples;
};

// Reads until nothing more comes, `frames` at a time; each gap or change of format starts a new
// stretch.
std::vector<Stretch> ReadAll(MeasureStream& stream, std::size_t frames = 1000) {
  std::vector<Stretch> stretches;
  std::vector<float> buffer(frames * 2);
  for (;;) {
    const MeasureStream::Chunk c = stream.Read(buffer.data(), frames);
    if (c.gap || c.formatChanged || stretches.empty()) {
      if (!c.gap && !c.formatChanged && c.frames == 0) break;
      stretches.push_back({stream.Format(), c.gap, c.formatChanged, {}});
    }
    if (c.frames == 0 && !c.gap && !c.formatChanged) break;
    const std::size_t n = c.frames * stream.Format().channels;
    stretches.back().samples.insert(stretches.back().samples.end(), buffer.begin(),
                                    buffer.begin() + n);
  }
  return stretches;
}

class MeasureStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    audio::SetBackend(device_);
    std::string error;
    ASSERT_TRUE(stream_.Open(error)) << error;
  }
  void TearDown() override {
    stream_.Close();
    CloseAllWaveDevices();
    audio::SetCaptureDevice("");
    audio::SetBackend(nullptr);
  }

  std::shared_ptr<audio::VirtualBackend> device_ = std::make_shared<audio::VirtualBackend>();
  MeasureStream stream_;
};

TEST_F(MeasureStreamTest, SamplesComeOutOnceInOrderBitForBitAfterTheFormat) {
  std::vector<float> pushed;
  for (std::size_t piece : {480u, 2u, 9600u, 38u}) {
    const std::vector<float> samples = Ramp(piece, pushed.size());
    ASSERT_EQ(device_->PushFloat(samples), 1);
    pushed.insert(pushed.end(), samples.begin(), samples.end());
  }
  const std::vector<Stretch> stretches = ReadAll(stream_, 333);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_TRUE(stretches[0].formatChanged);  // the first format
  EXPECT_FALSE(stretches[0].gap);
  EXPECT_EQ(stretches[0].format, kStereo48);
  EXPECT_EQ(stretches[0].samples, pushed);
  EXPECT_EQ(stream_.Gaps(), 0u);
  // Nothing more until something comes.
  float sample;
  const MeasureStream::Chunk none = stream_.Read(&sample, 1);
  EXPECT_EQ(none.frames, 0u);
  EXPECT_FALSE(none.gap || none.formatChanged);
}

// One or two channels: a device with more gives its first two. A change of the stream's channels
// alone, at the same rate (what PipeWire does on a move), is a new format, told with the samples
// after it; a device of more channels whose first two are the stream's as before is only a gap.
TEST_F(MeasureStreamTest, ChannelsAreTheDevicesFirstTwo) {
  struct Case {
    std::uint16_t deviceChannels;
    std::uint16_t channels;
    bool newFormat;
  };
  ASSERT_EQ(device_->PushFloat(Ramp(2 * 100)), 1);
  ReadAll(stream_);  // 48 kHz stereo
  for (const Case c : {Case{1, 1, true}, Case{2, 2, true}, Case{6, 2, false}, Case{3, 2, false},
                       Case{1, 1, true}}) {
    SCOPED_TRACE(c.deviceChannels);
    device_->SetFloatFormat({48000, c.deviceChannels, 32});
    const std::vector<float> frames = Ramp(c.deviceChannels * 100);
    ASSERT_EQ(device_->PushFloat(frames), 1);
    const std::vector<Stretch> stretches = ReadAll(stream_);
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_EQ(stretches[0].format, (StreamFormat{48000, c.channels, 32}));
    EXPECT_EQ(stretches[0].formatChanged, c.newFormat);
    EXPECT_TRUE(stretches[0].gap);  // a new connection either way
    std::vector<float> expected;
    for (std::size_t f = 0; f < 100; ++f)
      for (std::size_t ch = 0; ch < c.channels; ++ch)
        expected.push_back(frames[f * c.deviceChannels + ch]);
    EXPECT_EQ(stretches[0].samples, expected);
  }
}

// What breaks the audio is told between the samples before it and after it: nothing before is
// lost, nothing after is joined to it, and the gap counts once.
TEST_F(MeasureStreamTest, AGapIsToldBetweenTheSamplesItSeparates) {
  struct Cause {
    const char* name;
    void (*make)(audio::VirtualBackend&);
  };
  const Cause causes[] = {
      {"overrun", [](audio::VirtualBackend& d) { d.Discontinuity(); }},
      {"lost and back",
       [](audio::VirtualBackend& d) {
         d.LoseDevices();
         d.RestoreDevices();
       }},
      {"device chosen", [](audio::VirtualBackend&) { audio::SetCaptureDevice("usb.mic"); }},
  };
  std::size_t next = 0;
  ASSERT_EQ(device_->PushFloat(Ramp(96, next)), 1);
  next += 96;
  ReadAll(stream_);
  std::uint64_t gaps = 0;
  for (const Cause& cause : causes) {
    SCOPED_TRACE(cause.name);
    const std::vector<float> before = Ramp(200, next);
    ASSERT_EQ(device_->PushFloat(before), 1);
    cause.make(*device_);
    const std::vector<float> after = Ramp(300, next + 200);
    ASSERT_EQ(device_->PushFloat(after), 1);
    next += 500;
    const std::vector<Stretch> stretches = ReadAll(stream_, 64);
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].samples, before);
    EXPECT_FALSE(stretches[0].gap);
    EXPECT_TRUE(stretches[1].gap);
    EXPECT_FALSE(stretches[1].formatChanged);  // the same format
    EXPECT_EQ(stretches[1].samples, after);
    EXPECT_EQ(stream_.Gaps(), ++gaps);
  }
  EXPECT_THAT(device_->FloatCaptureDeviceNames(), testing::ElementsAre("", "usb.mic"));
}

// A device with another rate: what came before is read whole, then the change, then the new
// format's samples. When the ring's size changes with it, the new format's samples that came
// before the old ones were read are left out (they begin a stretch of their own anyway).
TEST_F(MeasureStreamTest, ANewFormatIsToldAfterTheOldSamplesAndBeforeTheNew) {
  const std::vector<float> old = Ramp(960);
  ASSERT_EQ(device_->PushFloat(old), 1);
  device_->SetFloatFormat({44100, 2, 32});  // the same ring size as 48 kHz
  const std::vector<float> same = Ramp(882, 5000);
  ASSERT_EQ(device_->PushFloat(same), 1);
  std::vector<Stretch> stretches = ReadAll(stream_);
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ(stretches[0].samples, old);
  EXPECT_TRUE(stretches[1].formatChanged);
  EXPECT_TRUE(stretches[1].gap);
  EXPECT_EQ(stretches[1].format, (StreamFormat{44100, 2, 32}));
  EXPECT_EQ(stretches[1].samples, same);

  ASSERT_EQ(device_->PushFloat(Ramp(100)), 1);
  device_->SetFloatFormat({96000, 2, 32});  // a larger ring: once the old samples are read
  ASSERT_EQ(device_->PushFloat(Ramp(50, 7000)), 1);
  stretches = ReadAll(stream_);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(stretches[0].samples, Ramp(100));
  const std::vector<float> fresh = Ramp(192000, 9000);
  ASSERT_EQ(device_->PushFloat(fresh), 1);
  stretches = ReadAll(stream_, 4096);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_TRUE(stretches[0].formatChanged);
  EXPECT_TRUE(stretches[0].gap);
  EXPECT_EQ(stretches[0].format, (StreamFormat{96000, 2, 32}));
  EXPECT_EQ(stretches[0].samples, fresh);
  EXPECT_EQ(stream_.Gaps(), 2u);
}

// A second of audio, whatever the format, waits in the ring unread and comes out whole.
TEST_F(MeasureStreamTest, TheRingHoldsASecondAtEveryRate) {
  const StreamFormat formats[] = {{8000, 1, 32},  {44100, 2, 32},  {48000, 2, 32},
                                  {96000, 2, 32}, {192000, 2, 32}, {384000, 2, 32}};
  for (const StreamFormat& f : formats) {
    SCOPED_TRACE(f.rate);
    device_->SetFloatFormat(f);
    ReadAll(stream_);
    const std::vector<float> second = Ramp(std::size_t{f.rate} * f.channels);
    for (std::size_t at = 0; at < second.size(); at += 4800) {
      const std::size_t n = std::min<std::size_t>(4800, second.size() - at);
      ASSERT_EQ(device_->PushFloat({second.data() + at, n}), 1);
    }
    const std::vector<Stretch> stretches = ReadAll(stream_, 8192);
    ASSERT_EQ(stretches.size(), 1u);  // the change of format, then the second whole
    EXPECT_TRUE(stretches[0].formatChanged);
    EXPECT_EQ(stretches[0].format, f);
    EXPECT_EQ(stretches[0].samples, second);
    EXPECT_GE(stream_.RingSeconds(), 1.0);
  }
}

// An owner that does not read in time (it has not emptied the ring for more than half a second
// when it overflows): what fits is kept, what did not is a gap, said in one line for the episode
// however many pieces were dropped.
TEST_F(MeasureStreamTest, ARingNotEmptiedInTimeKeepsWhatFitsAndTellsTheGapOnce) {
  ASSERT_EQ(device_->PushFloat(Ramp(2)), 1);
  ReadAll(stream_);
  const auto ring = static_cast<std::size_t>(std::lround(stream_.RingSeconds() * 48000 * 2));
  ASSERT_GE(ring, 96000u);
  testing::internal::CaptureStderr();
  std::vector<Stretch> stretches;
  bool readMidway = false;
  for (std::size_t at = 0; at < 3 * ring; at += 1000) {
    // The owner busy elsewhere while the ring fills, as a starved measuring thread would be.
    if (at == ring - ring % 1000) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(device_->PushFloat(Ramp(1000, at)), 1);
    if (at > ring + 10000 && !readMidway) {
      stretches = ReadAll(stream_, 100);  // a read mid-way does not end the episode
      readMidway = true;
    }
  }
  const std::vector<Stretch> rest = ReadAll(stream_, 4096);
  stretches.insert(stretches.end(), rest.begin(), rest.end());
  const std::vector<float> after = Ramp(500, 10 * ring);
  ASSERT_EQ(device_->PushFloat(after), 1);
  const std::vector<Stretch> last = ReadAll(stream_, 4096);
  stretches.insert(stretches.end(), last.begin(), last.end());
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_GE(stretches.size(), 2u);
  EXPECT_EQ(stretches.back().samples, after);
  std::size_t gaps = 0;
  for (const Stretch& s : stretches) {
    gaps += s.gap ? 1 : 0;
    // Every stretch is a run of what was pushed, unbroken.
    ASSERT_FALSE(s.samples.empty());
    for (std::size_t i = 1; i < s.samples.size(); ++i)
      ASSERT_EQ(s.samples[i], s.samples[i - 1] + 1) << "joined across a gap at " << i;
  }
  EXPECT_GE(gaps, 2u);
  EXPECT_EQ(stream_.Gaps(), gaps);
  EXPECT_EQ(stretches[0].samples.front(), 0.0f);
  EXPECT_EQ(stretches[0].samples.size(), ring);  // the first ring's worth, whole
  EXPECT_THAT(err, testing::StartsWith("vokamir: measuring did not keep up"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Three rings' worth handed over at once to an owner that had just emptied the ring, as a server
// that was stopped hands over what it held back when it goes on: what fits is kept, the rest is
// a gap, and nothing is said: measuring did not fall behind (the layer says the server stopped).
TEST_F(MeasureStreamTest, AudioHandedOverFasterThanItPlaysIsAGapButMeasuringDidNotFallBehind) {
  ASSERT_EQ(device_->PushFloat(Ramp(2)), 1);
  ReadAll(stream_);
  const auto ring = static_cast<std::size_t>(std::lround(stream_.RingSeconds() * 48000 * 2));
  testing::internal::CaptureStderr();
  for (std::size_t at = 0; at < 3 * ring; at += 1000) {
    ASSERT_EQ(device_->PushFloat(Ramp(1000, at)), 1);
  }
  const std::vector<Stretch> burst = ReadAll(stream_, 4096);
  const std::vector<float> after = Ramp(500, 10 * ring);
  ASSERT_EQ(device_->PushFloat(after), 1);
  const std::vector<Stretch> last = ReadAll(stream_, 4096);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(burst.size(), 1u);
  EXPECT_EQ(burst[0].samples, Ramp(ring));  // the first ring's worth, whole
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last[0].gap);
  EXPECT_EQ(last[0].samples, after);
  EXPECT_EQ(err, "");
}

TEST_F(MeasureStreamTest, ClosedItTakesNothingAndReadsNothing) {
  ASSERT_EQ(device_->PushFloat(Ramp(10)), 1);
  stream_.Close();
  EXPECT_FALSE(stream_.IsOpen());
  EXPECT_EQ(device_->PushFloat(Ramp(10)), 0);
  float buffer[20];
  EXPECT_EQ(stream_.Read(buffer, 10).frames, 0u);
  EXPECT_EQ(stream_.Format(), StreamFormat{});
  // A device chosen afterwards opens nothing.
  audio::SetCaptureDevice("usb.mic");
  EXPECT_EQ(device_->FloatCaptureDeviceNames().size(), 1u);
}

TEST(MeasureStreamOpen, WithNoSoundSystemItSaysWhyAndIsNotOpen) {
  auto device = std::make_shared<audio::VirtualBackend>();
  device->SetNoDevice(true);
  audio::SetBackend(device);
  MeasureStream stream;
  std::string error;
  EXPECT_FALSE(stream.Open(error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_FALSE(stream.IsOpen());
  audio::SetBackend(nullptr);
}

// The callback's thread and the owner's at once, the owner reading in small pieces: the samples
// come out whole and in order (ThreadSanitizer checks the ring's publication).
TEST_F(MeasureStreamTest, AWriterAndAReaderAtOnceLoseAndReorderNothing) {
  constexpr std::size_t kTotal = 1'920'000;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> taken{0};
  std::thread writer([&] {
    for (std::size_t at = 0; at < kTotal; at += 960) {
      // Never more than half a ring ahead: nothing is to be dropped here.
      while (at - taken.load() > 60000) std::this_thread::yield();
      device_->PushFloat(Ramp(960, at));
    }
    done = true;
  });
  std::vector<float> got;
  std::vector<float> buffer(2 * 301);
  std::uint64_t gaps = 0;
  while (!done || got.size() < kTotal) {
    const MeasureStream::Chunk c = stream_.Read(buffer.data(), 301);
    gaps += c.gap ? 1 : 0;
    got.insert(got.end(), buffer.begin(), buffer.begin() + c.frames * 2);
    taken = got.size();
    if (c.frames == 0) {
      if (done) break;
      std::this_thread::yield();
    }
  }
  writer.join();
  EXPECT_EQ(gaps, 0u);
  ASSERT_EQ(got.size(), kTotal);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i)) << i;
}

// Makes the choices of input asked of it, on a thread of its own, turn by turn the device
// "usb.mic" and the default.
class InputChooser {
 public:
  InputChooser() : thread_([this] { Run(); }) {}
  ~InputChooser() {
    done_ = true;
    thread_.join();
  }
  InputChooser(const InputChooser&) = delete;
  InputChooser& operator=(const InputChooser&) = delete;

  void Ask(int choices) { asked_.fetch_add(choices); }
  int Made() const { return made_.load(); }

 private:
  void Run() {
    while (!done_.load()) {
      if (made_.load() < asked_.load()) {
        audio::SetCaptureDevice(made_.load() % 2 == 0 ? "usb.mic" : "");
        made_.fetch_add(1);
      } else {
        std::this_thread::yield();
      }
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<int> asked_{0};
  std::atomic<int> made_{0};
  std::thread thread_;  // last: it uses the rest
};

// Inputs chosen on two threads while a third opens, reads and closes measuring streams, as the
// window's menu and the settings do beside the analysis window's measuring thread: moves reach a
// stream while it is being opened, while it runs and while it is being closed, and while another
// move is under way. The stream's own lock keeps them apart (ThreadSanitizer sees every access to
// the stream a move replaces). Each chooser makes one choice racing each open and each close,
// and two while the stream runs.
TEST(MeasureStreamThreads, InputsChosenWhileAnotherThreadOpensReadsAndClosesStreams) {
  constexpr int kRounds = 400;
  auto device = std::make_shared<audio::VirtualBackend>();
  audio::SetBackend(device);
  int opened = 0, read = 0;
  {
    InputChooser first, second;
    std::vector<float> buffer(2 * 96);
    for (int round = 0; round < kRounds; ++round) {
      MeasureStream stream;
      std::string error;
      first.Ask(1);
      second.Ask(1);
      if (!stream.Open(error)) {
        ADD_FAILURE() << error;
        break;
      }
      ++opened;
      // Two choices begun once it is open: at least one reaches it.
      const int before = first.Made();
      first.Ask(2);
      second.Ask(2);
      device->PushFloat(Ramp(2 * 96));
      while (first.Made() < before + 2) {
        if (stream.Read(buffer.data(), 96).frames > 0) ++read;
        std::this_thread::yield();
      }
      first.Ask(1);
      second.Ask(1);
      stream.Close();
    }
  }
  EXPECT_EQ(opened, kRounds);
  EXPECT_GT(read, 0);
  EXPECT_GE(device->FloatCaptureDeviceNames().size(), 2u * kRounds) << "a stream was not moved";
  CloseAllWaveDevices();
  audio::SetCaptureDevice("");
  audio::SetBackend(nullptr);
}

}  // namespace
