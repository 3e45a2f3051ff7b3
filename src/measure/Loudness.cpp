// The loudness meter: libebur128 weights, blocks and gates; this file cuts the input at every
// 10 ms of audio so that the maxima see the momentary value at each of those points and the
// short-term value at every tenth.
//
// Asking libebur128 for the momentary and short-term values at every point would sum 400 ms and
// 3 s of weighted samples each time: four times the cost of the weighting itself (1.8 s against
// 0.45 s for 10 minutes of 48 kHz stereo). Where 10 ms is a whole number of samples, each point
// instead takes the weighted energy of its own 10 ms (a sum over those samples only) into a ring
// of the last 3 s, and the momentary and short-term energies are means over the ring's last 40
// and 300 entries: the same samples libebur128's own windows cover. At other rates (22050 Hz,
// say) the points ask libebur128 for both values.
//
// Where the ring is kept, libebur128 is asked only for the momentary window (400 ms of weighted
// samples) and the gating blocks of integrated loudness: the short-term value and the range's
// blocks (3 s each, one a second) come from the ring, and the range is computed here as
// libebur128 computes it, from every block or from the same histogram. So libebur128 keeps
// 400 ms of samples instead of 3 s (307 kB instead of 2.3 MB at 48 kHz stereo: most of what a
// measuring station's process holds of its own).
#include "measure/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "measure/TruePeak.h"

namespace measure {

namespace {

constexpr int kMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA;
// Integrated and range from a histogram of block loudness (0.1 LU bins) instead of every block:
// constant memory and cost for a meter that runs for days, within 0.05 LU.
constexpr int kHistogramMode = kMode | EBUR128_MODE_HISTOGRAM;
// With the ring: the momentary window and the integrated loudness's gating blocks only.
constexpr int kRingedMode = EBUR128_MODE_M | EBUR128_MODE_I;
constexpr int kHistogramBins = 1000;        // libebur128's: 0.1 LU from -70 to +30 LUFS
constexpr int kPointsPerS = 100;            // the maxima's points: every 10 ms
constexpr int kMomentaryPoints = 40;        // 400 ms
constexpr int kShortTermPoints = 300;       // 3 s
constexpr int kShortTermEvery = 10;         // points: 100 ms
constexpr int kRangeBlockEvery = 100;       // points: libebur128's range blocks, every second
constexpr double kLoudnessOffset = -0.691;  // BS.1770: LUFS = -0.691 + 10 lg(weighted energy)
constexpr double kAbsoluteGateLufs = -70;
constexpr double kRangeRelativeGate = 0.01;    // -20 LU, as an energy ratio
constexpr float kLoudnessFlushBelow = 1e-19f;  // as TruePeak: smaller samples count as 0

double LufsOf(double energy) {
  return kLoudnessOffset + 10 * std::log10(energy);
}

// libebur128 reports loudness; the ring keeps energies. -HUGE_VAL (no energy) is 0.
double EnergyOf(double lufs) {
  if (!std::isfinite(lufs)) return 0;
  return std::pow(10.0, (lufs - kLoudnessOffset) / 10);
}

std::optional<double> Reading(double lufs) {
  if (!std::isfinite(lufs)) return std::nullopt;
  return lufs;
}

// The histogram's bins as libebur128 lays them out: bin i holds the energies from its lower
// boundary (-70 + i/10 LUFS) up to the next, and stands for its centre's energy.
struct Histogram {
  std::array<double, kHistogramBins + 1> boundaries;
  std::array<double, kHistogramBins> centres;
  Histogram() {
    for (int i = 0; i <= kHistogramBins; ++i) boundaries[i] = EnergyOf(-70 + i / 10.0);
    for (int i = 0; i < kHistogramBins; ++i) centres[i] = EnergyOf(-69.95 + i / 10.0);
  }
  // The bin of an energy at least the lowest boundary's (those above +30 LUFS in the last).
  std::size_t Bin(double energy) const {
    std::size_t low = 0, high = kHistogramBins;
    while (high - low > 1) {
      const std::size_t middle = (low + high) / 2;
      (energy >= boundaries[middle] ? low : high) = middle;
    }
    return low;
  }
};

const Histogram& Bins() {
  static const Histogram bins;
  return bins;
}

// Loudness range (EBU Tech 3342) of the short-term blocks that passed the absolute gate, sorted:
// those under the relative gate (20 LU below their mean energy) dropped, the 95th percentile's
// loudness less the 10th's. None when no block passes.
std::optional<double> RangeOfSorted(const std::vector<double>& blocks) {
  if (blocks.empty()) return std::nullopt;
  double sum = 0;
  for (const double e : blocks) sum += e;
  const double gate = kRangeRelativeGate * sum / static_cast<double>(blocks.size());
  const auto first = std::lower_bound(blocks.begin(), blocks.end(), gate);
  const auto n = static_cast<std::size_t>(blocks.end() - first);
  if (n == 0) return std::nullopt;
  const double low = first[static_cast<std::ptrdiff_t>(static_cast<double>(n - 1) * 0.1 + 0.5)];
  const double high = first[static_cast<std::ptrdiff_t>(static_cast<double>(n - 1) * 0.95 + 0.5)];
  return LufsOf(high) - LufsOf(low);
}

// The same from a histogram of the blocks, as libebur128 reads its own: every block stands for
// its bin's centre.
std::optional<double> RangeOfHistogram(const std::array<std::uint64_t, kHistogramBins>& counts) {
  const Histogram& bins = Bins();
  std::uint64_t blocks = 0;
  double sum = 0;
  for (std::size_t i = 0; i < kHistogramBins; ++i) {
    blocks += counts[i];
    sum += static_cast<double>(counts[i]) * bins.centres[i];
  }
  if (blocks == 0) return std::nullopt;
  const double gate = kRangeRelativeGate * sum / static_cast<double>(blocks);
  std::size_t first = 0;
  if (gate >= bins.boundaries[0]) {
    first = bins.Bin(gate);
    if (gate > bins.centres[first]) ++first;
  }
  std::uint64_t n = 0;
  for (std::size_t i = first; i < kHistogramBins; ++i) n += counts[i];
  if (n == 0) return std::nullopt;
  const auto lowRank = static_cast<std::uint64_t>(static_cast<double>(n - 1) * 0.1 + 0.5);
  const auto highRank = static_cast<std::uint64_t>(static_cast<double>(n - 1) * 0.95 + 0.5);
  std::uint64_t seen = 0;
  std::size_t i = first;
  while (seen <= lowRank) seen += counts[i++];
  const double low = bins.centres[i - 1];
  while (seen <= highRank) seen += counts[i++];
  const double high = bins.centres[i - 1];
  return LufsOf(high) - LufsOf(low);
}

// Whether every sample is a finite number (NaN and infinities have all exponent bits set).
bool AllFinite(const float* x, std::size_t n) {
  constexpr std::uint32_t kExponent = 0x7f800000u;
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bad |=
        static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(x[i]) & kExponent) == kExponent);
  }
  return bad == 0;
}

