// The A and C weighting filters.
//
// The low sections (f1, and f2 and f3 for A) come from the plain bilinear transform: their poles
// lie at most at 738 Hz, where it is nearly exact, and it is exact towards DC, where the curves
// fall by 40 dB (C) and 80 dB (A) a decade. (Pre-warping each pole to its own frequency was
// tried: it shifts the low-frequency asymptote instead, by -0.24 dB for A at 8 kHz.)
//
// The f4 pair (12.2 kHz; the analog curve is 12.6 dB down at 22.05 kHz) cannot go through the
// bilinear transform, which squeezes the whole axis above into the last octave before Nyquist, and
// the cascade sags by 6 dB at 16 kHz at 48 kHz. It is fitted instead: a biquad with a double real
// pole at r and a numerator fitted to the magnitude squared that the C curve asks of it over the
// low section's actual digital response, |C(f)|^2 / |S1(f)|^2:
// - for a given r, the numerator's magnitude squared is c0 + 2 c1 cos w + 2 c2 cos 2w, linear in
//   (c0, c1, c2): a weighted least-squares fit of its relative error over a log grid from 10 Hz
//   to 0.49 rate (weight 1 up to min(20 kHz, 0.45 rate), 0.01 above), then a spectral
//   factorisation gives the minimum-phase b0, b1, b2;
// - r itself is chosen by a golden-section search for the smallest worst error in dB up to
//   min(20 kHz, 0.45 rate). At 48 kHz it ends near 0.38 (the matched-z pole e^(-2 pi f4 / rate)
//   would be 0.20); at 96 kHz and above the two agree; at 22.05 kHz and below it
//   goes to 0 (an FIR).
// A then takes C's output through its own third section. That section's bilinear warping is left
// uncorrected: it costs at most 0.01 dB at 44.1 kHz and above.
//
// What remains, the digital response minus the analytic curve, A and C alike (the tests check
// it against IEC 61672-1's class 1 limits and against 0.3 dB up to 16 kHz):
//   rate          10 Hz .. 16 kHz   at 20 kHz   20 kHz .. 0.49 rate
//   44.1 kHz      within 0.06 dB    +0.29 dB    at most +0.63 dB
//   48 kHz        within 0.03 dB    +0.05 dB    at most +0.82 dB
//   88.2 kHz +    within 0.01 dB    within 0.02 dB (ultrasound: at most +0.6 dB)
//   8 .. 32 kHz   within 0.29 dB up to 0.45 rate.
// The normalising gain then sets 1 kHz to exactly 0 dB.
#include "measure/Weighting.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>

