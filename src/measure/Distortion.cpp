// The spectral readings of one channel: the fundamental's level and note, THD, THD+N, SINAD, SNR
// and mains hum, from a power spectrum (one frame's, or an interval's average).
//
// Powers are in units of a full-scale sine's power: a tone of amplitude A has power A^2, so
// 10 log10 of a power is its level in dBFS (AES17). A bin holding broadband noise holds
// (bin's reading) / ENBW of it; a tone's power is its main lobe's readings over the share of its
// power those bins hold (the window's transform, squared, at their distances from it).
#include <algorithm>
#include <cmath>

#include "measure/Internal.h"

namespace measure::detail {

namespace {

constexpr double kBandLowHz = 20;
constexpr double kBandHighHz = 20000;
// A fundamental needs this level, and its peak bin this many times the median of its
// neighbourhood (20 dB).
constexpr double kMinF0Dbfs = -90;
constexpr double kTonalRatio = 100;
// How far (bins) the tones' side lobes are modelled and taken out of the noise. Beyond, Hann's
// leak sums to under -120 dB of the tone, Blackman-Harris's to under -109 dB.
constexpr int kLeakReachF0 = 256;
constexpr int kLeakReachHarmonic = 64;
// Hum: the mains series' lines, each 10 dB above the floor and above the bins a main lobe's
// half-width either side; the first line and two of the harmonics up to the 10th.
constexpr double kHumRatio = 10;
constexpr int kHumLines = 10;

double Median(std::vector<double>& values, std::size_t count) {
  if (count == 0) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(values.begin(), middle, values.begin() + static_cast<std::ptrdiff_t>(count));
  return *middle;
}

struct Band {
  int lo = 0, hi = -1;  // bins, inclusive
  double highHz = 0;
};

Band BandOf(const SpectralInput& in) {
  const int bins = in.n / 2 + 1;
  Band band;
  const double nyquist = (bins - 1) * in.binHz;
  band.highHz = std::min(kBandHighHz, nyquist);
  // DC's own main lobe (a DC offset lies exactly on bin 0) is never part of the band.
  band.lo = std::max(static_cast<int>(std::ceil(kBandLowHz / in.binHz)), in.shape->Spread() + 1);
  band.hi = std::min(static_cast<int>(std::floor(band.highHz / in.binHz)), bins - 2);
  return band;
}

// 50 or 60 when the mains series stands out (see above), else nothing.
std::optional<double> Hum(const SpectralInput& in, const Band& band, Scratch& scratch) {
  const double* s = in.power;
  const int half = in.shape->HalfLobe();
  // The neighbours a lobe's half-width away must lie between two lines 50 Hz apart.
  if (in.binHz * half > 25) return std::nullopt;
  const int floorHi = std::min(band.hi, static_cast<int>(2000 / in.binHz));
  std::size_t count = 0;
  for (int k = band.lo; k <= floorHi; ++k) scratch.b[count++] = s[k];
  if (count < 16) return std::nullopt;
  const double floor = Median(scratch.b, count);
  const int bins = in.n / 2 + 1;

  std::optional<double> best;
  int bestLines = 0;
  double bestFirst = 0;
  for (double base : {50.0, 60.0}) {
    int harmonicsOut = 0;
    bool firstOut = false;
    double first = 0;
    for (int h = 1; h <= kHumLines; ++h) {
      const double hz = h * base;
      if (hz > band.highHz) break;
      const int from = std::max(half, static_cast<int>(std::floor(hz * 0.995 / in.binHz)));
      const int to = std::min(bins - 1 - half, static_cast<int>(std::ceil(hz * 1.005 / in.binHz)));
      if (from > to) break;
      int peak = from;
      for (int k = from + 1; k <= to; ++k) {
        if (s[k] > s[peak]) peak = k;
      }
      const double v = s[peak];
      const bool out =
          v > kHumRatio * floor && v > kHumRatio * s[peak - half] && v > kHumRatio * s[peak + half];
      if (h == 1) {
        firstOut = out;
        first = v;
        if (!out) break;
      } else if (out) {
        ++harmonicsOut;
      }
    }
    if (!firstOut || harmonicsOut < 2) continue;
    if (harmonicsOut > bestLines || (harmonicsOut == bestLines && first > bestFirst)) {
      best = base;
      bestLines = harmonicsOut;
      bestFirst = first;
    }
  }
  return best;
}

}  // namespace

Scratch::Scratch(int n) : a(n / 2 + 1), b(n / 2 + 1), mask(n / 2 + 1) {}

void SpectralReadings(const SpectralInput& in, const std::optional<Peak>& peak, Scratch& scratch,
                      ChannelReadings& out) {
  const WindowShape& shape = *in.shape;
  const double* s = in.power;
  const int bins = in.n / 2 + 1;
  const Band band = BandOf(in);
  const int half = shape.HalfLobe();
  const double enbw = shape.Enbw();

  out.humHz = Hum(in, band, scratch);
  out.harmonics = 0;
  if (!peak || !(peak->amp2 > 0)) return;

  // --- Is it a fundamental? Its level, and its peak against its neighbourhood's median.
  const double pos = peak->pos;
  const double level = 10 * std::log10(peak->amp2);
  if (level < kMinF0Dbfs) return;
  {
    const int reach = std::max(32, peak->bin / 2);
    std::size_t count = 0;
    for (int k = std::max(shape.Spread() + 1, peak->bin - reach);
         k <= std::min(bins - 1, peak->bin + reach); ++k) {
      if (std::fabs(k - pos) > half) scratch.b[count++] = s[k];
    }
    if (!(s[peak->bin] >= kTonalRatio * Median(scratch.b, count))) return;
  }
  const double f0 = pos * in.binHz;
  out.f0Hz = f0;
  out.f0Dbfs = level;
  out.note = NearestNote(f0, in.a4Hz);

  // --- Distortion and noise, within the band, when the fundamental lies in it.
  if (band.lo > band.hi || f0 < kBandLowHz * (1 - 1e-9) || f0 > band.highHz) return;
  const double p1 = peak->amp2;
  double* r = scratch.a.data();
  unsigned char* mask = scratch.mask.data();
  enum : unsigned char { kNoise = 0, kFundamental = 1, kHarmonic = 2 };
  for (int k = band.lo; k <= band.hi; ++k) {
    r[k] = s[k];
    mask[k] = std::fabs(k - pos) < half ? kFundamental : kNoise;
  }
  // The fundamental's side lobes, and those of its mirror images at -f0 and beyond Nyquist.
  const int leakFrom = std::max(band.lo, static_cast<int>(pos) - kLeakReachF0);
  const int leakTo = std::min(band.hi, static_cast<int>(pos) + kLeakReachF0);
  for (int k = leakFrom; k <= leakTo; ++k) {
    if (mask[k] != kNoise) continue;
    const double w = shape.Kernel(k - pos);
    double leak = w * w;
    if (k + pos < kLeakReachF0) {
      const double image = shape.Kernel(k + pos);
      leak += image * image;
    }
    if (in.n - pos - k < kLeakReachF0) {
      const double image = shape.Kernel(in.n - pos - k);
      leak += image * image;
    }
    r[k] -= p1 * leak;
  }

  // Harmonics 2 .. 10 below the band's top (and so below Nyquist).
  double harmonicPower = 0;
  int harmonics = 0;
  double harmonicPos[10] = {};
  double harmonicP[10] = {};
  for (int h = 2; h <= 10; ++h) {
    const double hp = h * pos;
    if (hp * in.binHz > band.highHz || hp > bins - 2) break;
    double held = 0, sum = 0;
    for (int k = std::max(band.lo, static_cast<int>(std::ceil(hp - half)));
         k <= std::min(band.hi, static_cast<int>(std::floor(hp + half))); ++k) {
      const double d = k - hp;
      if (std::fabs(d) >= half || mask[k] != kNoise) continue;
      mask[k] = kHarmonic;
      const double w = shape.Kernel(d);
      held += w * w;
      sum += r[k];
    }
    const double power = held > 0 ? std::max(0.0, sum / held) : 0;
    harmonicPos[harmonics] = hp;
    harmonicP[harmonics] = power;
    harmonicPower += power;
    ++harmonics;
  }
  for (int i = 0; i < harmonics; ++i) {
    const double hp = harmonicPos[i];
    for (int k = std::max(band.lo, static_cast<int>(hp) - kLeakReachHarmonic);
         k <= std::min(band.hi, static_cast<int>(hp) + kLeakReachHarmonic); ++k) {
      if (mask[k] != kNoise) continue;
      const double w = shape.Kernel(k - hp);
      r[k] -= harmonicP[i] * w * w;
    }
  }

  // The noise: the bins no tone holds, and under the tones their mean.
  double noiseSum = 0;
  int noiseBins = 0, fundamentalBins = 0, harmonicBins = 0;
  for (int k = band.lo; k <= band.hi; ++k) {
    switch (mask[k]) {
      case kNoise:
        noiseSum += r[k];
        ++noiseBins;
        break;
      case kFundamental:
        ++fundamentalBins;
        break;
      default:
        ++harmonicBins;
        break;
    }
  }
  noiseSum = std::max(0.0, noiseSum);
  const double density = noiseBins > 0 ? noiseSum / noiseBins : 0;
  // Everything but the fundamental: the harmonics' lobes count in harmonicPower.
  const double rest = (noiseSum + density * fundamentalBins) / enbw + harmonicPower;
  const double noise = (noiseSum + density * (fundamentalBins + harmonicBins)) / enbw;

  // The fundamental must dominate: at least half the band's power.
  if (!(p1 >= rest)) return;
  if (harmonics > 0 && harmonicPower > 0) {
    out.harmonics = harmonics;
    out.thdPercent = 100 * std::sqrt(harmonicPower / p1);
    out.thdDb = 10 * std::log10(harmonicPower / p1);
  }
  if (rest > 0) {
    out.thdnDb = 10 * std::log10(rest / (p1 + rest));
    out.sinadDb = -*out.thdnDb;
  }
  if (noise > 0) out.snrDb = 10 * std::log10(p1 / noise);
}

}  // namespace measure::detail