// One past the last frame of `frames` that holds a sample that is not silent, or 0.
std::size_t SoundEnd(const float* x, std::size_t frames, std::size_t channels) {
  for (std::size_t i = frames * channels; i-- > 0;) {
    const float a = std::fabs(x[i]);
    if (a >= kLoudnessFlushBelow && a <= std::numeric_limits<float>::max()) return i / channels + 1;
  }
  return 0;
}

}  // namespace

struct Loudness::State {
  std::uint64_t rate = 0;
  std::size_t channels = 0;
  bool exact = true;                  // every block kept, no histogram
  bool ringed = false;                // 10 ms is a whole number of samples: the points use the ring
  std::uint64_t momentaryFrames = 0;  // libebur128's windows: 4 and 30 of its 100 ms
  std::uint64_t shortTermFrames = 0;
  std::size_t maxPiece = 0;  // the most frames between two points
  double absoluteGate = EnergyOf(kAbsoluteGateLufs);

  ebur128_state* ebu = nullptr;
  std::optional<TruePeak> truePeak;
  std::vector<float> finite;  // a piece with NaN and infinities as 0

  std::uint64_t frames = 0;                     // pushed since the start or Reset
  std::uint64_t soundEnd = 0;                   // one past the last frame that was not silent, or 0
  std::uint64_t point = 1;                      // the next point's number (point k lies at k 10 ms)
  std::uint64_t pointFrame = 0;                 // and its frame
  std::array<double, kShortTermPoints> ring{};  // weighted energy of each 10 ms, by point % 300
  double momentaryMax = 0;                      // energy; 0: none yet
  double shortTermMax = 0;
  // libebur128's range blocks that passed the absolute gate: how many, their energies' sum and
  // the two largest (at least two pass the relative gate when the second largest does).
  std::uint64_t rangeBlocks = 0;
  double rangeSum = 0;
  double rangeTop[2] = {0, 0};
  // With the ring, the range's blocks themselves: every one, sorted (exact), or their histogram.
  std::vector<double> rangeEnergies;
  std::array<std::uint64_t, kHistogramBins> rangeCounts{};

