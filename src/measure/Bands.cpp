// Fractional-octave bands: their frequencies and labels, the band-pass and half-band designs, and
// the multirate bank that runs them. Everything an analyser needs is allocated when it is made:
// Push allocates nothing.
#include "measure/Bands.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>

#include "measure/Internal.h"

namespace measure {

// The bank's parts: named, not anonymous, since BandAnalyser::State (which has linkage) holds
// them.
namespace bands_detail {

constexpr double kPi = std::numbers::pi;
// Second-order sections per band: the band-pass is of order 2 kOrder.
constexpr int kOrder = 4;
static_assert(kOrder % 2 == 0, "the design pairs the prototype's poles");
// Frames of the input rate taken through the whole bank at a time.
constexpr std::size_t kBandChunk = 512;
// The highest band is the highest whose upper edge lies below this fraction of the rate. Nearer
// Nyquist the warping widens a band so much that its lower side misses class 1 (with the upper
// edge at 0.499 of the rate, a third-octave reads 16.3 dB at G below its midband, where 16.6 is
// the least).
constexpr double kMaxEdge = 0.48;
// Every other band runs at the lowest rate of the series rate / 2^k at which its upper edge lies
// below this fraction of the rate: then the square of its output, whose mean the Leq takes, lies
// below Nyquist too. Nearer Nyquist the square's component at twice a tone's frequency folds to
// near 0 Hz, and the mean over an interval beats with it: at the minimal rates (edges up to 0.48)
// a steady tone at a band's edge read within 14 dB over 100 ms intervals, here within 1 dB (what
// 100 ms of an 11 Hz tone allows). It also keeps those bands far from the warping.
constexpr double kRunEdge = 0.25;
// Filter states smaller than this (-600 dB) are set to 0 after each chunk, so that the decay
// after the input stops does not reach denormal numbers, each a slow path.
constexpr double kBandFlushBelow = 1e-30;
// A band's power reads at least this (-300 dB).
constexpr double kBandFloorPower = 1e-30;

// ---------------------------------------------------------------------------------------------
// Bands and their labels

double MidExponent(int b, int x) {
  return b % 2 == 1 ? static_cast<double>(x) / b : (2.0 * x + 1) / (2.0 * b);
}

double MidHz(int b, int x) {
  return 1000 * std::pow(10.0, 0.3 * MidExponent(b, x));
}

double HalfBandwidthRatio(int b) {
  return std::pow(10.0, 0.3 / (2 * b));
}

std::string Printed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string WithKilo(double hz, int digits) {
  if (hz >= 1000) return Printed(hz / 1000, digits) + "k";
  return Printed(hz, digits);
}

// The standard's nominal midbands for thirds follow the R10 series (octaves take every third);
// finer bands have none, so their exact midband, rounded to 3 significant figures, stands.
std::string Nominal(int b, int x, double midHz) {
  static constexpr double kR10[] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};
  if (b == 1 || b == 3) {
    const int third = b == 1 ? 3 * x : x;
    const int decade = third >= 0 ? third / 10 : -((9 - third) / 10);
    const int step = third - 10 * decade;
    return WithKilo(1000 * kR10[step] * std::pow(10.0, decade), 6);
  }
  const double scale = std::pow(10.0, std::floor(std::log10(midHz)) - 2);
  return WithKilo(std::round(midHz / scale) * scale, 3);
}

Band MakeBand(int b, int x) {
  const double mid = MidHz(b, x);
  const double half = HalfBandwidthRatio(b);
  return {mid, mid / half, mid * half, Nominal(b, x, mid)};
}

// ---------------------------------------------------------------------------------------------
// Band-pass design

// A second-order section (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2): the bilinear transform of one
// pole pair of the analog band-pass, whose zeros go to z = 1 and z = -1.
struct Section {
  double a1 = 0;
  double a2 = 0;
};

struct BandPass {
  std::array<Section, kOrder> sections;
  double gain = 1;  // makes the cascade's magnitude 1 at the midband
};

// The analog section s / (s^2 + a s + c), at the pre-warped frequencies tan(pi f / rate), through
// s = (1 - z^-1) / (1 + z^-1).
Section Bilinear(double a, double c) {
  const double d0 = 1 + a + c;
  return {2 * (c - 1) / d0, (1 - a + c) / d0};
}

std::complex<double> Response(const BandPass& filter, double hz, double rateHz) {
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * hz / rateHz);  // z^-1
  std::complex<double> h = filter.gain;
  for (const Section& s : filter.sections) h *= (1.0 - z1 * z1) / (1.0 + z1 * (s.a1 + z1 * s.a2));
  return h;
}

