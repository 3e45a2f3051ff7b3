// The spectral readings of one channel: the fundamental's level and note, THD, THD+N, SINAD, SNR
// and mains hum, from a power spectrum (one frame's, or an interval's average).
//
// Powers are in units of a full-scale sine's power: a tone of amplitude A has power A^2, so
// 10 log10 of a power is its level in dBFS (AES17). A bin holding broadband noise holds
// (bin's reading) / ENBW of it; a tone's power is its main lobe's readings over the share of its
// power those bins hold (the window's transform, squared, at their distances from it).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "measure/Internal.h"

namespace measure::detail {

namespace {

constexpr double kBandLowHz = 20;
constexpr double kBandHighHz = 20000;
// A fundamental needs this level, and its peak bin this many times the median of its
// neighbourhood (20 dB).
constexpr double kMinF0Dbfs = -90;
constexpr double kTonalRatio = 100;
// How far (bins) the tones' side lobes are computed from the window's transform; beyond, from
// its asymptote (within 0.2 % there). Not beyond kEnvelopeBins.
constexpr double kLeakReach = 256;
// Hum: the mains series' lines, each 10 dB above the floor and above the bins a main lobe's
// half-width either side; the first line and two of the harmonics up to the 10th.
constexpr double kHumRatio = 10;
constexpr int kHumLines = 10;
// Float samples resolve about 150 dB.
constexpr double kResolution = 1e-15;

enum : unsigned char {
  kNoise,
  kFundamentalLobe,
  kHarmonicLobe,
  kFundamentalZone,
  kHarmonicZone,
};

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

// Calls f(k) for the bins of the band less than `reach` bins from `pos`.
template <typename F>
void ForBins(const Band& band, double pos, double reach, F f) {
  const int from = std::max(band.lo, static_cast<int>(std::floor(pos - reach)));
  const int to = std::min(band.hi, static_cast<int>(std::ceil(pos + reach)));
  for (int k = from; k <= to; ++k) {
    if (std::fabs(k - pos) < reach) f(k);
  }
}

// Per window, for d = 0 .. kEnvelopeBins: the most the squared transform reaches at d bins or
// more from a tone (beyond, its asymptote: below -139 dB for every window here).
constexpr int kEnvelopeBins = 512;

std::vector<double> ComputeEnvelope(const WindowShape& shape) {
  std::vector<double> envelope(kEnvelopeBins + 1, 0.0);
  for (int d = kEnvelopeBins - 1; d >= 0; --d) {
    double most = envelope[d + 1];
    for (int i = 0; i < 50; ++i) {
      const double w = shape.Kernel(d + i * 0.02);
      most = std::max(most, w * w);
    }
    envelope[d] = most;
  }
  return envelope;
}

const std::vector<double>& Envelope(const WindowShape& shape) {
  static const std::vector<double> hann = ComputeEnvelope(ShapeOf(Window::kHann));
  static const std::vector<double> flatTop = ComputeEnvelope(ShapeOf(Window::kFlatTop));
  static const std::vector<double> blackmanHarris =
      ComputeEnvelope(ShapeOf(Window::kBlackmanHarris));
  if (&shape == &ShapeOf(Window::kFlatTop)) return flatTop;
  if (&shape == &ShapeOf(Window::kBlackmanHarris)) return blackmanHarris;
  return hann;
}

// The distance (whole bins) from a tone beyond which its window's squared transform stays below
// `share` of the tone's power (at most kEnvelopeBins).
int LeakBelow(const WindowShape& shape, double share) {
  const std::vector<double>& envelope = Envelope(shape);
  int d = 0;
  while (d < kEnvelopeBins && !(envelope[d] < share)) ++d;
  return d;
}

// How far from a tone its side lobes stand above -70 dB of it: Hann 10 bins, flat-top 5,
// Blackman-Harris 4 (the last two are that low from their main lobes' ends on).
int QuietFrom(const WindowShape& shape) {
  return LeakBelow(shape, 1e-7);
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

  // --- Distortion and noise, within the band, when the fundamental lies in it and its harmonics
  // are resolved: the second's main lobe clear of the fundamental's.
  if (band.lo > band.hi || f0 < kBandLowHz * (1 - 1e-3) || f0 > band.highHz) return;
  if (pos < 2 * half) return;
  const double p1 = peak->amp2;
  double* r = scratch.a.data();
  unsigned char* mask = scratch.mask.data();
  for (int k = band.lo; k <= band.hi; ++k) {
    r[k] = s[k];
    mask[k] = std::fabs(k - pos) < half ? kFundamentalLobe : kNoise;
  }
  // Harmonics 2 .. 10 below the band's top (and so below Nyquist): their main lobes.
  int harmonics = 0;
  double harmonicPos[9] = {};
  double harmonicP[9] = {};
  for (int h = 2; h <= 10; ++h) {
    const double hp = h * pos;
    if (hp * in.binHz > band.highHz || hp > bins - 2) break;
    harmonicPos[harmonics++] = hp;
    ForBins(band, hp, half, [&](int k) {
      if (mask[k] == kNoise) mask[k] = kHarmonicLobe;
    });
  }
  // Takes a tone's leak out of the bins `keep` accepts, as far as it reaches a hundredth of the
  // resolution: near the tone from the window's transform, far from it from its asymptote.
  auto takeOutLeak = [&](double centre, double power, auto keep) {
    if (!(power > 0)) return;
    const int reach = LeakBelow(shape, 0.01 * kResolution * p1 / power);
    ForBins(band, centre, std::min<double>(reach, kLeakReach), [&](int k) {
      if (!keep(k)) return;
      const double w = shape.Kernel(k - centre);
      r[k] -= power * w * w;
    });
    if (reach <= kLeakReach) return;
    const double sine = std::sin(std::numbers::pi * (centre - std::floor(centre)));
    const double far = power * sine * sine * shape.FarLeak();
    for (int k = band.lo; k <= band.hi; ++k) {
      const double d = k - centre;
      if (std::fabs(d) >= kLeakReach && keep(k)) r[k] -= far / (d * d);
    }
  };
  // The fundamental's leak, and its mirror images' (at -f0 and beyond Nyquist), out of every bin
  // but its own main lobe.
  for (double centre : {pos, -pos, in.n - pos}) {
    takeOutLeak(centre, p1, [&](int k) { return mask[k] != kFundamentalLobe; });
  }
  // Each harmonic's power from its main lobe, then its leak out of the bins outside the lobes.
  double harmonicPower = 0;
  for (int i = 0; i < harmonics; ++i) {
    const double hp = harmonicPos[i];
    double held = 0, sum = 0;
    ForBins(band, hp, half, [&](int k) {
      if (mask[k] != kHarmonicLobe) return;
      const double w = shape.Kernel(k - hp);
      held += w * w;
      sum += r[k];
    });
    harmonicP[i] = held > 0 ? std::max(0.0, sum / held) : 0;
    harmonicPower += harmonicP[i];
    takeOutLeak(hp, harmonicP[i], [&](int k) { return mask[k] == kNoise; });
  }

  // The noise: the bins no tone holds, and around the tones their mean. Where a tone's leak is
  // strong against the noise, the model of it, right on average, leaves in each bin the leak's
  // product with the noise, 2 sqrt(leak noise) with either sign (the noise itself once the leak
  // reaches a quarter of it), so those bins are not read either: first those where a tone's leak
  // stands above -70 dB of it, then, with the noise known, those where it stands above a
  // hundredth of the noise in a bin.
  // The fundamental's mirror images count as the fundamental.
  int count[5];
  double noiseSum = 0;
  auto readNoise = [&](auto zoneOf) {
    for (int k = band.lo; k <= band.hi; ++k) {
      if (mask[k] == kFundamentalZone || mask[k] == kHarmonicZone) mask[k] = kNoise;
    }
    const double fundamentalZone = std::max<double>(half, zoneOf(p1));
    for (double centre : {pos, -pos, in.n - pos}) {
      ForBins(band, centre, fundamentalZone, [&](int k) {
        if (mask[k] == kNoise) mask[k] = kFundamentalZone;
      });
    }
    for (int i = 0; i < harmonics; ++i) {
      ForBins(band, harmonicPos[i], std::max<double>(half, zoneOf(harmonicP[i])), [&](int k) {
        if (mask[k] == kNoise) mask[k] = kHarmonicZone;
      });
    }
    std::fill(count, count + 5, 0);
    noiseSum = 0;
    for (int k = band.lo; k <= band.hi; ++k) {
      ++count[mask[k]];
      if (mask[k] == kNoise) noiseSum += r[k];
    }
    noiseSum = std::max(0.0, noiseSum);
    return count[kNoise] > 0 ? noiseSum / count[kNoise] : 0.0;
  };
  const int quiet = QuietFrom(shape);
  double density = readNoise([&](double) { return quiet; });
  density = readNoise(
      [&](double power) { return power > 0 ? LeakBelow(shape, 0.01 * density / power) : 0; });
  const int filled = count[kFundamentalLobe] + count[kFundamentalZone] + count[kHarmonicZone];
  // Float samples resolve about 150 dB: no power is taken as less than that below the
  // fundamental, so that a clean tone reads THD and SNR of 150 dB, not infinity.
  const double least = p1 * kResolution;
  harmonicPower = std::max(harmonicPower, least);
  // Everything but the fundamental (the harmonics' lobes, noise and all, count in
  // harmonicPower), and the noise without the harmonics.
  const double rest = std::max((noiseSum + density * filled) / enbw + harmonicPower, least);
  const double noise =
      std::max((noiseSum + density * (filled + count[kHarmonicLobe])) / enbw, least);

  // The fundamental must dominate: at least half the band's power.
  if (!(p1 >= rest)) return;
  if (harmonics > 0) {
    out.harmonics = harmonics;
    out.thdPercent = 100 * std::sqrt(harmonicPower / p1);
    out.thdDb = 10 * std::log10(harmonicPower / p1);
  }
  out.thdnDb = 10 * std::log10(rest / (p1 + rest));
  out.sinadDb = -*out.thdnDb;
  out.snrDb = 10 * std::log10(p1 / noise);
}

}  // namespace measure::detail
