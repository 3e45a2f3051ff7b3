// The engine: samples in, one FFT frame per channel at least every 50 ms of audio, levels over
// every sample, readings on demand. Everything it needs is allocated when it is made: Push
// allocates nothing.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <limits>

#include "measure/Internal.h"

namespace measure {

namespace {

constexpr double kMinRateHz = 8000;
constexpr double kMaxRateHz = 384000;
constexpr double kMinA4Hz = 220;
constexpr double kMaxA4Hz = 880;
constexpr double kFrameEveryS = 0.05;
// Samples smaller than this (about -380 dBFS) are taken as 0, so that no denormal reaches the
// window, the FFT or the sums, where each would cost a slow path.
constexpr float kFlushBelow = 1e-19f;
// An empty bin reads this, not minus infinity.
constexpr double kFloorPower = 1e-30;
constexpr float kFloorDb = -300;
// The frames' own estimates of the fundamental kept per interval (near 0 Hz and Nyquist the
// interval's frequency is their mean): 51 s at 20 frames a second.
constexpr std::size_t kMaxRecords = 1024;

// A bin's power in dB for the spectra handed out: in float, which is plenty for them and several
// times as fast as in double.
float Decibels(double power) {
  if (!(power > kFloorPower)) return kFloorDb;
  return 10 * std::log10(static_cast<float>(power));
}

bool IsPowerOfTwo(int n) {
  return n > 0 && (n & (n - 1)) == 0;
}

// Levels over `count` samples: RMS per AES17 (a sine of peak 1 reads 0 dBFS, so the mean square
// is doubled), sample peak, DC. Digital silence has no RMS and no peak in dB.
void LevelReadings(double sum, double squares, float peak, std::uint64_t count,
                   ChannelReadings& out) {
  if (count == 0) return;
  const double n = static_cast<double>(count);
  out.dcPercent = 100 * sum / n;
  if (squares > 0) out.rmsDbfs = 10 * std::log10(2 * squares / n);
  if (peak > 0) out.peakDbfs = 20 * std::log10(static_cast<double>(peak));
}

}  // namespace

namespace detail {

// A stretch's running sums, kept per channel by the engine's state (a type with linkage, as the
// state that holds it has).
struct Levels {
  // The samples' sum; a frame's is weighted by its window and scaled to the frame's length, so
  // that sum / count is the mean either way.
  double sum = 0;
  double squares = 0;
  float peak = 0;
  std::uint64_t count = 0;
};

}  // namespace detail

using detail::Levels;

namespace detail {

// The one line saying why the engine cannot run `settings`; empty when it can.
std::string SettingsProblem(const Settings& settings) {
  if (!std::isfinite(settings.rateHz) || settings.rateHz < kMinRateHz ||
      settings.rateHz > kMaxRateHz) {
    return "the sample rate must be 8000 to 384000 Hz";
  }
  if (settings.channels != 1 && settings.channels != 2) return "the channels must be 1 or 2";
  if (!IsPowerOfTwo(settings.fftSize) || settings.fftSize < 1024 || settings.fftSize > 32768) {
    return "the FFT size must be a power of two from 1024 to 32768";
  }
  if (settings.window != Window::kHann && settings.window != Window::kFlatTop &&
      settings.window != Window::kBlackmanHarris) {
    return "the window must be hann, flattop or blackman-harris";
  }
  if (!std::isfinite(settings.a4Hz) || settings.a4Hz < kMinA4Hz || settings.a4Hz > kMaxA4Hz) {
    return "A4 must be 220 to 880 Hz";
  }
  if (!std::isfinite(settings.clipLevel) || !(settings.clipLevel > 0) || settings.clipLevel > 1) {
    return "the clip level must be above 0 and at most 1";
  }
  return {};
}

}  // namespace detail

bool Check(const Settings& settings, std::string& error) {
  error = detail::SettingsProblem(settings);
  return error.empty();
}

struct Engine::State {
  explicit State(const Settings& s);
  ~State();

  void ProcessFrame();
  void TransformInto(int spectrum);
  detail::SpectralInput Input(const double* power) const;
  std::optional<detail::Peak> IntervalPeak(int channel, const double* power) const;

  Settings settings;
  const detail::WindowShape* shape;
  int n, bins, hop, spectra;
  double binHz;
  double windowSum;
  double powerScale;  // |X|^2 to a bin's power (a full-scale sine on a bin reads 1)
  int peakFrom;       // the lowest bin the fundamental's search looks at (20 Hz)

