// UnitDFT: the fixed-point DFT engine.
//
// How the batch is fast and still exact.
// - The tables are symmetric twice over. About sample 500: CosTable[1000 - i][j] ==
//   CosTable[i][j] and SinTable[1000 - i][j] == -SinTable[i][j]. About sample 250, with the
//   bin's parity: CosTable[500 - i][j] == (-1)^j CosTable[i][j] and SinTable[500 - i][j] ==
//   -(-1)^j SinTable[i][j]. So the block is folded first, into four sequences of 251 values
//   (cosine or sine, even or odd bins), each a signed sum of up to four samples, and only rows
//   0..250 of the tables are read: a quarter of the multiplications and of the table memory.
//   BuildFastLayout checks both symmetries; the folded path is used only when they hold.
// - With 16-bit samples a folded value needs 19 bits, so it is split as 256 * hi + lo with
//   lo in 0..255 and hi in -512..511. Each half times a table entry (|entry| <= 1000), summed
//   over the 252 folded rows, stays below 2^27 and fits a 32-bit lane with no widening.
//   The x86 kernel uses pmaddwd (two 16-bit products per 32-bit lane), 8 bins per vector.
// - Samples outside 16 bits take the plain 64-bit path over the bin-major rows.
// Every path ends with the same exact integer sum per bin and the same division, so all paths
// and the per-bin calls give the same doubles.
#include "core/UnitDFT.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// c * c + s * s must round each product, as the display's formula does: no fused multiply-add.
#if defined(__GNUC__) && !defined(__clang__)
#define VOKAMIR_NO_FMA __attribute__((optimize("fp-contract=off")))
#else
#define VOKAMIR_NO_FMA
#endif

