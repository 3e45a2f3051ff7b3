// The level meter: per channel, the C weighting's two sections, A's third on their output, the
// time weightings and the sums, sample by sample in double; logarithms only when readings are
// taken. Everything Push needs is allocated when the meter (or its microphone correction) is
// made: Push allocates nothing.
#include "measure/LevelMeter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "measure/Internal.h"
#include "measure/Weighting.h"

namespace measure {

namespace {

constexpr double kFastS = 0.125;
constexpr double kSlowS = 1.0;
// LAFmin counts from this many F time constants after the start, a Gap or a Reset.
constexpr double kSettleConstants = 5;
// 10 lg 2: a peak level on the scale of the levels (a sine's peak stands 3.01 dB above it).
const double kPeakToLevelDb = 10 * std::log10(2.0);
// States below this are taken as 0, so that no denormal costs a slow path in a long silence: a
// time weighting's mean square of -300 dB re full scale, a filter's state of -600 dB.
constexpr double kFloor = 1e-30;
// Samples are run in stretches of this many frames, the floor applied between them.
constexpr std::size_t kMeterChunk = 1024;
// The microphone correction's design grid: at most this many hertz between its points (32768
// points at 44.1 and 48 kHz). A grid twice as coarse halves the latency but, for the roll-off
// below, leaves -0.39 dB at 12.5 Hz and -0.02 dB at 20 Hz.
constexpr double kCorrectionGridHz = 2.5;
// How many times the design corrects its gains for the window's smoothing. One pass brings a
// steep roll-off (a microphone 12 dB an octave below 15 Hz, corrected by +7.8 dB at 10 Hz) from
// +0.27 dB to -0.03 dB at 10 Hz and from +0.02 dB to within 0.005 dB at 20 Hz, at 48 kHz; more
// passes begin to overshoot. (A Blackman window smooths more: +0.45 and -0.08 dB at 10 Hz.)
constexpr int kCorrectionPasses = 1;

// The kernel's window, Hann, at x = pi i / (K + 1), i = 0 .. K: 1 at the centre, 0 at K + 1.
double KernelWindow(double x) {
  return 0.5 + 0.5 * std::cos(x);
}

double Floored(double v) {
  return std::abs(v) < kFloor ? 0 : v;
}

}  // namespace

namespace detail {

// A channel's filter and time weighting states, and its sums.
struct MeterChannel {
  // The interval's sums and extremes, of mean squares (peaks of magnitudes).
  struct Interval {
    double sumA = 0, sumC = 0, sumZ = 0;
    std::uint64_t count = 0;
    double maxFa = 0, maxSa = 0;
    double minFa = std::numeric_limits<double>::infinity();
    double peakC = 0, peakZ = 0;
  };

  std::array<std::array<double, 2>, 3> filter{};  // S1, S3 (C), S2 (A): transposed direct form II
  double fa = 0, sa = 0, fc = 0, fz = 0;          // time-weighted mean squares: AF, AS, CF, ZF
  std::uint64_t settling = 0;                     // samples since the start, a Gap or a Reset
  Interval interval;
  double totalSumA = 0;
  std::uint64_t totalCount = 0;

  void Rest() {
    filter = {};
    fa = sa = fc = fz = 0;
  }
};

// The microphone correction: a zero-phase (linear-phase once delayed) FIR filter.
// - Design: the gains 10^(-response / 20) sampled on M points (M a power of two, at most
//   kCorrectionGridHz apart), their inverse transform windowed (Hann) to 2K + 1 = M - 1 taps; the
//   gains are corrected once for what the window smoothed away, and the kernel made again.
// - Run: overlap-save in blocks of B = N - 2K new samples with FFTs of N = 2M points. Only
//   real-to-complex transforms are used (the engine's plans, made under its lock): as the filter
//   is real and even, the inverse transform is a Hartley one, DHT(y) = H DHT(x), and a Hartley
//   transform is a real-to-complex one read as Re - Im.
// Output sample j (input j filtered, no delay: the samples before the first count as 0) goes out
// once input j + K has come and its block is full.
class Correction {
 public:
  Correction(const MicResponse& response, double rateHz, int channels);
  ~Correction();
  Correction(const Correction&) = delete;
  Correction& operator=(const Correction&) = delete;

