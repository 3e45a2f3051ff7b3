// The DFT engine: its tables, its components (exact 64-bit sums, whatever the samples), the
// magnitudes the spectrum shows, and every instruction-set kernel against a plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/UnitDFT.h"

namespace {

constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// The engine with its tables filled, built once: FillTables is deterministic.
const TDFT& FilledTables() {
  static const std::unique_ptr<TDFT> Engine = [] {
    auto E = std::make_unique<TDFT>();
    E->FillTables();
    return E;
  }();
  return *Engine;
}

// The plain definition: 64-bit correlation with one table column, divided by 1,000,000.
double Reference(const TDFT& D, const std::int32_t (&Table)[1000][256], int Bin) {
  std::int64_t Sum = 0;
  for (int i = 0; i < 1000; ++i) Sum += std::int64_t{D.Samples[i]} * Table[i][Bin];
  return static_cast<double>(Sum) / 1e6;
}

std::int32_t ReferenceMagnitude(double C, double S) {
  const double CC = C * C;
  const double SS = S * S;
  const double M = std::nearbyint(std::sqrt(CC + SS));
  return M >= 2147483647.0 ? Int32Max : static_cast<std::int32_t>(M);
}

std::string KernelName(TDFTKernel K) {
  switch (K) {
    case TDFTKernel::Generic:
      return "Generic";
    case TDFTKernel::Avx2:
      return "Avx2";
    default:
      return "Auto";
  }
}

// Every test runs once per instruction-set kernel; kernels this CPU lacks are skipped.
class DftTest : public testing::TestWithParam<TDFTKernel> {
 protected:
  void SetUp() override {
    Engine = std::make_unique<TDFT>();
    if (!Engine->SelectKernel(GetParam())) {
      GTEST_SKIP() << KernelName(GetParam()) << " is not available on this CPU";
    }
  }
  // A fresh engine with the filled tables, the selected kernel and zero samples.
  TDFT& Filled() {
    Engine->FillTables();
    return *Engine;
  }
  // Per-bin calls, the batch and the reference must agree bit for bit on every bin.
  void ExpectExact(const TDFT& D) {
    std::vector<double> C(256), S(256);
    D.ComputeAll(C.data(), S.data());
    for (int j = 0; j < 256; ++j) {
      const double RC = Reference(D, D.CosTable, j);
      const double RS = Reference(D, D.SinTable, j);
      ASSERT_EQ(D.CosComponent(j), RC) << "bin " << j;
      ASSERT_EQ(D.SinComponent(j), RS) << "bin " << j;
      ASSERT_EQ(C[j], RC) << "bin " << j;
      ASSERT_EQ(S[j], RS) << "bin " << j;
    }
  }
  std::unique_ptr<TDFT> Engine;
};

TEST_P(DftTest, StartsEmptyAndEveryComponentIsZeroBeforeFillTables) {
  TDFT& D = *Engine;
  EXPECT_EQ(D.SampleCount, 1000);
  EXPECT_EQ(D.BinCount, 256);
  EXPECT_EQ(D.Scale, 1000);
  EXPECT_EQ(D.AngleStep, 0.006283185307179587);
  ASSERT_EQ(D.Samples.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(D.Samples[i], 0);
    for (int j = 0; j < 256; ++j) ASSERT_TRUE(D.SinTable[i][j] == 0 && D.CosTable[i][j] == 0);
  }
  for (int j = 0; j < 256; ++j) EXPECT_EQ(D.Magnitudes[j], 0);

  // Loud samples change nothing while the tables are empty.
  for (int i = 0; i < 1000; ++i) D.Samples[i] = i % 2 ? 32767 : -32768;
  std::vector<double> C(256, 1.0), S(256, 1.0);
  D.ComputeAll(C.data(), S.data());
  D.ComputeMagnitudes();
  for (int j = 0; j < 256; ++j) {
    EXPECT_EQ(D.CosComponent(j), 0.0);
    EXPECT_EQ(D.SinComponent(j), 0.0);
    EXPECT_EQ(C[j], 0.0);
    EXPECT_EQ(S[j], 0.0);
    EXPECT_EQ(D.Magnitudes[j], 0);
  }
}

TEST(DftTables, HoldTheKnownValuesAndColumnZero) {
  const TDFT& D = FilledTables();
  struct Entry {
    const std::int32_t (*Table)[256];
    int I, J, Value;
  };
  const Entry Cases[] = {
      {D.SinTable, 1, 1, 6},         {D.CosTable, 1, 1, 1000},    {D.SinTable, 125, 1, 707},
      {D.SinTable, 250, 1, 1000},    {D.CosTable, 250, 1, 0},     {D.CosTable, 500, 1, -1000},
      {D.SinTable, 999, 255, -1000}, {D.CosTable, 999, 255, -31},
  };
  for (const Entry& E : Cases) {
    EXPECT_EQ(E.Table[E.I][E.J], E.Value) << "[" << E.I << "][" << E.J << "]";
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(D.SinTable[i][0], 0) << i;
    ASSERT_EQ(D.CosTable[i][0], 1000) << i;
  }
}

// Every entry against an independent evaluation: the angle reduced to (i * j) mod 1000 first.
TEST(DftTables, EveryEntryIsTheRoundedScaledSineAndCosine) {
  const TDFT& D = FilledTables();
  for (int i = 0; i < 1000; ++i) {
    for (int j = 0; j < 256; ++j) {
      const double X = 2 * std::numbers::pi * ((i * j) % 1000) / 1000;
      ASSERT_EQ(D.SinTable[i][j], std::nearbyint(1000 * std::sin(X))) << i << " " << j;
      ASSERT_EQ(D.CosTable[i][j], std::nearbyint(1000 * std::cos(X))) << i << " " << j;
      // And at the full angle, i * j steps of the engine's own AngleStep.
      const double Full = static_cast<double>(i * j) * D.AngleStep;
      ASSERT_EQ(D.SinTable[i][j], std::nearbyint(1000 * std::sin(Full))) << i << " " << j;
      ASSERT_EQ(D.CosTable[i][j], std::nearbyint(1000 * std::cos(Full))) << i << " " << j;
    }
  }
}

TEST(DftTables, FillTablesIsRepeatable) {
  auto D = std::make_unique<TDFT>();
  D->FillTables();
  D->FillTables();
  const TDFT& Once = FilledTables();
  for (int i = 0; i < 1000; ++i) {
    for (int j = 0; j < 256; ++j) {
      ASSERT_EQ(D->SinTable[i][j], Once.SinTable[i][j]);
      ASSERT_EQ(D->CosTable[i][j], Once.CosTable[i][j]);
    }
  }
}

// Components of known blocks, through the per-bin calls and through the batch.
TEST_P(DftTest, KnownBlocksGiveKnownComponents) {
  const TDFT& T = FilledTables();
  struct Expect {
    int Bin;
    double Cos, Sin;
  };
  struct Case {
    const char* Name;
    std::function<std::int32_t(int)> Sample;
    std::vector<Expect> Bins;
  };
  const std::vector<Case> Cases = {
      {"silence", [](int) { return 0; }, {{0, 0.0, 0.0}, {1, 0.0, 0.0}, {255, 0.0, 0.0}}},
      {"impulse of 1000 at sample 0",
       [](int i) { return i == 0 ? 1000 : 0; },
       {{0, 1.0, 0.0}, {1, 1.0, 0.0}, {77, 1.0, 0.0}, {128, 1.0, 0.0}, {255, 1.0, 0.0}}},
      {"3000 at sample 250",
       [](int i) { return i == 250 ? 3000 : 0; },
       {{1, 0.0, 3.0}, {2, -3.0, 0.0}}},
      {"1 kHz cosine of amplitude 1000",
       [&T](int i) { return T.CosTable[i][50]; },
       {{50, 500.0214, 0.0}, {49, 0.0, 0.0}, {51, 0.0, 0.0}, {100, 0.0, 0.0}}},
      {"all 1000", [](int) { return 1000; }, {{0, 1000.0, 0.0}}},
      // The sums of these two leave the 32-bit range: they must not wrap.
      {"1 kHz cosine of amplitude 32000",
       [&T](int i) { return 32 * T.CosTable[i][50]; },
       {{50, 16000.6848, 0.0}}},
      {"all 32767", [](int) { return 32767; }, {{0, 32767.0, 0.0}}},
  };
  TDFT& D = Filled();
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    for (int i = 0; i < 1000; ++i) D.Samples[i] = K.Sample(i);
    std::vector<double> C(256), S(256);
    D.ComputeAll(C.data(), S.data());
    for (const Expect& E : K.Bins) {
      // An integer sum divided by 1e6 is the double nearest the decimal written here.
      EXPECT_EQ(D.CosComponent(E.Bin), E.Cos) << "bin " << E.Bin;
      EXPECT_EQ(D.SinComponent(E.Bin), E.Sin) << "bin " << E.Bin;
      EXPECT_EQ(C[E.Bin], D.CosComponent(E.Bin)) << "bin " << E.Bin;
      EXPECT_EQ(S[E.Bin], D.SinComponent(E.Bin)) << "bin " << E.Bin;
    }
  }
}

