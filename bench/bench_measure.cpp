// The measuring engine's cost: a second of stereo 48 kHz float audio pushed in 10 ms blocks, as
// the capture hands it over; `realtime_x` is how many seconds of audio one second of CPU takes
// (its inverse is the share of a core). Beside it the FFT alone, with the plan FFTW_ESTIMATE
// makes at once and the one FFTW_MEASURE makes by trying candidates first, and that planning.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "measure/Measure.h"

namespace {

// A second of a tone with its second harmonic at -60 dB in noise at -90 dBFS, left and right a
// little apart.
std::vector<float> StereoSecond(double hz) {
  std::vector<float> samples(2 * 48000);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 3e-5);
  for (int i = 0; i < 48000; ++i) {
    const double t = i / 48000.0;
    const double x = 0.5 * std::sin(2 * std::numbers::pi * hz * t) +
                     5e-4 * std::sin(2 * std::numbers::pi * 2 * hz * t);
    samples[2 * i] = static_cast<float>(x + noise(random));
    samples[2 * i + 1] = static_cast<float>(0.9 * x + noise(random));
  }
  return samples;
}

// Args: FFT size, window, whether the readings are taken per frame (as the analysis window
// does) or once a second only (as --measure does), the tone's frequency (997 Hz, or 50 Hz, which
// is fitted with the window's exact transform every frame).
void BM_MeasurePushStereo48k(benchmark::State& state) {
  measure::Settings settings;
  settings.channels = 2;
  settings.fftSize = static_cast<int>(state.range(0));
  settings.window = static_cast<measure::Window>(state.range(1));
  const bool perFrame = state.range(2) != 0;
  measure::Engine engine(settings);
  const std::vector<float> second = StereoSecond(static_cast<double>(state.range(3)));
  constexpr std::size_t kBlock = 480;
  for (auto _ : state) {
    for (std::size_t at = 0; at < 48000; at += kBlock) {
      if (engine.Push(second.data() + 2 * at, kBlock) > 0 && perFrame) {
        benchmark::DoNotOptimize(engine.Latest());
        benchmark::DoNotOptimize(engine.LatestSpectra());
      }
    }
    benchmark::DoNotOptimize(engine.TakeInterval());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(measure::WindowName(settings.window)) +
                 (perFrame ? ", readings per frame, " : ", readings per second, ") +
                 std::to_string(state.range(3)) + " Hz");
}
BENCHMARK(BM_MeasurePushStereo48k)
    ->Args({8192, static_cast<int>(measure::Window::kHann), 0, 997})
    ->Args({8192, static_cast<int>(measure::Window::kHann), 0, 50})
    ->Args({8192, static_cast<int>(measure::Window::kHann), 1, 997})
    ->Args({8192, static_cast<int>(measure::Window::kBlackmanHarris), 1, 997})
    ->Args({8192, static_cast<int>(measure::Window::kFlatTop), 1, 997})
    ->Args({8192, static_cast<int>(measure::Window::kFlatTop), 1, 50})
    ->Args({32768, static_cast<int>(measure::Window::kHann), 1, 997})
    ->Unit(benchmark::kMillisecond);

// One real FFT of `range(0)` points with a plan made by FFTW_ESTIMATE (range(1) == 0) or
// FFTW_MEASURE; the planning time is the counter plan_ms.
void BM_MeasureFftPlan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const unsigned flags = state.range(1) ? FFTW_MEASURE : FFTW_ESTIMATE;
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_forget_wisdom();  // each plan from scratch (no engine plans meanwhile)
  const auto start = std::chrono::steady_clock::now();
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, flags | FFTW_DESTROY_INPUT);
  const double planMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(3);
  std::uniform_real_distribution<float> sample(-1, 1);
  std::vector<float> source(n);
  for (float& x : source) x = sample(random);
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), in);
    fftwf_execute_dft_r2c(plan, in, out);
    benchmark::DoNotOptimize(out[1][0]);
  }
  state.counters["plan_ms"] = planMs;
  state.SetLabel(state.range(1) ? "FFTW_MEASURE" : "FFTW_ESTIMATE");
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_MeasureFftPlan)
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Args({32768, 0})
    ->Args({32768, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