  // The longest a sample waits for its output, in samples.
  std::size_t Latency() const { return b_ + k_ - 1; }

  // Takes `n` samples `stride` apart for channel c; hands every stretch of output to
  // out(const float*, count).
  template <class Out>
  void Feed(int c, const float* in, std::size_t n, std::size_t stride, Out&& out) {
    Channel& ch = channels_[static_cast<std::size_t>(c)];
    float* buffer = ch.in.data();
    while (n > 0) {
      const std::size_t take = std::min(n, n_ - ch.fill);
      for (std::size_t i = 0; i < take; ++i) buffer[ch.fill + i] = in[i * stride];
      in += take * stride;
      n -= take;
      ch.fill += take;
      ch.pending += take;
      if (ch.fill == n_) RunBlock(ch, out);
    }
  }

  // Lets the samples held for channel c through, followed by silence; then back to rest.
  template <class Out>
  void Flush(int c, Out&& out) {
    Channel& ch = channels_[static_cast<std::size_t>(c)];
    while (ch.pending > 0) {
      std::fill(ch.in.begin() + static_cast<std::ptrdiff_t>(ch.fill), ch.in.end(), 0.0f);
      ch.fill = n_;
      RunBlock(ch, out);
    }
    Rest(ch);
  }

 private:
  struct Channel {
    std::vector<float> in;    // the input: x[s - K .. s + N - K), s the block's first output
    std::size_t fill = 0;     // how much of `in` holds samples
    std::size_t pending = 0;  // samples taken whose output has not gone out
  };

  void Rest(Channel& ch) {
    std::fill(ch.in.begin(), ch.in.end(), 0.0f);
    ch.fill = k_;  // the K samples before the first are silence
    ch.pending = 0;
  }

  template <class Out>
  void RunBlock(Channel& ch, Out&& out) {
    std::memcpy(work_, ch.in.data(), n_ * sizeof(float));
    fftwf_execute_dft_r2c(plan_, work_, spectrum_);
    // V = H DHT(x), DHT(x)[k] = Re X[k] - Im X[k]; X[N - k] is the conjugate of X[k].
    const std::size_t half = n_ / 2;
    for (std::size_t k = 0; k <= half; ++k) {
      const float re = spectrum_[k][0], im = spectrum_[k][1];
      work_[k] = h_[k] * (re - im);
      if (k > 0 && k < half) work_[n_ - k] = h_[k] * (re + im);
    }
    fftwf_execute_dft_r2c(plan_, work_, spectrum_);
    // y = DHT(V) (H holds the 1/N): Re Z[n] - Im Z[n], with Z[n] = conj Z[N - n] above N/2.
    const std::size_t count = std::min(b_, ch.pending);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t n = k_ + i;
      scratch_[i] = n <= half ? spectrum_[n][0] - spectrum_[n][1]
                              : spectrum_[n_ - n][0] + spectrum_[n_ - n][1];
    }
    // The last 2K samples are the next block's history.
    std::memmove(ch.in.data(), ch.in.data() + (n_ - 2 * k_), 2 * k_ * sizeof(float));
    ch.fill = 2 * k_;
    ch.pending -= count;
    out(scratch_.data(), count);
  }