namespace {

constexpr int Rows = 1000;
constexpr int Bins = 256;
constexpr int FoldRows = 252;  // rows 0..250 and one zero row
constexpr int FoldPairs = FoldRows / 2;
constexpr int GroupBins = 16;                         // bins of one parity in one group
constexpr int Groups = Bins / 2 / GroupBins;          // groups per parity
constexpr int GroupSize = FoldPairs * GroupBins * 2;  // int16 entries of one group

// The four folded sequences of a 16-bit block, each split into 8-bit halves:
// stream 0 cosine even bins, 1 cosine odd bins, 2 sine even bins, 3 sine odd bins.
struct TFoldedBlock {
  alignas(64) std::int16_t Lo[4][FoldRows];
  alignas(64) std::int16_t Hi[4][FoldRows];
};

inline void PutRow(TFoldedBlock& F, int i, std::int32_t CosEven, std::int32_t CosOdd,
                   std::int32_t SinEven, std::int32_t SinOdd) {
  const std::int32_t W[4] = {CosEven, CosOdd, SinEven, SinOdd};
  for (int k = 0; k < 4; ++k) {
    F.Lo[k][i] = static_cast<std::int16_t>(W[k] & 255);
    F.Hi[k][i] = static_cast<std::int16_t>(W[k] >> 8);
  }
}

// Folds rows First..249, and rows 0, 250 and 251, of a 16-bit block.
inline void FoldRowsFrom(const std::int32_t* S, TFoldedBlock& F, int First) {
  // Row i gathers samples i and 1000 - i (first fold), 500 - i and 500 + i (second fold).
  for (int i = First; i < 250; ++i) {
    const std::int32_t U = S[i] + S[Rows - i];
    const std::int32_t V = S[i] - S[Rows - i];
    const std::int32_t UM = S[500 - i] + S[500 + i];
    const std::int32_t VM = S[500 - i] - S[500 + i];
    PutRow(F, i, U + UM, U - UM, V - VM, V + VM);
  }
  // Samples 0 and 500 have no partner in the first fold; 250 and 750 none in the second.
  PutRow(F, 0, S[0] + S[500], S[0] - S[500], S[0] - S[500], S[0] + S[500]);
  PutRow(F, 250, S[250] + S[750], S[250] + S[750], S[250] - S[750], S[250] - S[750]);
  PutRow(F, 251, 0, 0, 0, 0);
}

// Returns false, leaving F unspecified, if some sample does not fit 16 bits.
bool FoldBlock(const std::int32_t* S, TFoldedBlock& F) {
  for (int i = 0; i < Rows; ++i) {
    if (S[i] < -32768 || S[i] > 32767) return false;
  }
  FoldRowsFrom(S, F, 1);
  return true;
}

// Bin of lane l in group g of parity q.
constexpr int BinOf(int q, int g, int l) {
  return 2 * (GroupBins * g + l) + q;
}

std::int64_t RowSumGeneric(const std::int32_t* S, const std::int16_t* Row) {
  std::int64_t Sum = 0;
  for (int i = 0; i < Rows; ++i) Sum += std::int64_t{S[i]} * Row[i];
  return Sum;
}

bool FoldedSumsGeneric(const std::int32_t* S, const std::int16_t* Tables, double Divisor,
                       double* Cos, double* Sin) {
  TFoldedBlock F;
  if (!FoldBlock(S, F)) return false;
  for (int k = 0; k < 4; ++k) {  // stream k: table k / 2, parity k % 2
    double* Out = k < 2 ? Cos : Sin;
    const std::int16_t* Lo = F.Lo[k];
    const std::int16_t* Hi = F.Hi[k];
    for (int g = 0; g < Groups; ++g) {
      const std::int16_t* T = Tables + (k * Groups + g) * GroupSize;
      std::int32_t SumLo[GroupBins] = {}, SumHi[GroupBins] = {};
      for (int p = 0; p < FoldPairs; ++p, T += 2 * GroupBins) {
        for (int l = 0; l < GroupBins; ++l) {
          SumLo[l] += Lo[2 * p] * T[2 * l] + Lo[2 * p + 1] * T[2 * l + 1];
          SumHi[l] += Hi[2 * p] * T[2 * l] + Hi[2 * p + 1] * T[2 * l + 1];
        }
      }
      for (int l = 0; l < GroupBins; ++l) {
        Out[BinOf(k % 2, g, l)] =
            static_cast<double>(std::int64_t{SumHi[l]} * 256 + SumLo[l]) / Divisor;
      }
    }
  }
  return true;
}

VOKAMIR_NO_FMA void MagnitudesGeneric(const double* Cos, const double* Sin, std::int32_t* Mags) {
  for (int j = 0; j < Bins; ++j) {
    const double CC = Cos[j] * Cos[j];
    const double SS = Sin[j] * Sin[j];
    const double M = std::nearbyint(std::sqrt(CC + SS));
    Mags[j] =
        M >= 2147483647.0 ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(M);
  }
  Mags[0] = 0;
}

#if defined(__x86_64__)

// The folded pair of rows r, r + 1 in every 32-bit lane.
__attribute__((target("avx2"))) inline __m256i PairAvx2(const std::int16_t* P) {
  std::int32_t V;
  std::memcpy(&V, P, sizeof V);
  return _mm256_set1_epi32(V);
}

// Writes Divisor-scaled 256 * Hi + Lo for 8 bins; exact, since the value is an integer below 2^53.
__attribute__((target("avx2"))) inline void StoreAvx2(__m256i Lo, __m256i Hi, __m256d Divisor,
                                                      double* Out) {
  const __m256d K256 = _mm256_set1_pd(256.0);
  for (int h = 0; h < 2; ++h) {
    const __m128i L = h ? _mm256_extracti128_si256(Lo, 1) : _mm256_castsi256_si128(Lo);
    const __m128i H = h ? _mm256_extracti128_si256(Hi, 1) : _mm256_castsi256_si128(Hi);
    const __m256d V =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(H), K256), _mm256_cvtepi32_pd(L));
    _mm256_storeu_pd(Out + 4 * h, _mm256_div_pd(V, Divisor));
  }
}

__attribute__((target("avx2"))) inline __m256i LoadAvx2(const std::int32_t* P) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
}