  std::uint64_t FrameOf(std::uint64_t k) const {
    return (k * rate + kPointsPerS / 2) / kPointsPerS;
  }
  // Whether frames [frames - window, frames) hold a sample that is not silent.
  bool Sounds(std::uint64_t window) const { return soundEnd + window > frames; }

  void Start() {
    const int histogram = exact ? 0 : EBUR128_MODE_HISTOGRAM;
    ebu = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                       (ringed ? kRingedMode : kMode) | histogram);
    if (!ebu) throw std::bad_alloc();
    if (truePeak) truePeak->Reset();
    frames = 0;
    soundEnd = 0;
    point = 1;
    pointFrame = FrameOf(1);
    ring.fill(0);
    momentaryMax = 0;
    shortTermMax = 0;
    rangeBlocks = 0;
    rangeSum = 0;
    rangeTop[0] = rangeTop[1] = 0;
    rangeEnergies.clear();
    rangeCounts.fill(0);
  }

  void Stop() {
    if (ebu) ebur128_destroy(&ebu);
  }

  void AtPoint() {
    const std::uint64_t k = point;
    double momentary = 0;
    double shortTerm = 0;
    const bool shortTermPoint = k % kShortTermEvery == 0 && k >= kShortTermPoints;
    if (ringed) {
      double lufs = 0;
      ebur128_loudness_window(ebu, 1000 / kPointsPerS, &lufs);
      ring[k % kShortTermPoints] = EnergyOf(lufs);
      if (k >= kMomentaryPoints) {
        double sum = 0;
        for (std::uint64_t i = k + 1 - kMomentaryPoints; i <= k; ++i) {
          sum += ring[i % kShortTermPoints];
        }
        momentary = sum / kMomentaryPoints;
      }
      if (shortTermPoint) {
        double sum = 0;
        for (double e : ring) sum += e;
        shortTerm = sum / kShortTermPoints;
      }
    } else {
      double lufs = 0;
      if (frames >= momentaryFrames && ebur128_loudness_momentary(ebu, &lufs) == EBUR128_SUCCESS) {
        momentary = EnergyOf(lufs);
      }
      if (shortTermPoint && frames >= shortTermFrames &&
          ebur128_loudness_shortterm(ebu, &lufs) == EBUR128_SUCCESS) {
        shortTerm = EnergyOf(lufs);
      }
    }
    if (momentary > 0 && Sounds(momentaryFrames)) momentaryMax = std::max(momentaryMax, momentary);
    if (shortTerm > 0 && Sounds(shortTermFrames)) shortTermMax = std::max(shortTermMax, shortTerm);
    if (shortTermPoint && k % kRangeBlockEvery == 0 && shortTerm >= absoluteGate) {
      ++rangeBlocks;
      rangeSum += shortTerm;
      if (shortTerm > rangeTop[0]) {
        rangeTop[1] = rangeTop[0];
        rangeTop[0] = shortTerm;
      } else if (shortTerm > rangeTop[1]) {
        rangeTop[1] = shortTerm;
      }
      if (ringed && exact) {
        rangeEnergies.insert(
            std::upper_bound(rangeEnergies.begin(), rangeEnergies.end(), shortTerm), shortTerm);
      } else if (ringed) {
        ++rangeCounts[Bins().Bin(shortTerm)];
      }
    }
    ++point;
    pointFrame = FrameOf(point);
  }

  bool RangeHasMeaning() const {
    if (rangeBlocks < 2) return false;
    return rangeTop[1] >= kRangeRelativeGate * rangeSum / static_cast<double>(rangeBlocks);
  }
};