// What the spectrum shows for known blocks.
TEST_P(DftTest, KnownBlocksGiveKnownMagnitudes) {
  const TDFT& T = FilledTables();
  struct Case {
    const char* Name;
    std::function<std::int32_t(int)> Sample;
    std::function<std::int32_t(int)> Magnitude;  // of bin j; -1: not checked here
  };
  const std::vector<Case> Cases = {
      {"all 1000", [](int) { return 1000; }, [](int) { return 0; }},
      // Columns whose rounded cosines do not sum to zero show through; bin 0 is forced to 0.
      {"all 32767", [](int) { return 32767; },
       [](int j) {
         if (j == 0) return 0;
         if (j % 40 == 0 && j != 200) return 3;
         return j % 8 == 0 && j != 200 ? 1 : 0;
       }},
      {"1500 at sample 0", [](int i) { return i == 0 ? 1500 : 0; },
       [](int j) { return j == 0 ? 0 : 2; }},
      {"500 at sample 0", [](int i) { return i == 0 ? 500 : 0; }, [](int) { return 0; }},
      {"2500 at sample 0", [](int i) { return i == 0 ? 2500 : 0; },
       [](int j) { return j == 0 ? 0 : 2; }},
      {"1 kHz cosine of amplitude 1000", [&T](int i) { return T.CosTable[i][50]; },
       [](int j) { return j == 50 ? 500 : 0; }},
      {"200 Hz sine of amplitude 1000", [&T](int i) { return T.SinTable[i][10]; },
       [](int j) { return j == 10 ? 500 : 0; }},
      // Its sum leaves the 32-bit range; the rounding leaks, 32 times louder, into a few bins.
      {"1 kHz cosine of amplitude 32000", [&T](int i) { return 32 * T.CosTable[i][50]; },
       [](int j) { return j == 50                        ? 16001
                          : j == 0 || j == 49 || j == 51 ? 0
                                                         : -1; }},
  };
  TDFT& D = Filled();
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    for (int i = 0; i < 1000; ++i) D.Samples[i] = K.Sample(i);
    D.ComputeMagnitudes();
    for (int j = 0; j < 256; ++j) {
      if (K.Magnitude(j) >= 0) {
        EXPECT_EQ(D.Magnitudes[j], K.Magnitude(j)) << "bin " << j;
      }
    }
  }
}