  fftwf_plan plan;
  float* window = nullptr;
  float* in = nullptr;
  fftwf_complex* out = nullptr;

  // Per channel: the last n samples (a ring), the levels.
  std::vector<std::vector<float>> rings;
  int write = 0;       // the ring's next slot (and, once full, its oldest sample)
  int filled = 0;      // samples in the ring since the start or the last gap
  int sinceFrame = 0;  // samples since the last frame
  std::uint64_t total = 0;
  std::uint64_t frameEnd = 0;  // `total` when the latest frame completed
  std::vector<Levels> interval;
  std::vector<Levels> frameLevels;
  std::vector<std::uint64_t> clipped;

  // Per spectrum (the channels, then L+R and L-R): the latest frame's power, the interval's sum.
  std::vector<std::vector<double>> power;
  std::vector<std::vector<double>> powerSum;
  int intervalFrames = 0;
  // Per channel: the latest frame's fundamental, and the interval's.
  std::vector<std::optional<detail::Peak>> framePeak;
  std::vector<std::vector<detail::Peak>> records;
  std::vector<std::complex<double>> scaled;  // the bins the fit near 0 Hz or Nyquist reads
  std::vector<double> average;
  mutable detail::Scratch scratch;

  // What Latest() and LatestSpectra() hand out, made when first asked for after a frame.
  mutable std::optional<Readings> latest;
  mutable bool latestStale = false;
  mutable std::vector<Spectrum> latestSpectra;
  mutable bool spectraStale = false;
};

Engine::State::State(const Settings& s)
    : settings(s),
      shape(&detail::ShapeOf(s.window)),
      n(s.fftSize),
      bins(s.fftSize / 2 + 1),
      hop(std::clamp(static_cast<int>(std::floor(s.rateHz * kFrameEveryS)), 1, s.fftSize)),
      spectra(s.channels + (s.mixes && s.channels == 2 ? 2 : 0)),
      binHz(s.rateHz / s.fftSize),
      plan(detail::PlanR2c(s.fftSize)),
      rings(s.channels, std::vector<float>(s.fftSize)),
      interval(s.channels),
      frameLevels(s.channels),
      clipped(s.channels),
      power(spectra, std::vector<double>(bins)),
      powerSum(spectra, std::vector<double>(bins)),
      framePeak(s.channels),
      records(s.channels),
      scaled(bins),
      average(bins),
      scratch(s.fftSize),
      latestSpectra(spectra) {
  window = detail::AllocFloats(n);
  in = detail::AllocFloats(n);
  out = detail::AllocComplex(bins);
  detail::FillWindow(s.window, n, window);
  windowSum = 0;
  for (int i = 0; i < n; ++i) windowSum += window[i];
  powerScale = 4 / (windowSum * windowSum);
  peakFrom = std::max(1, static_cast<int>(std::floor(20 / binHz)));
  for (auto& r : records) r.reserve(kMaxRecords);
  for (auto& spectrum : latestSpectra) {
    spectrum.binHz = binHz;
    spectrum.dbfs.assign(bins, kFloorDb);
  }
}

Engine::State::~State() {
  detail::FreeBuffer(window);
  detail::FreeBuffer(in);
  detail::FreeBuffer(out);
}

detail::SpectralInput Engine::State::Input(const double* p) const {
  detail::SpectralInput input;
  input.power = p;
  input.n = n;
  input.binHz = binHz;
  input.shape = shape;
  input.a4Hz = settings.a4Hz;
  return input;
}

// Windows spectrum `index`'s latest n samples into `in`, transforms them and keeps their power.
void Engine::State::TransformInto(int index) {
  // The oldest samples, ring[write .. n), come first, then ring[0 .. write).
  const int first = n - write;
  if (index < settings.channels) {
    const float* ring = rings[index].data();
    for (int i = 0; i < first; ++i) in[i] = ring[write + i] * window[i];
    for (int i = first; i < n; ++i) in[i] = ring[i - first] * window[i];
    // The frame's levels, in any order: four sums each, so that they do not wait on each other.
    // Its DC is the mean weighted by the window, as bin 0 sees it: a tone with no whole number
    // of periods in the frame adds nothing to it, where it would add up to 1/(pi * periods) of
    // its amplitude to the plain mean (0.2 % for a full-scale 1 kHz tone in 8192 points).
    double sum[4] = {}, squares[4] = {};
    float peak = 0;
    for (int i = 0; i < n; i += 4) {
      for (int j = 0; j < 4; ++j) {
        const float x = ring[i + j];
        sum[j] += in[i + j];
        squares[j] += static_cast<double>(x) * x;
        peak = std::max(peak, std::fabs(x));
      }
    }
    Levels& levels = frameLevels[index];
    levels.count = static_cast<std::uint64_t>(n);
    levels.sum = ((sum[0] + sum[1]) + (sum[2] + sum[3])) * n / windowSum;
    levels.squares = (squares[0] + squares[1]) + (squares[2] + squares[3]);
    levels.peak = peak;
  } else {
    const float sign = index == settings.channels ? 1.0f : -1.0f;
    const float* left = rings[0].data();
    const float* right = rings[1].data();
    for (int i = 0; i < first; ++i) {
      in[i] = 0.5f * (left[write + i] + sign * right[write + i]) * window[i];
    }
    for (int i = first; i < n; ++i) {
      in[i] = 0.5f * (left[i - first] + sign * right[i - first]) * window[i];
    }
  }
  fftwf_execute_dft_r2c(plan, in, out);
  double* p = power[index].data();
  double* sum = powerSum[index].data();
  for (int k = 0; k < bins; ++k) {
    const double re = out[k][0], im = out[k][1];
    p[k] = (re * re + im * im) * powerScale;
  }
  // DC and Nyquist have no mirror half: a DC offset d reads d^2 (its own level, not a sine's).
  p[0] /= 4;
  p[bins - 1] /= 4;
  for (int k = 0; k < bins; ++k) sum[k] += p[k];
}

void Engine::State::ProcessFrame() {
  for (int index = 0; index < spectra; ++index) {
    TransformInto(index);
    if (index >= settings.channels) continue;
    const double* p = power[index].data();
    std::optional<detail::Peak> peak;
    if (auto bin = detail::StrongestPeakBin(p, bins, peakFrom, bins - 2)) {
      peak = detail::PeakFromPower(*shape, p, bins, *bin);
      if (detail::NearImage(*shape, peak->pos, n)) {
        // Near 0 Hz or Nyquist the mirror image overlaps the tone: fit the exact transform.
        const double toScaled = std::sqrt(powerScale);
        const int half = shape->HalfLobe();
        for (int k = std::max(0, *bin - half); k <= std::min(bins - 1, *bin + half); ++k) {
          scaled[k] = std::complex<double>(out[k][0], out[k][1]) * toScaled;
        }
        peak = detail::PeakFromComplex(*shape, scaled.data(), n, *peak);
      }
      if (records[index].size() < kMaxRecords) records[index].push_back(*peak);
    }
    framePeak[index] = peak;
  }
  ++intervalFrames;
  frameEnd = total;
  latestStale = true;
  spectraStale = true;
  if (!latest) latest.emplace();
}

// The interval's fundamental: from the averaged power; near 0 Hz or Nyquist, where magnitudes
// alone cannot tell the tone from its mirror image, the mean of the frames' own fits.
std::optional<detail::Peak> Engine::State::IntervalPeak(int channel, const double* p) const {
  auto bin = detail::StrongestPeakBin(p, bins, peakFrom, bins - 2);
  if (!bin) return std::nullopt;
  detail::Peak peak = detail::PeakFromPower(*shape, p, bins, *bin);
  if (!detail::NearImage(*shape, peak.pos, n)) return peak;
  double pos = 0, amp2 = 0;
  int count = 0;
  for (const detail::Peak& record : records[channel]) {
    if (std::abs(record.bin - *bin) > 1) continue;
    pos += record.pos;
    amp2 += record.amp2;
    ++count;
  }
  if (count > 0) {
    peak.pos = pos / count;
    peak.amp2 = amp2 / count;
  }
  return peak;
}

namespace {

// The settings must pass Check (the caller's duty; checked in debug builds).
const Settings& Checked(const Settings& settings) {
  assert([&] {
    std::string error;
    return Check(settings, error);
  }());
  return settings;
}

}  // namespace

Engine::Engine(const Settings& settings) : state_(std::make_unique<State>(Checked(settings))) {}

Engine::~Engine() = default;

const Settings& Engine::settings() const {
  return state_->settings;
}

int Engine::Push(const float* samples, std::size_t frames) {
  State& s = *state_;
  const int channels = s.settings.channels;
  const float clip = s.settings.clipLevel;
  const int mask = s.n - 1;
  int completed = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      float x = samples[i * channels + c];
      const float magnitude = std::fabs(x);
      if (!(magnitude < clip)) {
        // Clipped: at or beyond the top code, infinite, or NaN. It is held at the top code with
        // its sign (NaN as 0), so that no reading becomes NaN or infinite.
        ++s.clipped[c];
        x = std::isnan(x) ? 0.0f : std::copysign(clip, x);
      } else if (magnitude < kFlushBelow) {
        x = 0;
      }
      s.rings[c][s.write] = x;
      Levels& levels = s.interval[c];
      levels.sum += x;
      levels.squares += static_cast<double>(x) * x;
      levels.peak = std::max(levels.peak, std::fabs(x));
      ++levels.count;
    }
    s.write = (s.write + 1) & mask;
    ++s.total;
    if (s.filled < s.n) ++s.filled;
    ++s.sinceFrame;
    if (s.filled == s.n && s.sinceFrame >= s.hop) {
      s.ProcessFrame();
      s.sinceFrame = 0;
      ++completed;
    }
  }
  return completed;
}