// Butterworth of order kOrder, to band-pass by s -> (s^2 + w0^2) / (B s) with w0^2 = w1 w2 and
// B = w2 - w1 at the warped edges: each edge then lies at -3.01 dB in the digital filter.
BandPass DesignBandPass(const Band& band, double rateHz) {
  const double w1 = std::tan(kPi * band.lowHz / rateHz);
  const double w2 = std::tan(kPi * band.highHz / rateHz);
  const double w0Squared = w1 * w2;
  const double width = w2 - w1;
  BandPass filter;
  int n = 0;
  for (int k = 0; k < kOrder / 2; ++k) {
    // The prototype's pole in the upper half plane; its conjugate gives the conjugate sections.
    const double theta = kPi * (2 * k + 1) / (2 * kOrder);
    const std::complex<double> p(-std::sin(theta), std::cos(theta));
    // The band-pass poles of p: the roots of s^2 - p B s + w0^2.
    const std::complex<double> root = std::sqrt(p * p * width * width - 4 * w0Squared);
    for (const std::complex<double>& r : {(p * width + root) / 2.0, (p * width - root) / 2.0}) {
      filter.sections[n++] = Bilinear(-2 * r.real(), std::norm(r));
    }
  }
  filter.gain = 1 / std::abs(Response(filter, band.midHz, rateHz));
  return filter;
}

// ---------------------------------------------------------------------------------------------
// Half-band design: the elliptic half-band low-pass as two chains of first-order all-pass
// sections in z^-2, 0.5 (A0(z^2) + z^-1 A1(z^2)), after Valenzuela and Constantinides (1983). Its
// passband and stopband are power-complementary: a 113 dB stopband leaves the passband flat
// within 1e-11 dB, however many decimations follow one another. Its phase is not linear: no matter
// for a band's power.

// Of order 9, 2 coefficients in each path: 113 dB or more from a transition of 0.25 of the rate,
// the narrowest the bank needs (the next branch's bands end below 0.125 of this one's rate, so the
// passband reaches 0.125 and the stopband starts at 0.375, where the content would fold onto
// them).
constexpr int kHalfBandOrder = 9;
constexpr int kPath0 = ((kHalfBandOrder - 1) / 2 + 1) / 2;
constexpr int kPath1 = (kHalfBandOrder - 1) / 2 / 2;
struct HalfBand {
  std::array<double, kPath0> path0{};  // the coefficients a of (a + z^-2) / (1 + a z^-2)
  std::array<double, kPath1> path1{};
};