// FoldBlock with rows 1..248 eight at a time.
__attribute__((target("avx2"))) bool FoldBlockAvx2(const std::int32_t* S, TFoldedBlock& F) {
  const __m256i Bias = _mm256_set1_epi32(0x8000);
  __m256i Outside = _mm256_setzero_si256();
  for (int i = 0; i < Rows; i += 8) {
    // x + 0x8000 has its upper 16 bits clear exactly when x fits 16 bits.
    Outside = _mm256_or_si256(Outside, _mm256_add_epi32(LoadAvx2(S + i), Bias));
  }
  if (!_mm256_testz_si256(Outside, _mm256_set1_epi32(static_cast<std::int32_t>(0xFFFF0000u)))) {
    return false;
  }
  const __m256i Reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i Byte = _mm256_set1_epi32(255);
  int i = 1;
  for (; i + 8 <= 250; i += 8) {
    // Lane m holds row i + m.
    const __m256i A = LoadAvx2(S + i);
    const __m256i B = _mm256_permutevar8x32_epi32(LoadAvx2(S + Rows - i - 7), Reverse);
    const __m256i C = _mm256_permutevar8x32_epi32(LoadAvx2(S + 500 - i - 7), Reverse);
    const __m256i D = LoadAvx2(S + 500 + i);
    const __m256i U = _mm256_add_epi32(A, B), V = _mm256_sub_epi32(A, B);
    const __m256i UM = _mm256_add_epi32(C, D), VM = _mm256_sub_epi32(C, D);
    const __m256i W[4] = {_mm256_add_epi32(U, UM), _mm256_sub_epi32(U, UM), _mm256_sub_epi32(V, VM),
                          _mm256_add_epi32(V, VM)};
    for (int k = 0; k < 4; ++k) {
      // lo0..3 hi0..3 lo4..7 hi4..7, then lo0..7 hi0..7.
      const __m256i P = _mm256_permute4x64_epi64(
          _mm256_packs_epi32(_mm256_and_si256(W[k], Byte), _mm256_srai_epi32(W[k], 8)), 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(F.Lo[k] + i), _mm256_castsi256_si128(P));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(F.Hi[k] + i), _mm256_extracti128_si256(P, 1));
    }
  }
  FoldRowsFrom(S, F, i);
  return true;
}

__attribute__((target("avx2"))) bool FoldedSumsAvx2(const std::int32_t* S,
                                                    const std::int16_t* Tables, double Divisor,
                                                    double* Cos, double* Sin) {
  TFoldedBlock F;
  if (!FoldBlockAvx2(S, F)) return false;
  const __m256d D = _mm256_set1_pd(Divisor);
  for (int k = 0; k < 4; ++k) {  // stream k: table k / 2, parity k % 2
    double* Out = k < 2 ? Cos : Sin;
    for (int g = 0; g < Groups; ++g) {
      const std::int16_t* T = Tables + (k * Groups + g) * GroupSize;
      __m256i L0 = _mm256_setzero_si256(), L1 = _mm256_setzero_si256();
      __m256i H0 = _mm256_setzero_si256(), H1 = _mm256_setzero_si256();
      // Unrolled: GCC otherwise copies every accumulator once per pair (about 10% slower).
#pragma GCC unroll 6
      for (int p = 0; p < FoldPairs; ++p, T += 2 * GroupBins) {
        const __m256i T0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(T));
        const __m256i T1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(T + 16));
        const __m256i Lo = PairAvx2(F.Lo[k] + 2 * p);
        const __m256i Hi = PairAvx2(F.Hi[k] + 2 * p);
        L0 = _mm256_add_epi32(_mm256_madd_epi16(T0, Lo), L0);
        L1 = _mm256_add_epi32(_mm256_madd_epi16(T1, Lo), L1);
        H0 = _mm256_add_epi32(_mm256_madd_epi16(T0, Hi), H0);
        H1 = _mm256_add_epi32(_mm256_madd_epi16(T1, Hi), H1);
      }
      alignas(32) double Group[GroupBins];
      StoreAvx2(L0, H0, D, Group);
      StoreAvx2(L1, H1, D, Group + 8);
      for (int l = 0; l < GroupBins; ++l) Out[BinOf(k % 2, g, l)] = Group[l];
    }
  }
  return true;
}

