// What the engine's files share: the windows' shapes, FFTW's plans and buffers, the fundamental's
// estimate and the spectral readings. Not part of the interface.
#pragma once

#include <fftw3.h>

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <vector>

#include "measure/Measure.h"

namespace measure::detail {

// ---------------------------------------------------------------------------------------------
// Windows (Window.cpp)

// A cosine-sum window, periodic (DFT-even): w[n] = sum over m of (-1)^m a[m] cos(2 pi m n / N).
struct WindowShape {
  std::array<double, 5> a{};
  int terms = 0;  // how many of a are used
  // Half the main lobe's width in bins: its first zero lies terms bins from the centre.
  int HalfLobe() const { return terms; }
  // The highest index of a: a tone exactly on a bin spreads over that many bins either side.
  int Spread() const { return terms - 1; }
  // Equivalent noise bandwidth in bins: sum(w^2) N / sum(w)^2.
  double Enbw() const;
  // The window's transform at d bins from a tone, for large N, relative to d = 0 (so
  // Kernel(0) = 1). Real: the linear phase is taken out.
  double Kernel(double d) const;
  // Far from a tone the transform falls as sin(pi d) (sum of (-1)^m a[m]) / (pi a0 d), the
  // window's step at its ends: Kernel(d)^2 -> sin^2(pi d) FarLeak() / d^2.
  double FarLeak() const;
};

const WindowShape& ShapeOf(Window window);
void FillWindow(Window window, int n, float* w);

// ---------------------------------------------------------------------------------------------
// FFTW (Fft.cpp). The planner and the allocator run under one process-wide lock; execution
// (fftwf_execute_dft_r2c on the engine's own buffers) needs none.

fftwf_plan PlanR2c(int n);  // made once per size, kept for the life of the process
float* AllocFloats(std::size_t n);
fftwf_complex* AllocComplex(std::size_t n);
void FreeBuffer(void* p);

// ---------------------------------------------------------------------------------------------
// The fundamental (Fundamental.cpp). Spectra here are power per bin scaled so that a sine of
// amplitude A centred on bin k reads A^2 there (a full-scale sine reads 1, 0 dBFS); N/2 + 1 bins.

struct Peak {
  int bin = 0;      // the strongest bin
  double pos = 0;   // the tone's position in bins, between bins
  double amp2 = 0;  // the tone's amplitude squared (1 for a full-scale sine)
};

// The strongest local maximum of `power` among bins from .. to (inclusive), if any.
std::optional<int> StrongestPeakBin(const double* power, int bins, int from, int to);

// The tone's position and level from the magnitudes of the bins around `bin` (exact for the window
// on a clean tone far from 0 Hz and Nyquist).
Peak PeakFromPower(const WindowShape& shape, const double* power, int bins, int bin);

// Whether the tone's mirror image (at minus its frequency, or beyond Nyquist) lies close enough
// to disturb the estimate from magnitudes.
bool NearImage(const WindowShape& shape, double pos, int n);

// Refines `guess` by fitting the exact transform of a real tone (its image included, its
// harmonics and DC when near) to the complex bins around it. `spectrum` is the FFT output scaled by
// 2 / sum(w).
Peak PeakFromComplex(const WindowShape& shape, const std::complex<double>* spectrum, int n,
                     const Peak& guess);

// ---------------------------------------------------------------------------------------------
// The spectral readings (Distortion.cpp).

struct SpectralInput {
  const double* power = nullptr;  // N/2 + 1 bins, scaled as above
  int n = 0;                      // the FFT size
  double binHz = 0;
  const WindowShape* shape = nullptr;
  double a4Hz = 440;
};

// Scratch space, sized once for a FFT size, so that no reading allocates.
struct Scratch {
  explicit Scratch(int n);
  std::vector<double> a;
  std::vector<double> b;
  std::vector<unsigned char> mask;
};

// Fills the spectral readings of `out` (f0 and its level and note, THD, THD+N, SINAD, SNR, hum)
// from a power spectrum and the fundamental's estimate, if a peak was found.
void SpectralReadings(const SpectralInput& in, const std::optional<Peak>& peak, Scratch& scratch,
                      ChannelReadings& out);

}  // namespace measure::detail