// `transition` is the width from the passband's edge to the stopband's, as a fraction of the
// rate: the passband ends at (1/4 - transition/2) of the rate.
HalfBand DesignHalfBand(double transition) {
  // The selectivity k and the nome q of the elliptic function behind the design.
  const double t = std::tan((1 - 2 * transition) * kPi / 4);
  const double k = t * t;
  const double kRoot = std::pow(1 - k * k, 0.25);
  const double e = 0.5 * (1 - kRoot) / (1 + kRoot);
  const double e4 = std::pow(e, 4);
  const double q = e * (1 + e4 * (2 + e4 * (15 + 150 * e4)));
  constexpr int n = kHalfBandOrder;
  HalfBand filter;
  for (int c = 1; c <= (n - 1) / 2; ++c) {
    // Two theta-function series in q: terms fall as q^(i^2), so a few suffice.
    double num = 0;
    for (int i = 0; i < 12; ++i) {
      const double term = std::pow(q, i * (i + 1)) * std::sin((2 * i + 1) * c * kPi / n);
      num += i % 2 == 0 ? term : -term;
    }
    num *= std::pow(q, 0.25);
    double den = 0.5;
    for (int i = 1; i < 12; ++i) {
      const double term = std::pow(q, i * i) * std::cos(2 * i * c * kPi / n);
      den += i % 2 == 0 ? term : -term;
    }
    const double w = num / den;
    const double w2 = w * w;
    const double x = std::sqrt((1 - w2 * k) * (1 - w2 / k)) / (1 + w2);
    const double a = (1 - x) / (1 + x);
    if (c % 2 == 1) {
      filter.path0[static_cast<std::size_t>(c / 2)] = a;
    } else {
      filter.path1[static_cast<std::size_t>(c / 2 - 1)] = a;
    }
  }
  return filter;
}

// ---------------------------------------------------------------------------------------------
// Running

// Two lanes of doubles, one SSE2 register (which every x86-64 has; NEON on 64-bit ARM): the
// filters run two at a time, side by side in one loop over the samples. Their recursions are
// independent, so the processor overlaps them, where one filter alone would wait for each
// sample's result before the next.
typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));

Lanes Both(double v) {
  return Lanes{v, v};
}

Lanes Flushed(Lanes v) {
  for (int j = 0; j < 2; ++j) {
    if (std::abs(v[j]) < kBandFlushBelow) v[j] = 0;
  }
  return v;
}

// The zeros of every section, (1 - z^-2) each, are applied once per branch and channel, as
// (1 - z^-2)^kOrder, before the bands' all-pole sections: the bands of a branch share them.
struct Zeros {
  double last[kOrder][2]{};  // each difference's last two inputs
};

void ApplyZeros(Zeros& z, const double* in, std::size_t frames, std::size_t channels,
                std::size_t channel, double* out) {
  double last[kOrder][2];
  std::copy(&z.last[0][0], &z.last[0][0] + 2 * kOrder, &last[0][0]);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = in[i * channels + channel];
#pragma GCC unroll 8
    for (int s = 0; s < kOrder; ++s) {
      const double d = v - last[s][1];
      last[s][1] = last[s][0];
      last[s][0] = v;
      v = d;
    }
    out[i * channels + channel] = v;
  }
  for (int s = 0; s < kOrder; ++s) {
    for (int j = 0; j < 2; ++j)
      z.last[s][j] = std::abs(last[s][j]) < kBandFlushBelow ? 0 : last[s][j];
  }
}

// Two band filters (a band of a channel each; the second may be a filler with no band), their
// poles run side by side. Two lanes at a time is what the registers hold: with more, the states
// go to memory and wait there on each other.
struct Pack {
  std::array<int, 2> channel{};
  std::array<int, 2> band{};  // -1: a lane that fills the pack, with no band
  Lanes gain2{};              // the bands' gains squared, applied to their sums of squares
  Lanes a1[kOrder]{};
  Lanes a2[kOrder]{};
  struct Memory {
    Lanes y1[kOrder]{};  // each section's last two outputs
    Lanes y2[kOrder]{};
  } memory;
  Lanes squares{};  // of the last section's output, this interval
};