  std::size_t m_;  // the design grid's points
  std::size_t n_;  // the FFT size, 2M
  std::size_t k_;  // the kernel's half length, M/2 - 1
  std::size_t b_;  // new samples per block, N - 2K
  fftwf_plan plan_;
  float* work_ = nullptr;
  fftwf_complex* spectrum_ = nullptr;
  std::vector<float> h_;  // the kernel's transform, real, N/2 + 1 bins, times 1/N
  std::vector<float> scratch_;
  std::vector<Channel> channels_;
};

Correction::Correction(const MicResponse& response, double rateHz, int channels) {
  m_ = 1;
  while (rateHz / static_cast<double>(m_) > kCorrectionGridHz) m_ *= 2;
  n_ = 2 * m_;
  k_ = m_ / 2 - 1;
  b_ = n_ - 2 * k_;
  plan_ = PlanR2c(static_cast<int>(n_));
  const fftwf_plan designPlan = PlanR2c(static_cast<int>(m_));
  work_ = AllocFloats(n_);
  spectrum_ = AllocComplex(n_ / 2 + 1);

  // The gain wanted on the design grid, 0 .. M/2.
  const std::size_t bins = m_ / 2 + 1;
  std::vector<double> target(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double hz = rateHz * static_cast<double>(k) / static_cast<double>(m_);
    target[k] = std::pow(10.0, -response.DbAt(hz) / 20);
  }
  // The kernel from gains on the grid (even about 0, so that their inverse transform is real and
  // even), windowed.
  std::vector<double> kernel(k_ + 1);
  auto design = [&](const std::vector<double>& gains) {
    for (std::size_t k = 0; k < bins; ++k) {
      work_[k] = static_cast<float>(gains[k]);
      if (k > 0 && k < m_ / 2) work_[m_ - k] = work_[k];
    }
    fftwf_execute_dft_r2c(designPlan, work_, spectrum_);
    for (std::size_t i = 0; i <= k_; ++i) {
      const double x = std::numbers::pi * static_cast<double>(i) / static_cast<double>(k_ + 1);
      kernel[i] = spectrum_[i][0] / static_cast<double>(m_) * KernelWindow(x);
    }
  };
  // The window smooths the gains over a few grid points, which tells where they bend sharply:
  // towards DC below a microphone's low roll-off. The gains asked for are corrected by what the
  // previous kernel missed on the grid, kCorrectionPasses times.
  std::vector<double> gains = target;
  for (int pass = 0;; ++pass) {
    design(gains);
    if (pass == kCorrectionPasses) break;
    std::fill(work_, work_ + m_, 0.0f);
    work_[0] = static_cast<float>(kernel[0]);
    for (std::size_t i = 1; i <= k_; ++i) {
      work_[i] = work_[m_ - i] = static_cast<float>(kernel[i]);
    }
    fftwf_execute_dft_r2c(designPlan, work_, spectrum_);
    for (std::size_t k = 0; k < bins; ++k) gains[k] += target[k] - spectrum_[k][0];
  }
  // The kernel wrapped around index 0 of an N-point block, and its transform.
  std::fill(work_, work_ + n_, 0.0f);
  work_[0] = static_cast<float>(kernel[0]);
  for (std::size_t i = 1; i <= k_; ++i) {
    work_[i] = work_[n_ - i] = static_cast<float>(kernel[i]);
  }
  fftwf_execute_dft_r2c(plan_, work_, spectrum_);
  h_.resize(n_ / 2 + 1);
  for (std::size_t k = 0; k <= n_ / 2; ++k) {
    h_[k] = spectrum_[k][0] / static_cast<float>(n_);
  }
  scratch_.resize(b_);
  channels_.resize(static_cast<std::size_t>(channels));
  for (Channel& ch : channels_) {
    ch.in.resize(n_);
    Rest(ch);
  }
}

Correction::~Correction() {
  FreeBuffer(work_);
  FreeBuffer(spectrum_);
}

}  // namespace detail

using detail::Biquad;
using detail::MeterChannel;

struct LevelMeter::State {
  State(double rateHz, int channels, double offsetDb);

  // Runs `n` samples of one channel through its filters, time weightings and sums, in
  // stretches of at most kMeterChunk (RunStretch: one stretch).
  void Run(MeterChannel& ch, const float* x, std::size_t n);
  void RunStretch(MeterChannel& ch, const float* x, std::size_t n);
  void FlushCorrection();
  std::optional<double> Level(double meanSquare) const;
  std::optional<double> PeakLevel(double peak) const;
  MeterReadings Readings(const MeterChannel& ch) const;

  double rateHz;
  int channels;
  double offsetDb;
  Biquad s1, s3, s2;  // C = S3 S1, A = S2 C
  double fastCoeff, slowCoeff;
  std::uint64_t settleSamples;
  std::vector<MeterChannel> meters;
  std::vector<float> scratch;
  std::unique_ptr<detail::Correction> correction;
};