// One row: the first 992 samples packed to 16 bits when they fit (two accumulators of 31
// pmaddwd each: at most 31 * 2 * 32768 * 1000 < 2^31), the last 8 in 64 bits.
__attribute__((target("avx2"))) std::int64_t RowSumAvx2(const std::int32_t* S,
                                                        const std::int16_t* Row) {
  const __m256i Bias = _mm256_set1_epi32(0x8000);
  __m256i Outside = _mm256_setzero_si256(), A0 = Outside, A1 = Outside;
  int i = 0;
  for (; i + 32 <= Rows; i += 32) {
    const __m256i X0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + i));
    const __m256i X1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + i + 8));
    const __m256i X2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + i + 16));
    const __m256i X3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + i + 24));
    // x + 0x8000 has its upper 16 bits clear exactly when x fits 16 bits.
    Outside = _mm256_or_si256(
        Outside,
        _mm256_or_si256(_mm256_or_si256(_mm256_add_epi32(X0, Bias), _mm256_add_epi32(X1, Bias)),
                        _mm256_or_si256(_mm256_add_epi32(X2, Bias), _mm256_add_epi32(X3, Bias))));
    const __m256i P0 = _mm256_permute4x64_epi64(_mm256_packs_epi32(X0, X1), 0xD8);
    const __m256i P1 = _mm256_permute4x64_epi64(_mm256_packs_epi32(X2, X3), 0xD8);
    A0 = _mm256_add_epi32(
        A0, _mm256_madd_epi16(P0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + i))));
    A1 = _mm256_add_epi32(
        A1,
        _mm256_madd_epi16(P1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + i + 16))));
  }
  if (!_mm256_testz_si256(Outside, _mm256_set1_epi32(static_cast<std::int32_t>(0xFFFF0000u)))) {
    return RowSumGeneric(S, Row);
  }
  // Widen the 8 + 8 lanes to 64 bits before adding them up.
  const __m256i W =
      _mm256_add_epi64(_mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(A0)),
                                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(A0, 1))),
                       _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(A1)),
                                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(A1, 1))));
  alignas(32) std::int64_t Lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(Lanes), W);
  std::int64_t Sum = Lanes[0] + Lanes[1] + Lanes[2] + Lanes[3];
  for (; i < Rows; ++i) Sum += std::int64_t{S[i]} * Row[i];
  return Sum;
}

VOKAMIR_NO_FMA __attribute__((target("avx2"))) void MagnitudesAvx2(const double* Cos,
                                                                   const double* Sin,
                                                                   std::int32_t* Mags) {
  const __m256d Top = _mm256_set1_pd(2147483647.0);
  for (int j = 0; j < Bins; j += 4) {
    const __m256d C = _mm256_loadu_pd(Cos + j);
    const __m256d N = _mm256_loadu_pd(Sin + j);
    const __m256d M = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(C, C), _mm256_mul_pd(N, N)));
    const __m256d R = _mm256_round_pd(M, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Mags + j),
                     _mm256_cvtpd_epi32(_mm256_min_pd(R, Top)));
  }
  Mags[0] = 0;
}

#endif  // __x86_64__