// Runs a pack's poles over `frames` interleaved frames of `channels` that went through the
// zeros, adding up the squares.
void RunPack(Pack& p, const double* in, std::size_t frames, std::size_t channels) {
  Lanes a1[kOrder], a2[kOrder], y1[kOrder], y2[kOrder];
  for (int s = 0; s < kOrder; ++s) {
    a1[s] = p.a1[s];
    a2[s] = p.a2[s];
    y1[s] = p.memory.y1[s];
    y2[s] = p.memory.y2[s];
  }
  Lanes squares = p.squares;
  const std::size_t c0 = static_cast<std::size_t>(p.channel[0]);
  const std::size_t c1 = static_cast<std::size_t>(p.channel[1]);
  for (std::size_t i = 0; i < frames; ++i) {
    const double* frame = in + i * channels;
    Lanes w = {frame[c0], frame[c1]};
#pragma GCC unroll 8
    for (int s = 0; s < kOrder; ++s) {
      // The older output's term first: the newer one's product lies on the recursion's path.
      w = (w - a2[s] * y2[s]) - a1[s] * y1[s];
      y2[s] = y1[s];
      y1[s] = w;
    }
    squares += w * w;
  }
  for (int s = 0; s < kOrder; ++s) {
    p.memory.y1[s] = Flushed(y1[s]);
    p.memory.y2[s] = Flushed(y2[s]);
  }
  p.squares = squares;
}

// The half-band and the decimation by 2 into the next branch, two channels at a time (with one
// channel, or the last of an odd number, in both lanes).
struct Decimator {
  Lanes a0[kPath0]{};
  Lanes a1[kPath1]{};
  struct Memory {
    // Each path's last input, then each of its sections' last outputs.
    Lanes s0[kPath0 + 1]{};
    Lanes s1[kPath1 + 1]{};
    Lanes pending{};  // the first sample of a pair split across chunks
  };
  std::vector<Memory> pairs;  // per pair of channels
  bool hasPending = false;
};

// A chain of all-pass sections (a + z^-1) / (1 + a z^-1) at the output's rate.
template <int kSections>
Lanes AllPass(const Lanes* a, Lanes* state, Lanes v) {
#pragma GCC unroll 8
  for (int s = 0; s < kSections; ++s) {
    // a x + x[-1] - a y[-1], so that only one product and one sum lie on the recursion's path.
    const Lanes out = (a[s] * v + state[s]) - a[s] * state[s + 1];
    state[s] = v;
    v = out;
  }
  state[kSections] = v;
  return v;
}

// Decimates `frames` interleaved frames of `channels` into `out`; returns the frames written.
// Path 1 takes the first sample of each pair (its z^-1), path 0 the second.
std::size_t Decimate(Decimator& d, const double* in, std::size_t frames, std::size_t channels,
                     double* out) {
  if (frames == 0) return 0;
  const std::size_t first = d.hasPending ? 1 : 0;
  const std::size_t pairs = (frames - first) / 2;
  const bool left = (frames - first) % 2 == 1;
  for (std::size_t p = 0; p < d.pairs.size(); ++p) {
    Decimator::Memory& m = d.pairs[p];
    Lanes s0[kPath0 + 1], s1[kPath1 + 1];
    std::copy(m.s0, m.s0 + kPath0 + 1, s0);
    std::copy(m.s1, m.s1 + kPath1 + 1, s1);
    const std::size_t c0 = 2 * p;
    const std::size_t c1 = std::min(c0 + 1, channels - 1);
    const bool two = c1 != c0;
    auto put = [&](std::size_t frame, Lanes y) {
      out[frame * channels + c0] = y[0];
      if (two) out[frame * channels + c1] = y[1];
    };
    if (d.hasPending) {
      const Lanes second = {in[c0], in[c1]};
      put(0, 0.5 * (AllPass<kPath0>(d.a0, s0, second) + AllPass<kPath1>(d.a1, s1, m.pending)));
    }
    const double* pair = in + first * channels;
    for (std::size_t i = 0; i < pairs; ++i, pair += 2 * channels) {
      const Lanes early = {pair[c0], pair[c1]};
      const Lanes late = {pair[channels + c0], pair[channels + c1]};
      const Lanes y = AllPass<kPath0>(d.a0, s0, late) + AllPass<kPath1>(d.a1, s1, early);
      put(first + i, 0.5 * y);
    }
    if (left) m.pending = Lanes{in[(frames - 1) * channels + c0], in[(frames - 1) * channels + c1]};
    for (int s = 0; s <= kPath0; ++s) m.s0[s] = Flushed(s0[s]);
    for (int s = 0; s <= kPath1; ++s) m.s1[s] = Flushed(s1[s]);
  }
  d.hasPending = left;
  return first + pairs;
}