namespace measure {

namespace {

using std::numbers::pi;
using Complex = std::complex<double>;

// IEC 61672-1 Annex E: the pole frequencies in hertz.
constexpr double kF1 = 20.598997;
constexpr double kF2 = 107.65265;
constexpr double kF3 = 737.86223;
constexpr double kF4 = 12194.217;

// The unnormalised curves' magnitude squared at f.
double CSquared(double f) {
  const double q = f * f;
  const double h = kF4 * kF4 * q / ((q + kF1 * kF1) * (q + kF4 * kF4));
  return h * h;
}

double ASquared(double f) {
  const double q = f * f;
  const double h = kF4 * kF4 * q / ((q + kF1 * kF1) * (q + kF4 * kF4));
  return h * h * q * q / ((q + kF2 * kF2) * (q + kF3 * kF3));
}

// The normalised curves' magnitude squared: 1 at 1 kHz.
double CurveSquared(FrequencyWeighting w, double f) {
  static const double c1000 = CSquared(1000);
  static const double a1000 = ASquared(1000);
  switch (w) {
    case FrequencyWeighting::kA:
      return ASquared(f) / a1000;
    case FrequencyWeighting::kC:
      return CSquared(f) / c1000;
    case FrequencyWeighting::kZ:
      break;
  }
  return 1;
}

double Omega(double hz, double rateHz) {
  return 2 * pi * hz / rateHz;
}

double Magnitude2(const std::vector<detail::Biquad>& sections, double omega) {
  double m = 1;
  for (const detail::Biquad& s : sections) m *= std::norm(s.At(omega));
  return m;
}

// s^2 / ((s + wa)(s + wb)) by the bilinear transform.
detail::Biquad HighPass(double faHz, double fbHz, double rateHz) {
  const double k = 2 * rateHz;
  const double wa = 2 * pi * faHz;
  const double wb = 2 * pi * fbHz;
  // (k (1 - z^-1))^2 / ((k + wa + (wa - k) z^-1) (k + wb + (wb - k) z^-1))
  const double a0 = (k + wa) * (k + wb);
  detail::Biquad s;
  s.b0 = k * k / a0;
  s.b1 = -2 * k * k / a0;
  s.b2 = k * k / a0;
  s.a1 = ((k + wa) * (wb - k) + (wa - k) * (k + wb)) / a0;
  s.a2 = (wa - k) * (wb - k) / a0;
  return s;
}

// b0 + b1 z^-1 + b2 z^-2 whose magnitude squared on the unit circle is
// c0 + 2 c1 cos w + 2 c2 cos 2w, with its zeros inside or on the circle. False when there is none
// with real coefficients (the cosine sum goes below 0).
bool FactorNumerator(double c0, double c1, double c2, detail::Biquad& s) {
  // With u = z + 1/z the Laurent polynomial c2 z^2 + c1 z + c0 + c1/z + c2/z^2 is
  // c2 (u^2 - 2) + c1 u + c0; each root u gives the zero pair z, 1/z, of which we keep the inner.
  Complex zeros[2];
  int count = 0;
  auto keepInner = [&](Complex u) {
    Complex root = std::sqrt(u * u - 4.0);
    if (std::real(std::conj(u) * root) < 0) root = -root;  // u + root: the larger in modulus
    zeros[count++] = 2.0 / (u + root);
  };
  const double scale = std::abs(c0) + std::abs(c1) + std::abs(c2);
  if (!(scale > 0)) return false;
  if (std::abs(c2) <= 1e-14 * scale) {
    if (std::abs(c1) <= 1e-14 * scale) {
      zeros[0] = zeros[1] = 0;
      count = 2;
    } else {
      keepInner(-c0 / c1);
      zeros[count++] = 0;
    }
  } else {
    const Complex root = std::sqrt(Complex(c1 * c1 - 4 * c2 * (c0 - 2 * c2)));
    const Complex q = -0.5 * (c1 >= 0 ? c1 + root : c1 - root);
    if (std::abs(q) == 0) return false;
    keepInner(q / c2);
    keepInner((c0 - 2 * c2) / q);
  }
  const Complex p1 = -(zeros[0] + zeros[1]);
  const Complex p2 = zeros[0] * zeros[1];
  if (std::abs(p1.imag()) > 1e-9 * (1 + std::abs(p1)) ||
      std::abs(p2.imag()) > 1e-9 * (1 + std::abs(p2))) {
    return false;
  }
  const double atDc = c0 + 2 * c1 + 2 * c2;
  const double unitAtDc = std::norm(1.0 + p1.real() + p2.real());
  if (!(atDc > 0) || !(unitAtDc > 0)) return false;
  const double g = std::sqrt(atDc / unitAtDc);
  s.b0 = g;
  s.b1 = g * p1.real();
  s.b2 = g * p2.real();
  return true;
}

// Solves the 3x3 system m x = v (symmetric, positive definite) by Gaussian elimination.
std::array<double, 3> Solve3(std::array<std::array<double, 3>, 3> m, std::array<double, 3> v) {
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const double f = m[j][i] / m[i][i];
      for (int k = i; k < 3; ++k) m[j][k] -= f * m[i][k];
      v[j] -= f * v[i];
    }
  }
  std::array<double, 3> x{};
  for (int i = 2; i >= 0; --i) {
    double s = v[i];
    for (int k = i + 1; k < 3; ++k) s -= m[i][k] * x[k];
    x[i] = s / m[i][i];
  }
  return x;
}

struct FitPoint {
  double omega;
  double target;  // |S3|^2 wanted here
  double weight;
  bool scored;  // counts in the worst error that picks the pole
};

