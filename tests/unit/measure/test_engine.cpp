// The measuring engine as a whole: its settings, its frames, gaps, intervals, channels and
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "measure/Measure.h"
#include "signals.h"

using measure::Engine;
using measure::Settings;
using measure::Window;
using measure_test::Mono;
using measure_test::PushAll;
using measure_test::SettingsWith;

// A passing check must leave the message empty and a refusal must fill it, so a caller can go by
// either the result or the text.
TEST(MeasureEngine, CheckRefusesWhatTheEngineCannotRun) {
  std::string none;
  EXPECT_TRUE(measure::Check(Settings{}, none));
  EXPECT_EQ(none, "");
  struct Case {
    // A plain function pointer is enough: lambdas that capture nothing convert to it.
    void (*change)(Settings&);
    bool ok;
  };
  // Each case changes one field of the default settings, so a refusal can only come from that
  // field. The limits are probed from both sides: 1024 and 32768 points pass while 512 and 65536
  // fail. 8000 points lies inside that range and still fails, as it is not a power of two. NaN
  // needs its own case because every ordered comparison with it is false, so a lone "below the
  // minimum" test would let it through.
  const Case cases[] = {
      {[](Settings& s) { s.rateHz = 44100; }, true},
      {[](Settings& s) { s.rateHz = 384000; }, true},
      {[](Settings& s) { s.rateHz = 7999; }, false},
      {[](Settings& s) { s.rateHz = NAN; }, false},
      {[](Settings& s) { s.channels = 2; }, true},
      {[](Settings& s) { s.channels = 0; }, false},
      {[](Settings& s) { s.channels = 3; }, false},
      {[](Settings& s) { s.fftSize = 1024; }, true},
      {[](Settings& s) { s.fftSize = 32768; }, true},
      {[](Settings& s) { s.fftSize = 512; }, false},
      {[](Settings& s) { s.fftSize = 65536; }, false},
      {[](Settings& s) { s.fftSize = 8000; }, false},
      {[](Settings& s) { s.window = static_cast<Window>(7); }, false},
      {[](Settings& s) { s.a4Hz = 415; }, true},
      {[](Settings& s) { s.a4Hz = 0; }, false},
      {[](Settings& s) { s.a4Hz = INFINITY; }, false},
      {[](Settings& s) { s.clipLevel = 32767.0f / 32768; }, true},
      {[](Settings& s) { s.clipLevel = 0; }, false},
      {[](Settings& s) { s.clipLevel = 2; }, false},
  };
  for (const Case& c : cases) {
    // Made anew for each case, or the changes would pile up and one refused value would fail all
    // the later cases.
    Settings settings;
    c.change(settings);
    std::string message;
    EXPECT_EQ(measure::Check(settings, message), c.ok) << message;
    EXPECT_EQ(message.empty(), c.ok) << message;
    // The message has to fit on one line.
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

TEST(MeasureEngine, WindowNamesGoBothWays) {
  for (Window window : measure_test::kAllWindows) {
    EXPECT_EQ(measure::WindowFromName(measure::WindowName(window)), window);
  }
  EXPECT_EQ(measure::WindowName(Window::kHann), "hann");
  EXPECT_EQ(measure::WindowName(Window::kFlatTop), "flattop");
  EXPECT_EQ(measure::WindowName(Window::kBlackmanHarris), "blackman-harris");
  // Names are matched by exact case.
  EXPECT_FALSE(measure::WindowFromName("Hann"));
  EXPECT_FALSE(measure::WindowFromName(""));
}

TEST(MeasureEngine, AFrameAtLeastEvery50MsOfAudio) {
  struct Case {
    double rateHz;
    int fftSize;
  };
  const Case cases[] = {{48000, 8192}, {44100, 1024}, {96000, 32768}, {8000, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rateHz << " Hz, " << c.fftSize << " points");
    Engine engine(SettingsWith(Window::kHann, 2, c.rateHz, c.fftSize));
    // Nothing until the first frame is full; then one frame per 50 ms or sooner.
    const std::size_t first = static_cast<std::size_t>(c.fftSize);
    // Push counts samples per channel while the buffer interleaves two channels, hence twice the
    // values.
    std::vector<float> samples(2 * first, 0.1f);
    // One sample short of a frame, every way of reading the engine is still empty; the single
    // sample pushed next completes the frame.
    EXPECT_EQ(engine.Push(samples.data(), first - 1), 0);
    EXPECT_FALSE(engine.Latest());
    EXPECT_TRUE(engine.LatestSpectra().empty());
    EXPECT_FALSE(engine.TakeInterval());
    EXPECT_EQ(engine.Push(samples.data(), 1), 1);
    EXPECT_TRUE(engine.Latest());
    // A frame's time is that of its end, counted in audio pushed and not by a clock: 8192 samples
    // at 48 kHz give 0.1707 s.
    EXPECT_NEAR(engine.Latest()->timeS, c.fftSize / c.rateHz, 1e-12);
    const std::size_t fiftyMs = static_cast<std::size_t>(c.rateHz * 0.05);
    std::vector<float> more(2 * fiftyMs, 0.1f);
    double pushedS = c.fftSize / c.rateHz;
    for (int i = 0; i < 10; ++i) {
      EXPECT_GE(engine.Push(more.data(), fiftyMs), 1);
      pushedS += fiftyMs / c.rateHz;
      // The latest frame ends within the last 50 ms pushed.
      EXPECT_LE(engine.Latest()->timeS, pushedS + 1e-9);
      // Fails if the step between frames is longer than 50 ms, since the latest frame would then
      // lag further behind the audio pushed.
      EXPECT_GT(engine.Latest()->timeS, pushedS - 0.05);
    }
  }
  // At the defaults: 48000 samples make the first frame and 16 more of 2400 samples, the last
  // ending at sample 46592; the interval ends with the audio.
  Engine engine(SettingsWith(Window::kHann, 2));
  // 8192 + 16 * 2400 = 46592; another frame would need 48992 samples.
  EXPECT_EQ(PushAll(engine, measure_test::Signal(48000, 1, {{}, {}}), 48000), 17);
  EXPECT_DOUBLE_EQ(engine.Latest()->timeS, 46592 / 48000.0);
  EXPECT_DOUBLE_EQ(engine.TakeInterval()->timeS, 1.0);
}

TEST(MeasureEngine, BlocksOfAnySizeGiveTheSameReadings) {
  const auto samples = measure_test::Signal(48000, 1, {{{440, -10}, {880, -50}}, {{1500.5, -30}}});
  auto readings = [&](std::size_t block) {
    Engine engine(SettingsWith(Window::kBlackmanHarris, 2));
    PushAll(engine, samples, block);
    // The pair holds copies, as the engine is gone once the lambda returns.
    return std::make_pair(*engine.Latest(), *engine.TakeInterval());
  };
  const auto whole = readings(samples.size());
  // 7 divides neither 8192 nor 2400, so frames end in the middle of blocks; 4097 is longer than
  // the step between frames. The readings are compared exactly, without a tolerance: how the audio
  // is cut up must not change the arithmetic at all.
  for (std::size_t block : {1u, 7u, 2400u, 4097u}) {
    SCOPED_TRACE(block);
    const auto parts = readings(block);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(parts.first.channels[c].f0Hz, whole.first.channels[c].f0Hz);
      EXPECT_EQ(parts.first.channels[c].thdDb, whole.first.channels[c].thdDb);
      EXPECT_EQ(parts.second.channels[c].rmsDbfs, whole.second.channels[c].rmsDbfs);
      EXPECT_EQ(parts.second.channels[c].snrDb, whole.second.channels[c].snrDb);
    }
  }
}

TEST(MeasureEngine, ChannelsAreMeasuredApart) {
  Engine engine(SettingsWith(Window::kHann, 2));
  // The right channel's 3000.3 Hz lies almost on the left one's third harmonic. Leaking across
  // whole, it would lift the left THD to about -30 dB, far above the -120 dB checked below.
  PushAll(engine, measure_test::Signal(48000, 1, {{{1000, -10}}, {{3000.3, -40}, {6000.6, -80}}}));
  const auto readings = engine.TakeInterval();
  ASSERT_EQ(readings->channels.size(), 2u);
  EXPECT_NEAR(*readings->channels[0].f0Hz, 1000, 0.01);
  EXPECT_NEAR(*readings->channels[0].rmsDbfs, -10, 0.02);
  EXPECT_NEAR(*readings->channels[1].f0Hz, 3000.3, 0.01);
  EXPECT_NEAR(*readings->channels[1].rmsDbfs, -40, 0.02);
  EXPECT_NEAR(*readings->channels[1].thdDb, -40, 0.2);
  EXPECT_LT(*readings->channels[0].thdDb, -120);
}

TEST(MeasureEngine, NoFrameSpansAGap) {
  Engine engine(SettingsWith(Window::kHann));
  EXPECT_EQ(PushAll(engine, Mono(48000, 1, {{1000, -10}})), 17);
  engine.Gap();
  // A full frame of new audio before the next frame: it holds none of the old tone.
  const auto after = Mono(48000, 1, {{3000.3, -10}});
  // Without the gap the next frame would end at sample 48992, only 992 samples into this push.
  EXPECT_EQ(engine.Push(after.data(), 8191), 0);
  // A gap leaves the last finished frame readable until a new one replaces it.
  EXPECT_NEAR(engine.Latest()->channels[0].f0Hz.value(), 1000, 0.01);
  EXPECT_EQ(engine.Push(after.data() + 8191, 1), 1);
  const auto& frame = engine.Latest()->channels[0];
  EXPECT_NEAR(frame.f0Hz.value(), 3000.3, 0.01);
  // Any of the old 1000 Hz tone in this frame would count as noise, as it is no harmonic of 3000.3
  // Hz.
  EXPECT_GT(frame.snrDb.value(), 120);
  EXPECT_LT(frame.thdDb.value(), -120);
  // The interval's levels still count every sample: a second and 8192 samples at -10 dBFS.
  const auto interval = engine.TakeInterval();
  ASSERT_TRUE(interval);
  EXPECT_NEAR(interval->channels[0].rmsDbfs.value(), -10, 0.02);
  // The gap itself adds no time: 56192 samples make 1.1707 s.
  EXPECT_NEAR(interval->timeS, (48000 + 8192) / 48000.0, 1e-12);
  // After a gap with too little audio for a frame: nothing to tell.
  engine.Gap();
  EXPECT_EQ(engine.Push(after.data(), 4000), 0);
  // The interval taken above started a new one, and no frame has been completed since.
  EXPECT_FALSE(engine.TakeInterval());
}

TEST(MeasureEngine, EnginesOnSeveralThreadsAgreeWithOneAlone) {
  // Plans for new sizes are made while other engines run: each thread its own size and window.
  struct Job {
    int fftSize;
    Window window;
    double hz;
  };
  const Job jobs[] = {{1024, Window::kHann, 1234.5},
                      {2048, Window::kFlatTop, 440.25},
                      {16384, Window::kBlackmanHarris, 97.3},
                      {32768, Window::kHann, 20000}};
  auto run = [](const Job& job) {
    Engine engine(SettingsWith(job.window, 1, 48000, job.fftSize));
    PushAll(engine, Mono(48000, 1, {{job.hz, -20}, {2 * job.hz, -80}}));
    return *engine.TakeInterval();
  };
  // Sized before the threads start, so each writes its own element and nothing moves or needs a
  // lock.
  std::vector<std::optional<measure::Readings>> threaded(std::size(jobs));
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(jobs); ++i) {
      // The index is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, i] { threaded[i] = run(jobs[i]); });
    }
    // Joined before the results are read, and before the vector goes: destroying a thread that is
    // still joinable ends the program.
    for (auto& t : threads) t.join();
  }
  for (std::size_t i = 0; i < std::size(jobs); ++i) {
    SCOPED_TRACE(jobs[i].fftSize);
    // Run again with no other engine at work; the results must match to the last bit.
    const auto alone = run(jobs[i]);
    ASSERT_TRUE(threaded[i]);
    EXPECT_EQ(threaded[i]->channels[0].f0Hz, alone.channels[0].f0Hz);
    EXPECT_EQ(threaded[i]->channels[0].thdnDb, alone.channels[0].thdnDb);
    // Far finer than a bin, which is 46.9 Hz wide at 1024 points, so the estimate has to fall
    // between bins.
    EXPECT_NEAR(alone.channels[0].f0Hz.value(), jobs[i].hz, 0.01);
  }
}