struct Branch {
  double rateHz = 0;
  std::vector<Pack> packs;
  std::vector<double> input;   // interleaved frames of this branch's rate, one chunk's worth
  std::size_t frames = 0;      // in input
  std::vector<Zeros> zeros;    // per channel
  std::vector<double> zeroed;  // input through the zeros
  std::uint64_t count = 0;     // samples per channel this interval
  Decimator down;              // into the next branch; unused in the last
};

[[maybe_unused]] bool IsValidB(int b) {
  return b == 1 || b == 3 || b == 6 || b == 12 || b == 24;
}

}  // namespace bands_detail

using namespace bands_detail;

std::vector<Band> OctaveBands(int b, double rateHz, double lowestHz) {
  assert(IsValidB(b) && rateHz > 0 && lowestHz > 0);
  const double half = HalfBandwidthRatio(b);
  auto high = [&](int x) { return MidHz(b, x) * half; };
  int x = static_cast<int>(std::floor(b * std::log10(lowestHz / 1000) / 0.3)) - 2;
  while (high(x) <= lowestHz) ++x;
  std::vector<Band> bands;
  for (; high(x) < kMaxEdge * rateHz; ++x) bands.push_back(MakeBand(b, x));
  return bands;
}

struct BandAnalyser::State {
  int b = 3;
  double rateHz = 48000;
  int channels = 1;
  std::vector<Band> bands;
  std::vector<Branch> branches;
  std::vector<unsigned char> heard;  // per channel: a sample other than 0 this interval
};

BandAnalyser::BandAnalyser(int b, double rateHz, int channels) : state_(std::make_unique<State>()) {
  assert((b == 1 || b == 3) && rateHz >= 8000 && rateHz <= 384000 && channels >= 1);
  State& st = *state_;
  st.b = b;
  st.rateHz = rateHz;
  st.channels = channels;
  st.bands = OctaveBands(b, rateHz, b == 1 ? 16 : 20);
  st.heard.assign(static_cast<std::size_t>(channels), 0);

  std::vector<int> branchOf(st.bands.size());
  int branches = 1;
  for (std::size_t i = 0; i < st.bands.size(); ++i) {
    branchOf[i] = std::max(
        0, static_cast<int>(std::floor(std::log2(kRunEdge * rateHz / st.bands[i].highHz))));
    branches = std::max(branches, branchOf[i] + 1);
  }
  st.branches.resize(static_cast<std::size_t>(branches));
  const std::size_t c0 = static_cast<std::size_t>(channels);
  for (int k = 0; k < branches; ++k) {
    Branch& branch = st.branches[static_cast<std::size_t>(k)];
    branch.rateHz = rateHz / std::pow(2.0, k);
    branch.input.assign(((kBandChunk >> k) + 2) * c0, 0.0);
    // Lanes: the branch's bands in order, each for every channel.
    std::vector<std::pair<int, int>> lanes;
    double topBelow = 0;  // the highest upper edge of the bands in the branches below
    for (std::size_t i = 0; i < st.bands.size(); ++i) {
      if (branchOf[i] == k) {
        for (int c = 0; c < channels; ++c) lanes.emplace_back(static_cast<int>(i), c);
      } else if (branchOf[i] > k) {
        topBelow = std::max(topBelow, st.bands[i].highHz);
      }
    }
    for (std::size_t l = 0; l < lanes.size(); l += 2) {
      Pack& pack = branch.packs.emplace_back();
      for (std::size_t j = 0; j < 2; ++j) {
        // A filler lane reads the first lane's channel through poles at 0.
        pack.band[j] = -1;
        pack.channel[j] = lanes[l].second;
        if (l + j >= lanes.size()) continue;
        const auto [band, channel] = lanes[l + j];
        const BandPass filter =
            DesignBandPass(st.bands[static_cast<std::size_t>(band)], branch.rateHz);
        pack.band[j] = band;
        pack.channel[j] = channel;
        pack.gain2[j] = filter.gain * filter.gain;
        for (int s = 0; s < kOrder; ++s) {
          pack.a1[s][j] = filter.sections[s].a1;
          pack.a2[s][j] = filter.sections[s].a2;
        }
      }
    }
    branch.zeros.resize(c0);
    branch.zeroed.assign(branch.input.size(), 0.0);
    if (k + 1 < branches) {
      // The passband reaches the highest upper edge below; the stopband starts at its fold.
      const HalfBand half = DesignHalfBand(0.5 - 2 * topBelow / branch.rateHz);
      for (int s = 0; s < kPath0; ++s) branch.down.a0[s] = Both(half.path0[s]);
      for (int s = 0; s < kPath1; ++s) branch.down.a1[s] = Both(half.path1[s]);
      branch.down.pairs.resize((c0 + 1) / 2);
    }
  }
}