// Random and extreme blocks: per-bin calls, batch and magnitudes against the plain reference.
TEST_P(DftTest, EveryPathMatchesThePlainSumsOnRandomAndExtremeBlocks) {
  std::mt19937 Random(20000);
  auto Uniform = [&Random](std::int32_t Low, std::int32_t High) {
    return [&Random, Low, High](int) {
      return std::uniform_int_distribution<std::int32_t>(Low, High)(Random);
    };
  };
  struct Case {
    const char* Name;
    std::function<std::int32_t(int)> Sample;
  };
  const std::vector<Case> Cases = {
      {"full-scale 16-bit noise", Uniform(-32768, 32767)},
      {"full-scale 16-bit noise again", Uniform(-32768, 32767)},
      {"quiet noise", Uniform(-300, 300)},
      {"noise of +-1", Uniform(-1, 1)},
      {"noise of 17 bits", Uniform(-65536, 65535)},
      {"32-bit noise", Uniform(Int32Min, Int32Max)},
      {"all -32768", [](int) { return -32768; }},
      {"all 32767", [](int) { return 32767; }},
      {"alternating -32768 32767", [](int i) { return i % 2 ? 32767 : -32768; }},
      {"-32768 mirrored by 32767", [](int i) { return i < 500 ? -32768 : 32767; }},
      {"alternating INT32_MIN INT32_MAX", [](int i) { return i % 2 ? Int32Max : Int32Min; }},
      {"all INT32_MIN", [](int) { return Int32Min; }},
      {"all INT32_MAX", [](int) { return Int32Max; }},
      {"one INT32_MIN among small values",
       [](int i) { return i == 613 ? Int32Min : (i * 7919) % 201 - 100; }},
      {"one 32768 among small values", [](int i) { return i == 3 ? 32768 : (i % 5) - 2; }},
      {"one -32769 among full-scale values", [](int i) { return i == 997 ? -32769 : 32767; }},
      {"INT32_MAX in the last sample", [](int i) { return i == 999 ? Int32Max : 1; }},
  };
  TDFT& D = Filled();
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    for (int i = 0; i < 1000; ++i) D.Samples[i] = K.Sample(i);
    ExpectExact(D);
    D.ComputeMagnitudes();
    for (int j = 1; j < 256; ++j) {
      ASSERT_EQ(D.Magnitudes[j],
                ReferenceMagnitude(Reference(D, D.CosTable, j), Reference(D, D.SinTable, j)))
          << "bin " << j;
    }
    EXPECT_EQ(D.Magnitudes[0], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DftTest, testing::Values(TDFTKernel::Generic, TDFTKernel::Avx2),
                         [](const testing::TestParamInfo<TDFTKernel>& Info) {
                           return KernelName(Info.param);
                         });

TEST(DftKernels, AutoPicksTheFastestAvailableKernel) {
  auto D = std::make_unique<TDFT>();
  const bool HasAvx2 = D->SelectKernel(TDFTKernel::Avx2);
  EXPECT_TRUE(D->SelectKernel(TDFTKernel::Generic));
  EXPECT_EQ(D->ActiveKernel(), TDFTKernel::Generic);
  EXPECT_TRUE(D->SelectKernel(TDFTKernel::Auto));
  EXPECT_EQ(D->ActiveKernel(), HasAvx2 ? TDFTKernel::Avx2 : TDFTKernel::Generic);
  EXPECT_EQ(std::make_unique<TDFT>()->ActiveKernel(), D->ActiveKernel());
}

}  // namespace