void Engine::Gap() {
  state_->filled = 0;
  state_->sinceFrame = 0;
}

void Engine::ResetClipped() {
  std::fill(state_->clipped.begin(), state_->clipped.end(), 0);
}

const std::optional<Readings>& Engine::Latest() const {
  State& s = *state_;
  if (s.latestStale) {
    s.latestStale = false;
    Readings& readings = *s.latest;
    readings.timeS = static_cast<double>(s.frameEnd) / s.settings.rateHz;
    readings.channels.resize(s.settings.channels);
    for (int c = 0; c < s.settings.channels; ++c) {
      ChannelReadings& channel = readings.channels[c];
      channel = ChannelReadings{};
      const Levels& levels = s.frameLevels[c];
      LevelReadings(levels.sum, levels.squares, levels.peak, levels.count, channel);
      channel.clippedSamples = s.clipped[c];
      detail::SpectralReadings(s.Input(s.power[c].data()), s.framePeak[c], s.scratch, channel);
    }
  }
  return s.latest;
}

const std::vector<Spectrum>& Engine::LatestSpectra() const {
  static const std::vector<Spectrum> kNone;
  State& s = *state_;
  if (!s.latest) return kNone;
  if (s.spectraStale) {
    s.spectraStale = false;
    for (int index = 0; index < s.spectra; ++index) {
      const double* p = s.power[index].data();
      float* dbfs = s.latestSpectra[index].dbfs.data();
      for (int k = 0; k < s.bins; ++k) {
        dbfs[k] = Decibels(p[k]);
      }
    }
  }
  return s.latestSpectra;
}