BandAnalyser::~BandAnalyser() = default;

const std::vector<Band>& BandAnalyser::bands() const {
  return state_->bands;
}

int BandAnalyser::channels() const {
  return state_->channels;
}

double BandAnalyser::rateHz() const {
  return state_->rateHz;
}

void BandAnalyser::Push(const float* interleaved, std::size_t frames) {
  State& st = *state_;
  const std::size_t c0 = static_cast<std::size_t>(st.channels);
  for (std::size_t at = 0; at < frames; at += kBandChunk) {
    const std::size_t n = std::min(kBandChunk, frames - at);
    Branch& top = st.branches[0];
    const float* from = interleaved + at * c0;
    for (std::size_t c = 0; c < c0; ++c) {
      unsigned char heard = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const float v = from[i * c0 + c];
        const double x = std::isfinite(v) ? v : 0.0;
        top.input[i * c0 + c] = x;
        heard |= x != 0;
      }
      st.heard[c] |= heard;
    }
    top.frames = n;
    for (std::size_t k = 0; k < st.branches.size(); ++k) {
      Branch& branch = st.branches[k];
      for (std::size_t c = 0; c < c0; ++c) {
        ApplyZeros(branch.zeros[c], branch.input.data(), branch.frames, c0, c,
                   branch.zeroed.data());
      }
      for (Pack& pack : branch.packs) RunPack(pack, branch.zeroed.data(), branch.frames, c0);
      branch.count += branch.frames;
      if (k + 1 < st.branches.size()) {
        Branch& next = st.branches[k + 1];
        next.frames =
            Decimate(branch.down, branch.input.data(), branch.frames, c0, next.input.data());
      }
    }
  }
}

void BandAnalyser::Gap() {
  for (Branch& branch : state_->branches) {
    for (Pack& pack : branch.packs) pack.memory = {};
    for (Zeros& z : branch.zeros) z = {};
    for (Decimator::Memory& m : branch.down.pairs) m = {};
    branch.down.hasPending = false;
  }
}

std::vector<std::vector<std::optional<double>>> BandAnalyser::TakeInterval() {
  State& st = *state_;
  std::vector<std::vector<std::optional<double>>> levels(
      static_cast<std::size_t>(st.channels), std::vector<std::optional<double>>(st.bands.size()));
  for (Branch& branch : st.branches) {
    for (Pack& pack : branch.packs) {
      for (int j = 0; j < 2; ++j) {
        if (pack.band[j] < 0) continue;
        const std::size_t c = static_cast<std::size_t>(pack.channel[j]);
        if (st.heard[c]) {
          const double meanSquare =
              branch.count > 0 ? pack.squares[j] * pack.gain2[j] / static_cast<double>(branch.count)
                               : 0.0;
          levels[c][static_cast<std::size_t>(pack.band[j])] =
              10 * std::log10(std::max(2 * meanSquare, kBandFloorPower));
        }
      }
      pack.squares = Lanes{};
    }
    branch.count = 0;
  }
  std::fill(st.heard.begin(), st.heard.end(), 0);
  return levels;
}

