// The DFT engine per block of 1000 samples, beside the plain computation it replaces: 32-bit
// wrapping sums walking each table column with a stride of 256 entries, then the magnitudes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/UnitDFT.h"

namespace {

// A filled engine holding a block of full-scale 16-bit noise.
std::unique_ptr<TDFT> NoiseEngine() {
  auto D = std::make_unique<TDFT>();
  D->FillTables();
  std::mt19937 Random(50);
  std::uniform_int_distribution<std::int32_t> Sample(-32768, 32767);
  for (std::int32_t& S : D->Samples) S = Sample(Random);
  return D;
}

// The plain per-bin computation: products and sum in 32 bits, wrapping.
double LiteralComponent(const std::int32_t (&Table)[1000][256], const std::int32_t* Samples,
                        int Bin) {
  std::uint32_t Sum = 0;
  for (int i = 0; i < 1000; ++i) {
    Sum += static_cast<std::uint32_t>(Samples[i]) * static_cast<std::uint32_t>(Table[i][Bin]);
  }
  return static_cast<double>(static_cast<std::int32_t>(Sum)) / static_cast<double>(1000 * 1000);
}

// The whole spectrum of one block, computed the plain way.
void LiteralSpectrum(const TDFT& D, std::int32_t* Magnitudes) {
  for (int j = 0; j < 256; ++j) {
    const double C = LiteralComponent(D.CosTable, D.Samples.data(), j);
    const double S = LiteralComponent(D.SinTable, D.Samples.data(), j);
    const double M = j == 0 ? 0.0 : std::sqrt(C * C + S * S);
    Magnitudes[j] = static_cast<std::int32_t>(std::nearbyint(M));
  }
}

bool UseKernel(benchmark::State& State, TDFT& D) {
  if (D.SelectKernel(static_cast<TDFTKernel>(State.range(0)))) return true;
  State.SkipWithError("kernel not available on this CPU");
  return false;
}

void BM_DftLiteralSpectrum(benchmark::State& State) {
  const auto D = NoiseEngine();
  std::int32_t Magnitudes[256];
  for (auto _ : State) {
    LiteralSpectrum(*D, Magnitudes);
    benchmark::DoNotOptimize(Magnitudes);
    benchmark::ClobberMemory();
  }
}

// 256 bins, both components, one call each.
void BM_DftPerBinCalls(benchmark::State& State) {
  const auto D = NoiseEngine();
  if (!UseKernel(State, *D)) return;
  for (auto _ : State) {
    for (int j = 0; j < 256; ++j) {
      benchmark::DoNotOptimize(D->CosComponent(j));
      benchmark::DoNotOptimize(D->SinComponent(j));
    }
  }
}

// 256 bins, both components and the magnitudes, in one call.
void BM_DftBatchMagnitudes(benchmark::State& State) {
  const auto D = NoiseEngine();
  if (!UseKernel(State, *D)) return;
  for (auto _ : State) {
    D->ComputeMagnitudes();
    benchmark::DoNotOptimize(D->Magnitudes);
    benchmark::ClobberMemory();
  }
}

void BM_DftFillTables(benchmark::State& State) {
  auto D = std::make_unique<TDFT>();
  for (auto _ : State) {
    D->FillTables();
    benchmark::ClobberMemory();
  }
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// Both ways timed in the same loop on the same block: the plain spectrum once and the engine's
// batch 20 times per iteration. Counters: median microseconds per block and their ratio.
void BM_DftSpeedup(benchmark::State& State) {
  using Clock = std::chrono::steady_clock;
  constexpr int EngineRuns = 20;
  const auto D = NoiseEngine();
  std::int32_t Magnitudes[256];
  std::vector<double> Literal, Engine;
  for (auto _ : State) {
    const auto T0 = Clock::now();
    LiteralSpectrum(*D, Magnitudes);
    benchmark::DoNotOptimize(Magnitudes);
    const auto T1 = Clock::now();
    for (int k = 0; k < EngineRuns; ++k) {
      D->ComputeMagnitudes();
      benchmark::DoNotOptimize(D->Magnitudes);
      benchmark::ClobberMemory();
    }
    const auto T2 = Clock::now();
    Literal.push_back(std::chrono::duration<double, std::micro>(T1 - T0).count());
    Engine.push_back(std::chrono::duration<double, std::micro>(T2 - T1).count() / EngineRuns);
  }
  const double L = Median(Literal);
  const double E = Median(Engine);
  State.counters["literal_us"] = L;
  State.counters["engine_us"] = E;
  State.counters["ratio"] = L / E;
}

constexpr int Generic = static_cast<int>(TDFTKernel::Generic);
constexpr int Avx2 = static_cast<int>(TDFTKernel::Avx2);

}  // namespace

BENCHMARK(BM_DftLiteralSpectrum)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DftPerBinCalls)
    ->ArgName("kernel")
    ->Arg(Generic)
    ->Arg(Avx2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DftBatchMagnitudes)
    ->ArgName("kernel")
    ->Arg(Generic)
    ->Arg(Avx2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DftFillTables)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DftSpeedup)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