LevelMeter::State::State(double rate, int count, double offset)
    : rateHz(rate),
      channels(count),
      offsetDb(offset),
      fastCoeff(1 - std::exp(-1 / (kFastS * rate))),
      slowCoeff(1 - std::exp(-1 / (kSlowS * rate))),
      settleSamples(static_cast<std::uint64_t>(std::ceil(kSettleConstants * kFastS * rate))),
      meters(static_cast<std::size_t>(count)),
      scratch(kMeterChunk) {
  const std::vector<Biquad> a = detail::WeightingSections(FrequencyWeighting::kA, rate);
  assert(a.size() == 3);
  s1 = a[0];
  s3 = a[1];
  s2 = a[2];
}

void LevelMeter::State::Run(MeterChannel& ch, const float* x, std::size_t n) {
  for (std::size_t at = 0; at < n; at += kMeterChunk)
    RunStretch(ch, x + at, std::min(kMeterChunk, n - at));
}

void LevelMeter::State::RunStretch(MeterChannel& ch, const float* x, std::size_t n) {
  // The states in locals, so that they stay in registers.
  const Biquad f1 = s1, f3 = s3, f2 = s2;
  double z10 = ch.filter[0][0], z11 = ch.filter[0][1];
  double z30 = ch.filter[1][0], z31 = ch.filter[1][1];
  double z20 = ch.filter[2][0], z21 = ch.filter[2][1];
  double fa = ch.fa, sa = ch.sa, fc = ch.fc, fz = ch.fz;
  const double kf = fastCoeff, ks = slowCoeff;
  MeterChannel::Interval& iv = ch.interval;
  double sumA = 0, sumC = 0, sumZ = 0;
  double maxFa = iv.maxFa, maxSa = iv.maxSa, minFa = iv.minFa;
  double peakC = iv.peakC, peakZ = iv.peakZ;
  // LAFmin counts from sample `minFrom` on.
  const std::size_t minFrom =
      ch.settling >= settleSamples
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(n, settleSamples - ch.settling));
  for (std::size_t i = 0; i < n; ++i) {
    const double z = x[i];
    const double y = f1.b0 * z + z10;
    z10 = f1.b1 * z - f1.a1 * y + z11;
    z11 = f1.b2 * z - f1.a2 * y;
    const double c = f3.b0 * y + z30;
    z30 = f3.b1 * y - f3.a1 * c + z31;
    z31 = f3.b2 * y - f3.a2 * c;
    const double a = f2.b0 * c + z20;
    z20 = f2.b1 * c - f2.a1 * a + z21;
    z21 = f2.b2 * c - f2.a2 * a;
    const double a2 = a * a, c2 = c * c, zz = z * z;
    sumA += a2;
    sumC += c2;
    sumZ += zz;
    fa += kf * (a2 - fa);
    sa += ks * (a2 - sa);
    fc += kf * (c2 - fc);
    fz += kf * (zz - fz);
    maxFa = std::max(maxFa, fa);
    maxSa = std::max(maxSa, sa);
    if (i >= minFrom) minFa = std::min(minFa, fa);
    peakC = std::max(peakC, std::abs(c));
    peakZ = std::max(peakZ, std::abs(z));
  }
  ch.filter = {
      {{Floored(z10), Floored(z11)}, {Floored(z30), Floored(z31)}, {Floored(z20), Floored(z21)}}};
  ch.fa = Floored(fa);
  ch.sa = Floored(sa);
  ch.fc = Floored(fc);
  ch.fz = Floored(fz);
  iv.sumA += sumA;
  iv.sumC += sumC;
  iv.sumZ += sumZ;
  iv.count += n;
  iv.maxFa = maxFa;
  iv.maxSa = maxSa;
  iv.minFa = minFa;
  iv.peakC = peakC;
  iv.peakZ = peakZ;
  ch.totalSumA += sumA;
  ch.totalCount += n;
  ch.settling += n;
}

void LevelMeter::State::FlushCorrection() {
  if (!correction) return;
  for (int c = 0; c < channels; ++c) {
    MeterChannel& ch = meters[static_cast<std::size_t>(c)];
    correction->Flush(c, [&](const float* y, std::size_t n) { Run(ch, y, n); });
  }
}

std::optional<double> LevelMeter::State::Level(double meanSquare) const {
  if (!(meanSquare > 0)) return std::nullopt;
  return 10 * std::log10(2 * meanSquare) + offsetDb;
}