void BandAnalyser::Reset() {
  Gap();
  TakeInterval();
}

// ---------------------------------------------------------------------------------------------
// Bands from spectra.

void SpectrumBandMeter::Configure(int b, double binHz, int bins, Window window,
                                  FrequencyWeighting weighting) {
  assert((b == 6 || b == 12 || b == 24) && binHz > 0 && bins >= 2);
  if (b == b_ && binHz == binHz_ && bins == bins_ && window == window_ && weighting == weighting_)
    return;
  b_ = b;
  binHz_ = binHz;
  bins_ = bins;
  window_ = window;
  weighting_ = weighting;
  bands_.clear();
  leftOut_.reset();
  spans_.clear();
  sums_.clear();
  added_.clear();
  const double rateHz = 2.0 * (bins - 1) * binHz;
  const double enbw = detail::ShapeOf(window).Enbw();
  for (const Band& band : OctaveBands(b, rateHz, 20)) {
    if (band.highHz - band.lowHz < kLeastBins * binHz) {
      leftOut_ = band;
      continue;
    }
    // Bin k spans (k - 1/2 .. k + 1/2) binHz.
    const double low = band.lowHz / binHz, high = band.highHz / binHz;
    const int first = static_cast<int>(std::floor(low + 0.5));
    const int last = std::min(bins - 1, static_cast<int>(std::floor(high + 0.5)));
    Span span;
    span.first = first;
    for (int k = first; k <= last; ++k) {
      const double share = std::min(high, k + 0.5) - std::max(low, k - 0.5);
      const double w = weighting == FrequencyWeighting::kZ
                           ? 1.0
                           : std::pow(10.0, WeightingDb(weighting, k * binHz) / 10);
      span.factors.push_back(std::max(0.0, share) * w / enbw);
    }
    bands_.push_back(band);
    spans_.push_back(std::move(span));
  }
}

void SpectrumBandMeter::Add(std::size_t channel, const Spectrum& spectrum) {
  if (static_cast<int>(spectrum.dbfs.size()) != bins_ || bands_.empty()) return;
  if (sums_.size() <= channel) {
    sums_.resize(channel + 1, std::vector<double>(bands_.size(), 0.0));
    added_.resize(channel + 1, 0);
  }
  power_.resize(spectrum.dbfs.size());
  const int from = spans_.front().first;
  const double toPower = std::log(10.0) / 10;  // 10^(dB / 10) = exp(dB ln 10 / 10)
  for (int k = from; k < bins_; ++k) power_[k] = std::exp(spectrum.dbfs[k] * toPower);
  std::vector<double>& sums = sums_[channel];
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const Span& span = spans_[i];
    double sum = 0;
    for (std::size_t j = 0; j < span.factors.size(); ++j)
      sum += span.factors[j] * power_[span.first + j];
    sums[i] += sum;
  }
  ++added_[channel];
}

std::vector<std::vector<std::optional<double>>> SpectrumBandMeter::TakeInterval() {
  // The engine's floor, -300 dBFS a bin, is no power.
  constexpr double kNoPower = 1e-29;
  std::vector<std::vector<std::optional<double>>> levels(sums_.size());
  for (std::size_t c = 0; c < sums_.size(); ++c) {
    if (added_[c] == 0) continue;
    levels[c].resize(bands_.size());
    for (std::size_t i = 0; i < bands_.size(); ++i) {
      const double power = sums_[c][i] / added_[c];
      if (power > kNoPower) levels[c][i] = 10 * std::log10(power);
      sums_[c][i] = 0;
    }
    added_[c] = 0;
  }
  return levels;
}

}  // namespace measure