std::optional<Readings> Engine::TakeInterval(std::vector<Spectrum>* averaged) {
  State& s = *state_;
  if (s.intervalFrames == 0) return std::nullopt;
  Readings readings;
  readings.timeS = static_cast<double>(s.total) / s.settings.rateHz;
  readings.channels.resize(s.settings.channels);
  const double frames = s.intervalFrames;
  if (averaged) averaged->resize(s.spectra);
  for (int index = 0; index < s.spectra; ++index) {
    std::vector<double>& sum = s.powerSum[index];
    for (int k = 0; k < s.bins; ++k) s.average[k] = sum[k] / frames;
    std::fill(sum.begin(), sum.end(), 0.0);
    if (averaged) {
      Spectrum& spectrum = (*averaged)[index];
      spectrum.binHz = s.binHz;
      spectrum.dbfs.resize(s.bins);
      for (int k = 0; k < s.bins; ++k) {
        spectrum.dbfs[k] = Decibels(s.average[k]);
      }
    }
    if (index >= s.settings.channels) continue;
    ChannelReadings& channel = readings.channels[index];
    Levels& levels = s.interval[index];
    LevelReadings(levels.sum, levels.squares, levels.peak, levels.count, channel);
    levels = Levels{};
    channel.clippedSamples = s.clipped[index];
    detail::SpectralReadings(s.Input(s.average.data()), s.IntervalPeak(index, s.average.data()),
                             s.scratch, channel);
    s.records[index].clear();
  }
  s.intervalFrames = 0;
  return readings;
}

}  // namespace measure