std::optional<double> LevelMeter::State::PeakLevel(double peak) const {
  if (!(peak > 0)) return std::nullopt;
  return 20 * std::log10(peak) + offsetDb + kPeakToLevelDb;
}

MeterReadings LevelMeter::State::Readings(const MeterChannel& ch) const {
  MeterReadings r;
  r.laf = Level(ch.fa);
  r.las = Level(ch.sa);
  r.lcf = Level(ch.fc);
  r.lzf = Level(ch.fz);
  const MeterChannel::Interval& iv = ch.interval;
  if (iv.count > 0) {
    const double n = static_cast<double>(iv.count);
    r.laeq = Level(iv.sumA / n);
    r.lceq = Level(iv.sumC / n);
    r.lzeq = Level(iv.sumZ / n);
    r.lafmax = Level(iv.maxFa);
    r.lasmax = Level(iv.maxSa);
    if (std::isfinite(iv.minFa)) r.lafmin = Level(iv.minFa);
    r.lcpeak = PeakLevel(iv.peakC);
    r.lzpeak = PeakLevel(iv.peakZ);
  }
  if (ch.totalCount > 0) r.laeqTotal = Level(ch.totalSumA / static_cast<double>(ch.totalCount));
  r.leqSeconds = static_cast<double>(ch.totalCount) / rateHz;
  return r;
}

LevelMeter::LevelMeter(double rateHz, int channels, double offsetDb)
    : state_(std::make_unique<State>(rateHz, channels, offsetDb)) {
  assert(rateHz >= 8000 && rateHz <= 384000);
  assert(channels >= 1);
}

LevelMeter::~LevelMeter() = default;
LevelMeter::LevelMeter(LevelMeter&&) noexcept = default;
LevelMeter& LevelMeter::operator=(LevelMeter&&) noexcept = default;

void LevelMeter::SetMicResponse(const MicResponse* response) {
  Gap();
  state_->correction.reset();
  if (response) {
    state_->correction =
        std::make_unique<detail::Correction>(*response, state_->rateHz, state_->channels);
  }
}

void LevelMeter::Push(const float* interleaved, std::size_t frames) {
  State& s = *state_;
  const std::size_t stride = static_cast<std::size_t>(s.channels);
  if (s.correction) {
    for (int c = 0; c < s.channels; ++c) {
      MeterChannel& ch = s.meters[static_cast<std::size_t>(c)];
      s.correction->Feed(c, interleaved + c, frames, stride,
                         [&](const float* y, std::size_t n) { s.Run(ch, y, n); });
    }
    return;
  }
  for (std::size_t at = 0; at < frames; at += kMeterChunk) {
    const std::size_t n = std::min(kMeterChunk, frames - at);
    for (std::size_t c = 0; c < stride; ++c) {
      const float* from = interleaved + at * stride + c;
      float* to = s.scratch.data();
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i * stride];
      s.RunStretch(s.meters[c], to, n);
    }
  }
}

void LevelMeter::Gap() {
  state_->FlushCorrection();
  for (MeterChannel& ch : state_->meters) {
    ch.Rest();
    ch.settling = 0;
  }
}

std::vector<MeterReadings> LevelMeter::TakeInterval() {
  std::vector<MeterReadings> readings = Latest();
  for (MeterChannel& ch : state_->meters) ch.interval = {};
  return readings;
}

std::vector<MeterReadings> LevelMeter::Latest() const {
  std::vector<MeterReadings> readings;
  readings.reserve(state_->meters.size());
  for (const MeterChannel& ch : state_->meters) readings.push_back(state_->Readings(ch));
  return readings;
}

void LevelMeter::Reset() {
  for (MeterChannel& ch : state_->meters) {
    ch.interval = {};
    ch.totalSumA = 0;
    ch.totalCount = 0;
    ch.settling = 0;
  }
}

double LevelMeter::rateHz() const {
  return state_->rateHz;
}

int LevelMeter::channels() const {
  return state_->channels;
}

double LevelMeter::latencySeconds() const {
  if (!state_->correction) return 0;
  return static_cast<double>(state_->correction->Latency()) / state_->rateHz;
}

}  // namespace measure