Loudness::Loudness(double rateHz, int channels, bool truePeak, bool exact)
    : state_(std::make_unique<State>()) {
  assert(rateHz >= 8000 && rateHz <= 384000 && rateHz == std::round(rateHz));
  assert(channels == 1 || channels == 2);
  State& s = *state_;
  s.rate = static_cast<std::uint64_t>(std::llround(rateHz));
  s.channels = static_cast<std::size_t>(channels);
  s.exact = exact;
  s.ringed = s.rate % kPointsPerS == 0;
  const std::uint64_t samplesIn100ms = (s.rate + 5) / 10;  // as libebur128 rounds it
  s.momentaryFrames = 4 * samplesIn100ms;
  s.shortTermFrames = 30 * samplesIn100ms;
  s.maxPiece = static_cast<std::size_t>(s.rate / kPointsPerS + 1);
  s.finite.assign(s.maxPiece * s.channels, 0.0f);
  if (truePeak) s.truePeak.emplace(channels);
  s.Start();
}

Loudness::~Loudness() {
  state_->Stop();
}

void Loudness::Reset() {
  state_->Stop();
  state_->Start();
}

void Loudness::Push(const float* interleaved, std::size_t frames) {
  State& s = *state_;
  const std::size_t channels = s.channels;
  while (frames > 0) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, s.pointFrame - s.frames));
    const float* piece = interleaved;
    if (!AllFinite(piece, n * channels)) {
      for (std::size_t i = 0; i < n * channels; ++i) {
        s.finite[i] = std::isfinite(piece[i]) ? piece[i] : 0.0f;
      }
      piece = s.finite.data();
    }
    ebur128_add_frames_float(s.ebu, piece, n);
    if (s.truePeak) s.truePeak->Push(piece, n);
    if (const std::size_t end = SoundEnd(piece, n, channels)) s.soundEnd = s.frames + end;
    s.frames += n;
    interleaved += n * channels;
    frames -= n;
    if (s.frames == s.pointFrame) s.AtPoint();
  }
}

LoudnessReadings Loudness::Readings() const {
  const State& s = *state_;
  LoudnessReadings r;
  double lufs = 0;
  if (s.frames >= s.momentaryFrames && s.Sounds(s.momentaryFrames) &&
      ebur128_loudness_momentary(s.ebu, &lufs) == EBUR128_SUCCESS) {
    r.momentary = Reading(lufs);
  }
  if (s.ringed) {
    // The ring's 3 s up to the last point: the audio after it waits for the next point.
    const std::uint64_t last = s.FrameOf(s.point - 1);
    if (s.point > kShortTermPoints && s.soundEnd + s.shortTermFrames > last) {
      double sum = 0;
      for (const double e : s.ring) sum += e;
      if (sum > 0) r.shortTerm = LufsOf(sum / kShortTermPoints);
    }
  } else if (s.frames >= s.shortTermFrames && s.Sounds(s.shortTermFrames) &&
             ebur128_loudness_shortterm(s.ebu, &lufs) == EBUR128_SUCCESS) {
    r.shortTerm = Reading(lufs);
  }
  if (s.momentaryMax > 0) r.momentaryMax = LufsOf(s.momentaryMax);
  if (s.shortTermMax > 0) r.shortTermMax = LufsOf(s.shortTermMax);
  if (ebur128_loudness_global(s.ebu, &lufs) == EBUR128_SUCCESS) r.integrated = Reading(lufs);
  if (s.RangeHasMeaning()) {
    if (s.ringed) {
      r.range = s.exact ? RangeOfSorted(s.rangeEnergies) : RangeOfHistogram(s.rangeCounts);
    } else if (ebur128_loudness_range(s.ebu, &lufs) == EBUR128_SUCCESS) {
      r.range = Reading(lufs);
    }
  }
  r.truePeakDbtp.resize(s.channels);
  if (s.truePeak) {
    for (std::size_t c = 0; c < s.channels; ++c) {
      const float peak = s.truePeak->Peak(static_cast<int>(c));
      if (peak > 0) r.truePeakDbtp[c] = 20 * std::log10(static_cast<double>(peak));
    }
  }
  return r;
}

}  // namespace measure
