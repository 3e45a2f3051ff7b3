/*
 * Keeps the latest spectra, decides which of them are shown, and runs the averages and maxima of
 * the shown ones. Feed drives this: it stores the frame, restarts the holds if the shape of the
 * spectra changed, chooses the curves, and then adds their levels weighted by the time since the
 * frame before. Live returns a view into the stored spectra, so the next Feed changes what it
 * points at, while the tables copy their levels and stay as they were made.
 */
#include "analysis/model/Traces.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

namespace {

// The time between frames when there is no frame before to measure it from.
constexpr double kFirstFrameSeconds = 0.05;

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

std::string Joined(const std::string& prefix, const char* what) {
  return prefix.empty() ? std::string(what) : prefix + " " + what;
}

}  // namespace

std::string_view ChannelViewName(ChannelView view) {
  switch (view) {
    case ChannelView::kLeftRight:
      return "left-right";
    case ChannelView::kLeft:
      return "left";
    case ChannelView::kRight:
      return "right";
    case ChannelView::kSum:
      return "sum";
    case ChannelView::kDifference:
      return "difference";
  }
  // Reached only by a value outside the enumeration.
  return "left-right";
}

std::optional<ChannelView> ChannelViewFromName(std::string_view name) {
  // Names are matched through ChannelViewName, so the two directions agree; a new view has to be
  // added to this list as well to be readable by name.
  for (const ChannelView v : {ChannelView::kLeftRight, ChannelView::kLeft, ChannelView::kRight,
                              ChannelView::kSum, ChannelView::kDifference}) {
    if (ChannelViewName(v) == name) return v;
  }
  return std::nullopt;
}

void SpectrumTraces::SetChannelView(ChannelView view) {
  view_ = view;
  ChooseShown();
}

void SpectrumTraces::SetAveraging(Averaging averaging) {
  averaging_ = averaging;
  // Hidden curves take the setting too, so one that is shown later already has it.
  for (TraceHolds& h : holds_) h.SetAveraging(averaging);
}

void SpectrumTraces::SetMaxHold(bool on) {
  // Setting the same value again must not wipe a maximum that is running.
  if (on == maxHold_) return;
  maxHold_ = on;
  // The reset covers the averages as well, so they also start over at this point.
  if (on) Reset();  // the maximum starts when it is turned on
}

void SpectrumTraces::Reset() {
  for (TraceHolds& h : holds_) h.Reset();
}

std::vector<int> ShownCurves(ChannelView view, int curves) {
  if (curves == 1) return {0};
  if (curves < 2) return {};
  switch (view) {
    case ChannelView::kLeft:
      return {0};
    case ChannelView::kRight:
      return {1};
    case ChannelView::kSum:
      // The mixes are there only from four curves on: kSum gives {2} with four spectra and falls
      // back to {0, 1} with two.
      return curves >= 4 ? std::vector<int>{2} : std::vector<int>{0, 1};
    case ChannelView::kDifference:
      return curves >= 4 ? std::vector<int>{3} : std::vector<int>{0, 1};
    case ChannelView::kLeftRight:
      break;
  }
  return {0, 1};
}

void SpectrumTraces::ChooseShown() {
  std::vector<int> shown = ShownCurves(view_, static_cast<int>(spectra_.size()));
  if (shown != shown_) {
    for (const int c : shown) {
      // Only newcomers are reset: going from {0} to {0, 1} clears curve 1 and lets curve 0 run on.
      // The old list is needed for this, so it is replaced afterwards.
      if (std::find(shown_.begin(), shown_.end(), c) == shown_.end()) holds_[c].Reset();
    }
    shown_ = std::move(shown);
  }
}

void SpectrumTraces::Feed(const std::vector<measure::Spectrum>& spectra, double timeS) {
  // Compared before the stored spectra are overwritten below. Levels from another bin spacing or
  // bin count cannot be averaged with the new ones, so a change restarts the holds.
  const bool sameShape = spectra.size() == spectra_.size() &&
                         (spectra.empty() || (spectra[0].binHz == spectra_[0].binHz &&
                                              spectra[0].dbfs.size() == spectra_[0].dbfs.size()));
  spectra_.resize(std::min<std::size_t>(spectra.size(), kCurves));
  for (std::size_t i = 0; i < spectra_.size(); ++i) spectra_[i] = spectra[i];  // keeps capacity
  if (!sameShape) {
    Reset();
    timed_ = false;
  }
  ChooseShown();
  // Times 0.96 and then 1.00 give 0.04 s. A time that stands still or runs backwards gives the
  // first-frame value, so the weight is never zero or negative.
  const double dt = timed_ && timeS > lastTimeS_ ? timeS - lastTimeS_ : kFirstFrameSeconds;
  lastTimeS_ = timeS;
  timed_ = true;
  // The time is noted above even when nothing is held, so averaging switched on later measures
  // from the latest frame and not from an old one.
  if (averaging_ == Averaging::kOff && !maxHold_) return;
  for (const int c : shown_) holds_[c].Add(spectra_[c].dbfs, dt);
}

