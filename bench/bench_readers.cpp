// The readers beside the engine, each on a second of stereo 48 kHz float audio pushed in 10 ms
// blocks, as the capture hands it over. `points` is what each adds to a live --measure, in
// points of a core (its CPU time per second of audio, as a percentage). Targets: the sound level
// meter at most 0.2 points, loudness with true peak 0.3, third-octave bands 0.3.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "measure/Bands.h"
#include "measure/LevelMeter.h"
#include "measure/Loudness.h"

namespace {

std::vector<float> NoisySecond() {
  std::vector<float> samples(2 * 48000);
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 0.05);
  for (int i = 0; i < 48000; ++i) {
    const double x = 0.3 * std::sin(2 * std::numbers::pi * 997 * i / 48000.0);
    samples[2 * i] = static_cast<float>(x + noise(random));
    samples[2 * i + 1] = static_cast<float>(0.8 * x + noise(random));
  }
  return samples;
}

template <typename Push>
void RunSeconds(benchmark::State& state, Push push) {
  const std::vector<float> second = NoisySecond();
  constexpr std::size_t kBlock = 480;
  for (auto _ : state) {
    for (std::size_t at = 0; at < 48000; at += kBlock) push(second.data() + 2 * at, kBlock);
  }
  // Seconds of audio per second of CPU; its inverse, in points of a core, is what it adds live.
  state.counters["points"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LevelMeterStereo48k(benchmark::State& state) {
  measure::LevelMeter meter(48000, 2, 94);
  RunSeconds(state, [&](const float* s, std::size_t n) { meter.Push(s, n); });
  benchmark::DoNotOptimize(meter.TakeInterval());
}
BENCHMARK(BM_LevelMeterStereo48k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoudnessTruePeakStereo48k(benchmark::State& state) {
  measure::Loudness loudness(48000, 2, true, false);
  RunSeconds(state, [&](const float* s, std::size_t n) { loudness.Push(s, n); });
  benchmark::DoNotOptimize(loudness.Readings());
}
BENCHMARK(BM_LoudnessTruePeakStereo48k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThirdOctaveBandsStereo48k(benchmark::State& state) {
  measure::BandAnalyser bands(3, 48000, 2);
  RunSeconds(state, [&](const float* s, std::size_t n) { bands.Push(s, n); });
  benchmark::DoNotOptimize(bands.TakeInterval());
}
BENCHMARK(BM_ThirdOctaveBandsStereo48k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
