/*
 * Keeps a per-bin maximum and a per-bin average over a run of frames, and maps averaging modes to
 * time constants and to names. Frames enter through Add, which updates the maximum first and then,
 * unless averaging is off, the average. The average is held twice, as power for the arithmetic and
 * as dBFS for reading out. The frame count decides whether a new frame replaces the average or
 * blends into it.
 */
#include "analysis/model/Holds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

double AveragingSeconds(Averaging averaging) {
  switch (averaging) {
    case Averaging::kFast:
      return 0.125;
    case Averaging::kSlow:
      return 1.0;
    case Averaging::kOff:
    case Averaging::kUntilReset:
      break;
  }
  return 0;
}

std::string_view AveragingName(Averaging averaging) {
  switch (averaging) {
    case Averaging::kOff:
      return "off";
    case Averaging::kFast:
      return "fast";
    case Averaging::kSlow:
      return "slow";
    case Averaging::kUntilReset:
      return "until-reset";
  }
  return "off";
}

std::optional<Averaging> AveragingFromName(std::string_view name) {
  for (const Averaging a :
       {Averaging::kOff, Averaging::kFast, Averaging::kSlow, Averaging::kUntilReset}) {
    if (AveragingName(a) == name) return a;
  }
  return std::nullopt;
}

void TraceHolds::SetAveraging(Averaging averaging) {
  // Choosing the mode already in force must not throw away the average under way.
  if (averaging == averaging_) return;
  averaging_ = averaging;
  power_.clear();
  average_.clear();
  averaged_ = 0;
}

void TraceHolds::Reset() {
  power_.clear();
  average_.clear();
  max_.clear();
  averaged_ = 0;
}

void TraceHolds::Add(std::span<const float> dbfs, double dtSeconds) {
  // The maximum is kept in every mode, so its length shows a changed frame size even while
  // averaging is off.
  if (!max_.empty() && max_.size() != dbfs.size()) Reset();
  if (max_.empty()) {
    max_.assign(dbfs.begin(), dbfs.end());
  } else {
    for (std::size_t k = 0; k < dbfs.size(); ++k) max_[k] = std::max(max_[k], dbfs[k]);
  }
  if (averaging_ == Averaging::kOff) return;

  // The new frame's weight.
  double weight = 1;
  // With no frame counted yet the weight stays 1, and the update below yields the new frame's
  // power itself.
  if (averaged_ > 0) {
    if (averaging_ == Averaging::kUntilReset) {
      // The third frame weighs 1/3, which leaves the two before it 1/3 each.
      weight = 1.0 / static_cast<double>(averaged_ + 1);
    } else {
      // Fast with 0.125 s between frames gives 1 - exp(-1), about 0.63. A negative time counts as
      // 0 and leaves the average unchanged.
      weight = 1 - std::exp(-std::max(dtSeconds, 0.0) / AveragingSeconds(averaging_));
    }
  }
  if (power_.size() != dbfs.size()) {
    power_.assign(dbfs.size(), 0);
    average_.assign(dbfs.size(), 0);
  }
  for (std::size_t k = 0; k < dbfs.size(); ++k) {
    const double power = std::pow(10.0, dbfs[k] / 10.0);  // minus infinity: 0
    power_[k] += weight * (power - power_[k]);
    average_[k] = power_[k] > 0 ? static_cast<float>(10 * std::log10(power_[k]))
                                : -std::numeric_limits<float>::infinity();
  }
  ++averaged_;
}

std::span<const float> TraceHolds::Average() const {
  return averaging_ == Averaging::kOff ? std::span<const float>()
                                       : std::span<const float>(average_);
}

}  // namespace analysis