std::string SpectrumTraces::CurveName(int curve) const {
  if (spectra_.size() < 2) return std::string();
  static const char* const kNames[kCurves] = {"L", "R", "L+R", "L-R"};
  return curve >= 0 && curve < kCurves ? kNames[curve] : std::string();
}

std::span<const float> SpectrumTraces::Live(int curve) const {
  if (curve < 0 || curve >= static_cast<int>(spectra_.size())) return {};
  return spectra_[curve].dbfs;
}

std::span<const float> SpectrumTraces::Average(int curve) const {
  if (curve < 0 || curve >= static_cast<int>(spectra_.size())) return {};
  return holds_[curve].Average();
}

std::span<const float> SpectrumTraces::Max(int curve) const {
  if (!maxHold_ || curve < 0 || curve >= static_cast<int>(spectra_.size())) return {};
  return holds_[curve].Max();
}

std::span<const float> SpectrumTraces::Primary(int curve) const {
  const std::span<const float> average = Average(curve);
  // The live trace also stands in while averaging is on but has nothing to show yet.
  return average.empty() ? Live(curve) : average;
}

TraceTable SpectrumTraces::ReferenceTable(bool average) const {
  TraceTable table;
  const int bins = Bins();
  for (int k = 0; k < bins; ++k) table.hz.push_back(k * BinHz());
  for (const int c : shown_) {
    table.names.push_back(Joined("ref", CurveName(c).c_str()));
    const std::span<const float> levels = average ? Primary(c) : Live(c);
    table.levels.emplace_back(levels.begin(), levels.end());
  }
  return table;
}

std::string ReferenceName(std::string_view name) {
  // The space matters: "ref L" is kept, while "refrain" becomes "ref refrain".
  if (name == "ref" || name.starts_with("ref ") || name.starts_with("reference")) {
    return std::string(name);
  }
  return "ref " + std::string(name);
}

int CurveNamed(std::string_view name) {
  static const char* const kNames[SpectrumTraces::kCurves] = {"L", "R", "L+R", "L-R"};
  while (!name.empty()) {
    const std::size_t space = name.find(' ');
    const std::string_view word = name.substr(0, space);
    for (int c = 0; c < SpectrumTraces::kCurves; ++c) {
      // Whole words are compared, so "L+R average" gives 2 and not 0. The first word that matches
      // wins, and the empty words between double spaces match nothing.
      if (word == kNames[c]) return c;
    }
    if (space == std::string_view::npos) break;
    name.remove_prefix(space + 1);
  }
  return -1;
}

TraceTable SpectrumTraces::ShownTable(const TraceTable* reference) const {
  TraceTable table;
  const int bins = Bins();
  for (int k = 0; k < bins; ++k) table.hz.push_back(k * BinHz());
  const auto add = [&](std::string name, std::span<const float> levels) {
    table.names.push_back(std::move(name));
    table.levels.emplace_back(levels.begin(), levels.end());
    // An average or maximum without frames yet is filled up with NaN, so each column has one level
    // per frequency.
    table.levels.back().resize(static_cast<std::size_t>(bins), kNone);
  };
  for (const int c : shown_) {
    const std::string name = CurveName(c);
    add(Joined(name, "live"), Live(c));
    if (averaging_ != Averaging::kOff) add(Joined(name, "average"), Average(c));
    if (maxHold_) add(Joined(name, "max"), Max(c));
  }
  if (reference != nullptr) {
    for (std::size_t r = 0; r < reference->names.size(); ++r) {
      std::vector<float> levels(static_cast<std::size_t>(bins), kNone);
      for (int k = 0; k < bins; ++k) {
        // The reference may have other bins, so it is read at this table's frequencies; where it
        // has no level the NaN stays and is written as an empty field.
        if (const std::optional<float> l = reference->LevelAt(r, table.hz[k])) levels[k] = *l;
      }
      table.names.push_back(reference->names[r]);
      table.levels.push_back(std::move(levels));
    }
  }
  return table;
}

}  // namespace analysis
