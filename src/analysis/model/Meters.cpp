/*
 * Turns level readings into what a meter view displays: texts, a held peak, the Leq of single
 * seconds, a time-limited history and a verdict against a loudness target. The peak hold, the
 * second's Leq and the history keep state between calls and are timed by the audio seconds passed
 * in, not by a clock. Missing levels travel through as empty optionals.
 */
#include "analysis/model/Meters.h"

#include <cmath>
#include <cstdio>

#include "analysis/model/VerdictText.h"

namespace analysis {

namespace {

const MeterReadingName kReadingNames[] = {
    {MeterReading::kLaf, "LAF", "laf"},    {MeterReading::kLas, "LAS", "las"},
    {MeterReading::kLaeq, "LAeq", "laeq"}, {MeterReading::kLcf, "LCF", "lcf"},
    {MeterReading::kLceq, "LCeq", "lceq"}, {MeterReading::kLzf, "LZF", "lzf"},
    {MeterReading::kLzeq, "LZeq", "lzeq"},
};

const LoudnessTarget kTargets[] = {
    {"EBU R128", -23, 1},
    {"ATSC A/85", -24, 2},
    {"Streaming -14", -14, 1},
    {"Streaming -16", -16, 1},
};

}  // namespace

std::span<const MeterReadingName> MeterReadingNames() {
  return kReadingNames;
}

std::optional<double> ReadingOf(const measure::MeterReadings& m, MeterReading reading) {
  switch (reading) {
    case MeterReading::kLaf:
      return m.laf;
    case MeterReading::kLas:
      return m.las;
    case MeterReading::kLaeq:
      return m.laeq;
    case MeterReading::kLcf:
      return m.lcf;
    case MeterReading::kLceq:
      return m.lceq;
    case MeterReading::kLzf:
      return m.lzf;
    case MeterReading::kLzeq:
      return m.lzeq;
  }
  return std::nullopt;
}

std::string MeterLevelText(std::optional<double> db) {
  // An infinite level or NaN reads as absent too.
  if (!db || !std::isfinite(*db)) return kAbsent;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *db);
  // -0.04 reads "0.0", not "-0.0".
  return std::string(text) == "-0.0" ? std::string("0.0") : std::string(text);
}

std::string ElapsedText(double seconds) {
  const long long s = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  char text[48];
  // 5025 s gives "1:23:45". Hours neither wrap at 24 nor get a leading zero.
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

void PeakHold::Add(std::optional<double> db, double timeS) {
  // An equal level renews the mark's time. After -10 dB at 0 s, -20 dB at 1 s changes nothing, but
  // at 2.1 s the mark has expired and -20 dB takes it.
  if (db && (!held_ || *db >= *held_ || timeS - heldS_ > kHoldS)) {
    held_ = db;
    heldS_ = timeS;
  } else if (!db && held_ && timeS - heldS_ > kHoldS) {
    held_.reset();
  }
}

bool SecondLeq::Add(std::optional<double> totalDb, double totalSeconds,
                    std::optional<double>& leq) {
  // Levels can't be subtracted, energies can. A total of 60 dB after 1 s is 1e6, and 63 dB after 2
  // s is about 4e6, so the second between them holds 3e6, or 64.8 dB.
  const double energy = totalDb ? std::pow(10.0, *totalDb / 10) * totalSeconds : 0;
  if (totalSeconds < lastSeconds_) markEnergy_ = markSeconds_ = 0;  // started again
  lastSeconds_ = totalSeconds;
  const double seconds = totalSeconds - markSeconds_;
  // The small tolerance lets a second built from rounded block lengths end on time. Until it ends,
  // `leq` is left untouched.
  if (seconds < 1 - 1e-6) return false;
  const double e = energy - markEnergy_;
  // Dividing by the seconds really covered keeps the level right when the calls overshoot a whole
  // second.
  leq = e > 0 ? std::optional<double>(10 * std::log10(e / seconds)) : std::nullopt;
  markEnergy_ = energy;
  markSeconds_ = totalSeconds;
  return true;
}

void History::Add(double timeS, std::optional<double> db) {
  // A time before the newest (the measuring started again) starts the history again.
  if (!points_.empty() && timeS < points_.back().timeS) points_.clear();
  // Absent levels are stored as well, so a gap keeps its place in time. A point exactly spanS_ old
  // stays.
  points_.push_back({timeS, db});
  while (!points_.empty() && points_.front().timeS < timeS - spanS_) points_.pop_front();
}

std::span<const LoudnessTarget> LoudnessTargets() {
  return kTargets;
}

TargetState StateOf(std::optional<double> lufs, double targetLufs, double toleranceLu) {
  if (!lufs) return TargetState::kNone;
  // For -23 with a tolerance of 1, both -24 and -22 still count as on target.
  if (*lufs < targetLufs - toleranceLu) return TargetState::kUnder;
  if (*lufs > targetLufs + toleranceLu) return TargetState::kOver;
  return TargetState::kOn;
}

}  // namespace analysis
