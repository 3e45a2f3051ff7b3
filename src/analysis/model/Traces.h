// What the spectrum view draws, as plain data: the engine's latest spectra (the live traces),
// each shown curve's average and maximum, and which curves are shown.
//
// The curves are the engine's spectra in its order: one per channel (in mono only the one), and
// in stereo with mixes L+R and L-R after them. In stereo the view shows L and R together, or one
// of L, R, L+R and L-R; in mono always the one channel. Only shown curves are averaged and held:
// a curve that comes into view starts its average and maximum afresh.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model/Holds.h"
#include "analysis/model/TraceTable.h"
#include "measure/Measure.h"

namespace analysis {

enum class ChannelView { kLeftRight, kLeft, kRight, kSum, kDifference };

// "left-right", "left", "right", "sum", "difference": the names the settings keep.
std::string_view ChannelViewName(ChannelView view);
std::optional<ChannelView> ChannelViewFromName(std::string_view name);

// The curves `view` shows of `curves` spectra, in drawing order (indices into the spectra): the
// one in mono; in stereo L and R, or the one asked for (L and R for a mix the spectra lack).
std::vector<int> ShownCurves(ChannelView view, int curves);

// A reference trace's name as the legend shows it: "ref" before a name that has none of it yet
// ("L live" from an exported table reads "ref L live").
std::string ReferenceName(std::string_view name);
// The curve (0 L, 1 R, 2 L+R, 3 L-R) a trace's name names as one of its words; -1 for none.
int CurveNamed(std::string_view name);

class SpectrumTraces {
 public:
  static constexpr int kCurves = 4;

  void SetChannelView(ChannelView view);
  ChannelView channelView() const { return view_; }
  void SetAveraging(Averaging averaging);
  Averaging averaging() const { return averaging_; }
  void SetMaxHold(bool on);
  bool maxHold() const { return maxHold_; }
  // The holds and the average start anew.
  void Reset();

  // One frame: the engine's spectra, and where the audio they come from ends, in seconds of
  // stream (the averages weigh frames by the audio between them).
  void Feed(const std::vector<measure::Spectrum>& spectra, double timeS);

  bool Empty() const { return spectra_.empty(); }
  double BinHz() const { return spectra_.empty() ? 0 : spectra_[0].binHz; }
  int Bins() const { return spectra_.empty() ? 0 : static_cast<int>(spectra_[0].dbfs.size()); }
  // The highest frequency a bin stands for.
  double TopHz() const { return BinHz() * (Bins() - 1); }

  // The curves shown now, in drawing order (indices into the spectra).
  const std::vector<int>& Shown() const { return shown_; }
  // "" in mono; "L", "R", "L+R", "L-R" in stereo.
  std::string CurveName(int curve) const;
  std::span<const float> Live(int curve) const;
  std::span<const float> Average(int curve) const;  // empty with averaging off
  std::span<const float> Max(int curve) const;      // empty with max hold off
  // Frames in the shown curves' average since it started (0 with averaging off).
  long long AveragedFrames() const {
    return averaging_ == Averaging::kOff || shown_.empty() ? 0 : holds_[shown_[0]].AveragedFrames();
  }
  // The trace markers and the spectrogram read: the average while averaging is on, else the live
  // trace.
  std::span<const float> Primary(int curve) const;

  // The traces shown, as a reference: "ref" in mono, "ref L"... in stereo; each curve's average
  // with `average` while averaging is on (what the plot shows in front), else its live trace.
  TraceTable ReferenceTable(bool average) const;
  // Every trace shown, at the bins' frequencies: each curve's live trace, its average and its
  // maximum where they are on ("live", "average", "max"; "L live"... in stereo), then the
  // reference's traces (when given, under their own names) at the same frequencies.
  TraceTable ShownTable(const TraceTable* reference) const;

 private:
  void ChooseShown();

  ChannelView view_ = ChannelView::kLeftRight;
  Averaging averaging_ = Averaging::kOff;
  bool maxHold_ = false;
  std::vector<measure::Spectrum> spectra_;
  std::array<TraceHolds, kCurves> holds_;
  std::vector<int> shown_;
  double lastTimeS_ = 0;
  bool timed_ = false;
};

}  // namespace analysis