// The high section with its double pole at r, its numerator fitted; false if none factors.
bool FitWithPole(double r, const std::vector<FitPoint>& grid, detail::Biquad& s) {
  s.a1 = -2 * r;
  s.a2 = r * r;
  std::array<std::array<double, 3>, 3> m{};
  std::array<double, 3> v{};
  for (const FitPoint& p : grid) {
    const Complex z1 = std::polar(1.0, -p.omega);
    const double poles = std::norm(1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    const double t = p.target * poles;  // what the numerator's magnitude squared should be
    const std::array<double, 3> phi = {1, 2 * std::cos(p.omega), 2 * std::cos(2 * p.omega)};
    const double w = p.weight / (t * t);  // relative error
    for (int i = 0; i < 3; ++i) {
      v[i] += w * phi[i] * t;
      for (int j = 0; j < 3; ++j) m[i][j] += w * phi[i] * phi[j];
    }
  }
  const std::array<double, 3> c = Solve3(m, v);
  return FactorNumerator(c[0], c[1], c[2], s);
}

double WorstErrorDb(const detail::Biquad& s, const std::vector<FitPoint>& grid) {
  double worst = 0;
  for (const FitPoint& p : grid) {
    if (!p.scored) continue;
    const double e = std::abs(10 * std::log10(std::norm(s.At(p.omega)) / p.target));
    if (!(e <= worst)) worst = e;  // NaN too
  }
  return worst;
}

detail::Biquad FitHighSection(const detail::Biquad& low, double rateHz) {
  const double fitTop = 0.49 * rateHz;
  const double scoreTop = std::min(20000.0, 0.45 * rateHz);
  std::vector<FitPoint> grid;
  for (int i = 0;; ++i) {
    const double f = 10 * std::pow(10.0, 0.02 * i);
    if (f > fitTop) break;
    const double omega = Omega(f, rateHz);
    grid.push_back(
        {omega, CSquared(f) / std::norm(low.At(omega)), f <= scoreTop ? 1.0 : 0.01, f <= scoreTop});
  }
  auto cost = [&](double r) {
    detail::Biquad s;
    if (!FitWithPole(r, grid, s)) return std::numeric_limits<double>::infinity();
    return WorstErrorDb(s, grid);
  };
  // Golden-section search over the pole's radius.
  constexpr double kGolden = 0.6180339887498949;
  double lo = 0, hi = 0.99;
  double x1 = hi - kGolden * (hi - lo), x2 = lo + kGolden * (hi - lo);
  double e1 = cost(x1), e2 = cost(x2);
  for (int i = 0; i < 60; ++i) {
    if (e1 <= e2) {
      hi = x2;
      x2 = x1;
      e2 = e1;
      x1 = hi - kGolden * (hi - lo);
      e1 = cost(x1);
    } else {
      lo = x1;
      x1 = x2;
      e1 = e2;
      x2 = lo + kGolden * (hi - lo);
      e2 = cost(x2);
    }
  }
  detail::Biquad s;
  double r = 0.5 * (lo + hi);
  if (!FitWithPole(r, grid, s)) {
    // Not seen at any rate from 8 kHz to 384 kHz; the matched-z pole as a fallback.
    r = std::exp(-2 * pi * kF4 / rateHz);
    [[maybe_unused]] const bool fitted = FitWithPole(r, grid, s);
    assert(fitted);
  }
  return s;
}

// Scales the last section's numerator so that the cascade reads `wantSquared` at 1 kHz.
void Normalise(std::vector<detail::Biquad>& sections, double rateHz, double wantSquared) {
  const double g = std::sqrt(wantSquared / Magnitude2(sections, Omega(1000, rateHz)));
  detail::Biquad& last = sections.back();
  last.b0 *= g;
  last.b1 *= g;
  last.b2 *= g;
}

}  // namespace

double WeightingDb(FrequencyWeighting w, double hz) {
  if (w == FrequencyWeighting::kZ) return 0;
  if (!(hz > 0)) return -std::numeric_limits<double>::infinity();
  return 10 * std::log10(CurveSquared(w, hz));
}

namespace detail {

std::complex<double> Biquad::At(double omega) const {
  const Complex z1 = std::polar(1.0, -omega);
  const Complex z2 = z1 * z1;
  return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

std::vector<Biquad> WeightingSections(FrequencyWeighting w, double rateHz) {
  if (w == FrequencyWeighting::kZ) return {};
  std::vector<Biquad> sections;
  sections.push_back(HighPass(kF1, kF1, rateHz));
  sections.push_back(FitHighSection(sections[0], rateHz));
  Normalise(sections, rateHz, 1);
  if (w == FrequencyWeighting::kA) {
    sections.push_back(HighPass(kF2, kF3, rateHz));
    Normalise(sections, rateHz, 1);
  }
  return sections;
}

}  // namespace detail

WeightingFilter::WeightingFilter(FrequencyWeighting w, double rateHz)
    : rateHz_(rateHz), sections_(detail::WeightingSections(w, rateHz)), state_(sections_.size()) {}

double WeightingFilter::Process(double x) {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const detail::Biquad& s = sections_[i];
    std::array<double, 2>& z = state_[i];
    const double y = s.b0 * x + z[0];
    z[0] = s.b1 * x - s.a1 * y + z[1];
    z[1] = s.b2 * x - s.a2 * y;
    x = y;
  }
  return x;
}

void WeightingFilter::Process(const float* in, float* out, std::size_t n, std::size_t stride) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i * stride] = static_cast<float>(Process(static_cast<double>(in[i * stride])));
  }
}

void WeightingFilter::Reset() {
  for (auto& z : state_) z = {0, 0};
}

double WeightingFilter::ResponseDb(double hz) const {
  return 10 * std::log10(Magnitude2(sections_, Omega(hz, rateHz_)));
}

}  // namespace measure
