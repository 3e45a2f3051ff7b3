// The fundamental: the strongest tonal peak, placed between bins by estimators exact for the
// window on a clean tone.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "measure/Internal.h"

namespace measure::detail {

namespace {

// Brent's minimiser on [lo, hi]: golden sections, and parabolas through the best three points
// when they behave. `f` is assumed to have one minimum there.
template <typename F>
double MinimiseBrent(F f, double lo, double hi, double tolerance) {
  constexpr double kGolden = 0.3819660112501051;
  double x = lo + kGolden * (hi - lo);
  double w = x, v = x;
  double fx = f(x), fw = fx, fv = fx;
  double step = 0, previous = 0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double middle = (lo + hi) / 2;
    const double tol1 = tolerance + 1e-12 * std::fabs(x);
    const double tol2 = 2 * tol1;
    if (std::fabs(x - middle) <= tol2 - (hi - lo) / 2) break;
    bool golden = true;
    if (std::fabs(previous) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) p = -p;
      q = std::fabs(q);
      if (std::fabs(p) < std::fabs(q * previous / 2) && p > q * (lo - x) && p < q * (hi - x)) {
        previous = step;
        step = p / q;
        const double u = x + step;
        if (u - lo < tol2 || hi - u < tol2) step = (x < middle) ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      previous = (x < middle) ? hi - x : lo - x;
      step = kGolden * previous;
    }
    const double u = std::fabs(step) >= tol1 ? x + step : x + (step > 0 ? tol1 : -tol1);
    const double fu = f(u);
    if (fu <= fx) {
      (u < x ? hi : lo) = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      (u < x ? lo : hi) = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  return x;
}

// The offset d in [-0.5, 0.5] bins of a tone from the bin between two bins that read a and b
// (the bins at -1 and +1): the root of |W(1 - d)| / |W(1 + d)| = b / a, which grows with d.
double OffsetFromSides(const WindowShape& shape, double a, double b) {
  if (!(a > 0)) return 0.5;
  if (!(b > 0)) return -0.5;
  const double target = std::log(b / a);
  auto f = [&](double d) {
    return std::log(std::fabs(shape.Kernel(1 - d))) - std::log(std::fabs(shape.Kernel(1 + d))) -
           target;
  };
  double lo = -0.5, hi = 0.5;
  if (f(lo) >= 0) return lo;
  if (f(hi) <= 0) return hi;
  for (int i = 0; i < 48; ++i) {
    const double mid = (lo + hi) / 2;
    (f(mid) < 0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace

std::optional<int> StrongestPeakBin(const double* power, int bins, int from, int to) {
  from = std::max(from, 1);
  to = std::min(to, bins - 2);
  // The test against the best so far comes first: it rarely passes, so it branches cheaply.
  int best = -1;
  double bestPower = 0;
  for (int k = from; k <= to; ++k) {
    const double p = power[k];
    if (p > bestPower && p > power[k - 1] && p >= power[k + 1]) {
      best = k;
      bestPower = p;
    }
  }
  if (best < 0) return std::nullopt;
  return best;
}

Peak PeakFromPower(const WindowShape& shape, const double* power, int bins, int bin) {
  const double below = std::sqrt(power[bin - 1]);
  const double centre = std::sqrt(power[bin]);
  const double above = std::sqrt(power[bin + 1]);
  double offset;
  if (shape.terms == 2) {
    // Hann: the two largest bins read in the ratio r = (1 + d) / (2 - d), so d = (2r - 1)/(r + 1)
    // exactly (for large N), d the distance from the largest towards the other.
    const int side = above >= below ? 1 : -1;
    const double r = (side > 0 ? above : below) / centre;
    offset = side * std::clamp((2 * r - 1) / (r + 1), 0.0, 0.5);
  } else {
    // Flat-top, Blackman-Harris: the two neighbours' ratio against the window's transform,
    // inverted numerically (the flat-top's top is too flat for the two largest bins).
    offset = OffsetFromSides(shape, below, above);
  }
  Peak peak;
  peak.bin = bin;
  peak.pos = bin + offset;
  // The power of the main lobe's bins over the part of the tone's power they hold.
  double held = 0, sum = 0;
  const int half = shape.HalfLobe();
  for (int j = std::max(0, bin - half); j <= std::min(bins - 1, bin + half); ++j) {
    const double d = j - peak.pos;
    if (std::fabs(d) >= half) continue;
    const double k = shape.Kernel(d);
    held += k * k;
    sum += power[j];
  }
  peak.amp2 = held > 0 ? sum / held : 0;
  return peak;
}

bool NearImage(const WindowShape& shape, double pos, int n) {
  const double zone = 2 * (shape.HalfLobe() + shape.Spread()) + 8;
  return pos < zone || pos > n / 2 - zone;
}

// The window's exact transform at the bins lo .. hi (at most kMaxBins of them), for a tone at x
// bins, relative to the window's sum: H(j - x) = sum over m of b[m] D(j - m - x), with b[0] = a0,
// b[+-m] = (-1)^m a[m] / 2 and the Dirichlet kernel D(u) = e^(-i pi u (N-1)/N) sin(pi u) /
// sin(pi u / N). For u = q - x (q whole), sin(pi u) = -(-1)^q sin(pi x) and the phase splits
// likewise, so D(q - x) = -sin(pi x) e^(i pi x (N-1)/N) e^(i pi q / N) / sin(pi (q - x) / N): one
// sine per q.
class ExactRows {
 public:
  static constexpr int kMaxBins = 16;
  ExactRows(const WindowShape& shape, int n, int lo, int hi)
      : shape_(shape), n_(n), lo_(lo), hi_(hi), spread_(shape.Spread()) {
    for (int q = lo - spread_; q <= hi + spread_; ++q) {
      rotation_[q - lo + spread_] = std::polar(1.0, std::numbers::pi * q / n);
    }
  }

  void Row(double x, std::complex<double>* h) const {
    constexpr double kPi = std::numbers::pi;
    const double nn = n_;
    const std::complex<double> common =
        -std::sin(kPi * x) * std::polar(1.0, kPi * x * (nn - 1) / nn) / (shape_.a[0] * nn);
    std::complex<double> d[kMaxBins + 8];
    for (int q = lo_ - spread_; q <= hi_ + spread_; ++q) {
      const double u = q - x;
      const double below = std::sin(kPi * u / nn);
      std::complex<double>& value = d[q - lo_ + spread_];
      const double periods = std::round(u / nn);
      if (std::fabs(u - nn * periods) < 1e-9) {
        // At a whole number k of periods D is its limit, (-1)^k N (N is even).
        value = (std::fmod(periods, 2.0) == 0 ? 1.0 : -1.0) / shape_.a[0];
      } else {
        value = common * rotation_[q - lo_ + spread_] / below;
      }
    }
    for (int j = lo_; j <= hi_; ++j) {
      std::complex<double> sum = shape_.a[0] * d[j - lo_ + spread_];
      for (int m = 1; m <= spread_; ++m) {
        const double b = ((m % 2 == 0) ? shape_.a[m] : -shape_.a[m]) / 2;
        sum += b * (d[j - m - lo_ + spread_] + d[j + m - lo_ + spread_]);
      }
      h[j - lo_] = sum;
    }
  }

 private:
  const WindowShape& shape_;
  int n_, lo_, hi_, spread_;
  std::complex<double> rotation_[kMaxBins + 8];
};

// A real tone reads Y[j] = g H(j - p) + conj(g) H(j + p) (H the window's exact transform, g its
// amplitude and phase); its harmonics h p, when their main lobes reach the bins read, add the
// same with amplitudes of their own, and a DC offset c adds c H(j). For a given p this is linear
// in the amplitudes' real and imaginary parts and c: least squares gives them and the residual;
// p is where the residual is least.
Peak PeakFromComplex(const WindowShape& shape, const std::complex<double>* spectrum, int n,
                     const Peak& guess) {
  constexpr int kMaxTones = 4;
  constexpr int kMaxUnknowns = 2 * kMaxTones + 1;
  const int half = shape.HalfLobe();
  const int lo = std::max(0, guess.bin - half);
  const int hi = std::min(n / 2, guess.bin + half);
  const int count = hi - lo + 1;
  int tones = 1;
  while (tones < kMaxTones && (tones + 1) * guess.pos - (half + 0.6) < hi &&
         (tones + 1) * (guess.pos + 0.6) < n / 2) {
    ++tones;
  }
  const bool withDc = lo <= shape.Spread();
  const int unknowns = 2 * tones + (withDc ? 1 : 0);
  double energy = 0;
  for (int j = lo; j <= hi; ++j) energy += std::norm(spectrum[j]);
  const ExactRows rows(shape, n, lo, hi);
  std::complex<double> dc[ExactRows::kMaxBins];
  if (withDc) rows.Row(0, dc);

  double solution[kMaxUnknowns] = {};
  auto residual = [&](double p) {
    // The columns: per tone H(j - t p) + H(j + t p) and i (H(j - t p) - H(j + t p)); DC.
    std::complex<double> columns[kMaxUnknowns][ExactRows::kMaxBins];
    for (int t = 0; t < tones; ++t) {
      std::complex<double> below[ExactRows::kMaxBins], above[ExactRows::kMaxBins];
      rows.Row((t + 1) * p, below);
      rows.Row(-(t + 1) * p, above);
      for (int j = 0; j < count; ++j) {
        columns[2 * t][j] = below[j] + above[j];
        columns[2 * t + 1][j] = std::complex<double>(0, 1) * (below[j] - above[j]);
      }
    }
    if (withDc) std::copy(dc, dc + count, columns[2 * tones]);
    double g[kMaxUnknowns][kMaxUnknowns] = {}, rhs[kMaxUnknowns] = {};
    for (int a = 0; a < unknowns; ++a) {
      for (int j = 0; j < count; ++j) {
        rhs[a] += (std::conj(columns[a][j]) * spectrum[lo + j]).real();
      }
      for (int b = a; b < unknowns; ++b) {
        for (int j = 0; j < count; ++j) {
          g[a][b] += (std::conj(columns[a][j]) * columns[b][j]).real();
        }
        g[b][a] = g[a][b];
      }
    }
    // Gaussian elimination with partial pivoting.
    double x[kMaxUnknowns];
    std::copy(rhs, rhs + unknowns, x);
    for (int a = 0; a < unknowns; ++a) {
      int pivot = a;
      for (int b = a + 1; b < unknowns; ++b) {
        if (std::fabs(g[b][a]) > std::fabs(g[pivot][a])) pivot = b;
      }
      if (!(std::fabs(g[pivot][a]) > 1e-300)) return energy;
      if (pivot != a) {
        for (int c = 0; c < unknowns; ++c) std::swap(g[a][c], g[pivot][c]);
        std::swap(x[a], x[pivot]);
      }
      for (int b = a + 1; b < unknowns; ++b) {
        const double f = g[b][a] / g[a][a];
        for (int c = a; c < unknowns; ++c) g[b][c] -= f * g[a][c];
        x[b] -= f * x[a];
      }
    }
    for (int a = unknowns - 1; a >= 0; --a) {
      for (int c = a + 1; c < unknowns; ++c) x[a] -= g[a][c] * x[c];
      x[a] /= g[a][a];
    }
    double explained = 0;
    for (int a = 0; a < unknowns; ++a) {
      explained += x[a] * rhs[a];
      solution[a] = x[a];
    }
    return energy - explained;
  };
  const double from = std::max(guess.pos - 0.6, 1e-3);
  const double to = std::min(guess.pos + 0.6, n / 2 - 1e-3);
  Peak peak = guess;
  peak.pos = MinimiseBrent(residual, from, to, 1e-7);
  residual(peak.pos);
  peak.amp2 = solution[0] * solution[0] + solution[1] * solution[1];
  return peak;
}

}  // namespace measure::detail

namespace measure {

std::optional<SpectrumPeak> InterpolatedPeak(std::span<const float> dbfs, double binHz,
                                             Window window, int bin) {
  const int bins = static_cast<int>(dbfs.size());
  if (bin < 1 || bin > bins - 2) return std::nullopt;
  const auto at = [&](int k) { return dbfs[static_cast<std::size_t>(k)]; };
  if (!(at(bin) > at(bin - 1) && at(bin) >= at(bin + 1))) return std::nullopt;
  // The main lobe's bins as power, the estimate's own scale (the levels are 10 log10 of it).
  const detail::WindowShape& shape = detail::ShapeOf(window);
  constexpr int kMostHalf = 8;
  const int half = std::min(shape.HalfLobe(), kMostHalf);
  const int first = std::max(0, bin - half), last = std::min(bins - 1, bin + half);
  double power[2 * kMostHalf + 1];
  for (int k = first; k <= last; ++k) power[k - first] = std::pow(10.0, at(k) / 10.0);
  const detail::Peak peak = detail::PeakFromPower(shape, power, last - first + 1, bin - first);
  if (!(peak.amp2 > 0)) return std::nullopt;
  return SpectrumPeak{(peak.pos + first) * binHz, 10 * std::log10(peak.amp2)};
}

}  // namespace measure
