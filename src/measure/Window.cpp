// The analysis windows, their names, and their transforms for the estimates between bins.
#include <cmath>
#include <numbers>

#include "measure/Internal.h"

namespace measure {

std::optional<Window> WindowFromName(std::string_view name) {
  if (name == "hann") return Window::kHann;
  if (name == "flattop") return Window::kFlatTop;
  if (name == "blackman-harris") return Window::kBlackmanHarris;
  return std::nullopt;
}

std::string_view WindowName(Window window) {
  switch (window) {
    case Window::kHann:
      return "hann";
    case Window::kFlatTop:
      return "flattop";
    case Window::kBlackmanHarris:
      return "blackman-harris";
  }
  return "hann";
}

namespace detail {

namespace {

constexpr double kPi = std::numbers::pi;

// Hann; the flat-top HFT90D of Heinzel, Ruediger and Schilling (2002), whose peak bin reads a
// tone's level within 0.004 dB wherever it lies between bins and whose ends go to zero, so that
// its side lobes (-90 dB) fall as 1/d^3 (the common 5-term flat-top's ends stop at -0.0004 and
// its leak, falling as 1/d only, sums to -91 dB over the band: the floor of THD+N); the 4-term
// Blackman-Harris of -92 dB side lobes.
const WindowShape kHannShape{{0.5, 0.5, 0, 0, 0}, 2};
const WindowShape kFlatTopShape{{1.0, 1.942604, 1.340318, 0.440811, 0.043097}, 5};
const WindowShape kBlackmanHarrisShape{{0.35875, 0.48829, 0.14128, 0.01168, 0}, 4};

// sin(pi x) / (pi x), given s = sin(pi x) computed once for a family x + integer.
double SincFrom(double s, double x) {
  if (std::fabs(x) < 1e-12) return 1.0;
  return s / (kPi * x);
}

}  // namespace

double WindowShape::Enbw() const {
  double squares = a[0] * a[0];
  for (int m = 1; m < terms; ++m) squares += a[m] * a[m] / 2;
  return squares / (a[0] * a[0]);
}

double WindowShape::FarLeak() const {
  double edge = 0;
  for (int m = 0; m < terms; ++m) edge += (m % 2 == 0) ? a[m] : -a[m];
  const double c = edge / (kPi * a[0]);
  return c * c;
}

// The transform of a cosine sum is the sum of shifted Dirichlet kernels; for large N each is a
// sinc, and with the linear phase taken out every term adds with a positive sign:
//   W(d) = a0 sinc(d) + sum over m of a[m]/2 (sinc(d - m) + sinc(d + m)).
double WindowShape::Kernel(double d) const {
  const double s = std::sin(kPi * d);  // sin(pi (d +- m)) = (-1)^m s
  double sum = a[0] * SincFrom(s, d);
  for (int m = 1; m < terms; ++m) {
    const double sm = (m % 2 == 0) ? s : -s;
    sum += a[m] / 2 * (SincFrom(sm, d - m) + SincFrom(sm, d + m));
  }
  return sum / a[0];
}

const WindowShape& ShapeOf(Window window) {
  switch (window) {
    case Window::kHann:
      return kHannShape;
    case Window::kFlatTop:
      return kFlatTopShape;
    case Window::kBlackmanHarris:
      return kBlackmanHarrisShape;
  }
  return kHannShape;
}

void FillWindow(Window window, int n, float* w) {
  const WindowShape& shape = ShapeOf(window);
  for (int i = 0; i < n; ++i) {
    double v = shape.a[0];
    for (int m = 1; m < shape.terms; ++m) {
      const double c = std::cos(2 * kPi * m * i / n);
      v += ((m % 2 == 0) ? shape.a[m] : -shape.a[m]) * c;
    }
    w[i] = static_cast<float>(v);
  }
}

}  // namespace detail
}  // namespace measure
