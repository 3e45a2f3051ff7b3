// UnitDFT: the fixed-point DFT engine. 1000 samples per block, 256 bins of 20 Hz.
//
// The public fields are the engine's data model: the integer sine and cosine tables, stored
// [sample][bin], the block to analyse and the rounded magnitudes of the last analysed block.
//
// Every component is the exact correlation of Samples with one table column, summed in 64 bits
// (any 32-bit samples), divided by Scale * Scale. The per-bin calls and the batch give
// bit-identical doubles.
//
// For speed the engine keeps, privately, copies of the tables in layouts that suit the machine:
// both tables folded on their symmetries and interleaved 16 bins at a time, built by FillTables,
// and bin-major 16-bit rows, built on first use: only the per-bin calls and samples outside 16
// bits need them, so an engine that analyses 16-bit blocks in batches never holds them in
// memory. Writing SinTable or CosTable directly after FillTables is not supported: the
// components would keep using the copies.
//
// The object holds about 3.3 MB: allocate it once, on the heap.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The instruction sets the engine can compute with. Auto picks the best one this CPU runs.
enum class TDFTKernel : std::int32_t { Auto, Generic, Avx2 };

class TDFT {
 public:
  std::int32_t SampleCount;  // 1000 samples per block, also the length of the transform
  std::int32_t BinCount;     // 256 bins, 0 .. 5100 Hz in steps of 20 Hz
  std::int32_t Scale;        // fixed-point scale of both tables
  double AngleStep;          // 2 pi / SampleCount
  std::int32_t SinTable[1000][256];
  std::int32_t CosTable[1000][256];
  std::vector<std::int32_t> Samples;  // the block to analyse, 1000 values
  std::int32_t Magnitudes[256];       // rounded magnitudes of the last analysed block

  // Tables and Magnitudes all zero, Samples 1000 zeros.
  TDFT();

  // Fills both tables (Scale * sine and cosine of i * j * AngleStep, rounded half to even) and
  // rebuilds the private layouts from them.
  void FillTables();

  // One component of one bin; Bin in 0..255.
  double CosComponent(std::int32_t Bin) const;
  double SinComponent(std::int32_t Bin) const;

  // Both components of all 256 bins at once: Cos[j] == CosComponent(j), Sin[j] ==
  // SinComponent(j), bit for bit.
  void ComputeAll(double* Cos, double* Sin) const;

  // What the spectrum display shows for the current block: for each bin j,
  // Magnitudes[j] = sqrt(c * c + s * s) rounded half to even, and Magnitudes[0] = 0.
  // A magnitude above the 32-bit range (only possible for samples far outside 16 bits) is
  // stored as INT32_MAX.
  void ComputeMagnitudes();

  // For tests and benchmarks: computes with the given instruction set from now on. Returns
  // false, and changes nothing, if this CPU or this build does not have it.
  bool SelectKernel(TDFTKernel Kernel);
  TDFTKernel ActiveKernel() const { return Active; }

 private:
  void BuildFastLayout();
  void BuildRows() const;
  std::int64_t RowSum(const std::int16_t* Row) const;
  void ComputeSums(double* Cos, double* Sin, std::int32_t* Mags) const;

  TDFTKernel Active;
  bool Foldable;  // the tables have the symmetries the folded layout relies on
  // Bin-major copies, RowCos[j][i] == CosTable[i][j], built by BuildRows once RowsBuilt is
  // false and a per-bin sum is asked for; left untouched (and so out of memory) until then.
  mutable std::atomic<bool> RowsBuilt;
  mutable std::mutex RowsMutex;
  alignas(64) mutable std::int16_t RowCos[256][1000];
  alignas(64) mutable std::int16_t RowSin[256][1000];
  // Rows 0..250 of both tables, which are all a block needs once it is folded (see UnitDFT.cpp),
  // in pairs of rows, 16 bins of one parity side by side: FoldTables[t][q][g][p][l][k] is entry
  // [2 p + k][32 g + 2 l + q] of the cosine table (t = 0) or sine table (t = 1); row 251 is 0.
  alignas(64) std::int16_t FoldTables[2][2][8][126][16][2];
};