bool Supported(TDFTKernel Kernel) {
#if defined(__x86_64__)
  __builtin_cpu_init();
#endif
  switch (Kernel) {
    case TDFTKernel::Generic:
      return true;
#if defined(__x86_64__)
    case TDFTKernel::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

}  // namespace

TDFT::TDFT()
    : SampleCount(1000),
      BinCount(256),
      Scale(1000),
      AngleStep(2.0 * std::numbers::pi / SampleCount),
      SinTable{},
      CosTable{},
      Samples(1000, 0),
      Magnitudes{},
      Active(TDFTKernel::Generic),
      Foldable(true),  // all-zero tables are symmetric
      RowsBuilt(false),
      FoldTables{} {
  SelectKernel(TDFTKernel::Auto);
}

void TDFT::FillTables() {
  // An entry depends on i and j only through the product i * j, and through its angle only up to
  // whole turns: every entry is one of the values at the SampleCount angles r * AngleStep,
  // r = (i * j) mod SampleCount, the same rounded values as at the full angle, entry for entry.
  // Each is evaluated once; the working tables take 4 kB.
  std::int16_t SinOf[Rows], CosOf[Rows];
  for (int R = 0; R < Rows; ++R) {
    const double X = static_cast<double>(R) * AngleStep;
    SinOf[R] = static_cast<std::int16_t>(std::nearbyint(std::sin(X) * Scale));
    CosOf[R] = static_cast<std::int16_t>(std::nearbyint(std::cos(X) * Scale));
  }
  for (int i = 0; i < Rows; ++i) {
    int R = 0;  // i * j mod Rows, one step of i at a time
    for (int j = 0; j < Bins; ++j) {
      SinTable[i][j] = SinOf[R];
      CosTable[i][j] = CosOf[R];
      R += i;
      if (R >= Rows) R -= Rows;
    }
  }
  BuildFastLayout();
}

void TDFT::BuildFastLayout() {
  static_assert(sizeof FoldTables == 4 * Groups * GroupSize * sizeof(std::int16_t));
  RowsBuilt.store(false, std::memory_order_release);
  int Mismatches = 0;
  for (int i = 1; i < Rows / 2; ++i) {
    for (int j = 0; j < Bins; ++j) {
      Mismatches +=
          (CosTable[Rows - i][j] != CosTable[i][j]) + (SinTable[Rows - i][j] != -SinTable[i][j]);
    }
  }
  for (int i = 0; i <= 500; ++i) {
    for (int j = 0; j < Bins; ++j) {
      const std::int32_t Sign = 1 - 2 * (j % 2);  // (-1)^j
      Mismatches += (CosTable[500 - i][j] != Sign * CosTable[i][j]) +
                    (SinTable[500 - i][j] != -Sign * SinTable[i][j]);
    }
  }
  Foldable = Mismatches == 0;
  for (int t = 0; t < 2; ++t) {
    for (int q = 0; q < 2; ++q) {
      for (int g = 0; g < Groups; ++g) {
        for (int l = 0; l < GroupBins; ++l) {
          const int Bin = BinOf(q, g, l);
          for (int i = 0; i < FoldRows; ++i) {
            const std::int32_t Entry = i > 250 ? 0 : t == 0 ? CosTable[i][Bin] : SinTable[i][Bin];
            FoldTables[t][q][g][i / 2][l][i % 2] = static_cast<std::int16_t>(Entry);
          }
        }
      }
    }
  }
}

bool TDFT::SelectKernel(TDFTKernel Kernel) {
  if (Kernel == TDFTKernel::Auto) {
    Active = Supported(TDFTKernel::Avx2) ? TDFTKernel::Avx2 : TDFTKernel::Generic;
    return true;
  }
  if (!Supported(Kernel)) return false;
  Active = Kernel;
  return true;
}

// The bin-major copies, once per filling of the tables; callers on several threads build them
// once between them.
void TDFT::BuildRows() const {
  if (RowsBuilt.load(std::memory_order_acquire)) return;
  std::lock_guard Lock(RowsMutex);
  if (RowsBuilt.load(std::memory_order_relaxed)) return;
  // 8 rows at a time, so that reads and writes both stay in cache.
  for (int First = 0; First < Rows; First += 8) {
    for (int j = 0; j < Bins; ++j) {
      for (int i = First; i < First + 8; ++i) {
        RowCos[j][i] = static_cast<std::int16_t>(CosTable[i][j]);
        RowSin[j][i] = static_cast<std::int16_t>(SinTable[i][j]);
      }
    }
  }
  RowsBuilt.store(true, std::memory_order_release);
}

std::int64_t TDFT::RowSum(const std::int16_t* Row) const {
#if defined(__x86_64__)
  if (Active == TDFTKernel::Avx2) return RowSumAvx2(Samples.data(), Row);
#endif
  return RowSumGeneric(Samples.data(), Row);
}

double TDFT::CosComponent(std::int32_t Bin) const {
  BuildRows();
  return static_cast<double>(RowSum(RowCos[Bin])) / static_cast<double>(Scale * Scale);
}

double TDFT::SinComponent(std::int32_t Bin) const {
  BuildRows();
  return static_cast<double>(RowSum(RowSin[Bin])) / static_cast<double>(Scale * Scale);
}

void TDFT::ComputeSums(double* Cos, double* Sin, std::int32_t* Mags) const {
  const double Divisor = static_cast<double>(Scale * Scale);
  const std::int16_t* Tables = &FoldTables[0][0][0][0][0][0];
  bool Done = false;
  if (Foldable) {
#if defined(__x86_64__)
    if (Active == TDFTKernel::Avx2) {
      Done = FoldedSumsAvx2(Samples.data(), Tables, Divisor, Cos, Sin);
    } else
#endif
    {
      Done = FoldedSumsGeneric(Samples.data(), Tables, Divisor, Cos, Sin);
    }
  }
  if (!Done) {  // samples outside 16 bits
    for (int j = 0; j < Bins; ++j) {
      Cos[j] = CosComponent(j);
      Sin[j] = SinComponent(j);
    }
  }
  if (Mags == nullptr) return;
#if defined(__x86_64__)
  if (Active == TDFTKernel::Avx2) {
    MagnitudesAvx2(Cos, Sin, Mags);
    return;
  }
#endif
  MagnitudesGeneric(Cos, Sin, Mags);
}

void TDFT::ComputeAll(double* Cos, double* Sin) const {
  ComputeSums(Cos, Sin, nullptr);
}

void TDFT::ComputeMagnitudes() {
  double Cos[Bins];
  double Sin[Bins];
  ComputeSums(Cos, Sin, Magnitudes);
}
