// The meter views' arithmetic, as plain data: which level the sound level meter shows, the texts
// of levels and times, the bar's peak hold, the 1 s LAeq taken from the meter's running total,
// the histories the strips draw, and loudness targets with their tolerances. No Qt.
//
// A reading that has no meaning (an empty optional) reads "—"; levels carry one decimal.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>

#include "measure/LevelMeter.h"

namespace analysis {

// The levels the sound level meter can show large: A, C or Z weighted, time weighted F or S, or
// Leq since the start or reset. (The meter reads no C or Z weighted S.)
enum class MeterReading { kLaf, kLas, kLaeq, kLcf, kLceq, kLzf, kLzeq };
struct MeterReadingName {
  MeterReading reading;
  const char* label;  // "LAF", "LAeq": as the meter shows it
  const char* key;    // "laf", "laeq": as the settings keep it
};
std::span<const MeterReadingName> MeterReadingNames();
std::optional<double> ReadingOf(const measure::MeterReadings& meter, MeterReading reading);

std::string MeterLevelText(std::optional<double> db);  // "63.2", "-12.5"
std::string ElapsedText(double seconds);               // "0:00:07", "1:23:45", "30:00:00"

// The highest level of the last kHoldS seconds of audio, as a bar's peak mark shows it: a higher
// level takes the mark at once; a mark older than kHoldS gives way to the level then.
class PeakHold {
 public:
  static constexpr double kHoldS = 2;
  void Add(std::optional<double> db, double timeS);
  std::optional<double> Held() const { return held_; }
  void Reset() { held_.reset(); }

 private:
  std::optional<double> held_;
  double heldS_ = 0;
};

// The Leq of each whole second of audio, from the meter's LAeq since the start and the seconds it
// covers (the energy between two totals is the difference of level x time). A total that starts
// again (a reset: fewer seconds than before) starts the second again.
class SecondLeq {
 public:
  // True, with the second's Leq in `leq` (absent for digital silence), when a second ends here.
  bool Add(std::optional<double> totalDb, double totalSeconds, std::optional<double>& leq);

 private:
  double markEnergy_ = 0, markSeconds_ = 0;  // where the second under way started
  double lastSeconds_ = 0;
};

// A level over time for a strip: the values of the last `spanS` seconds of audio, oldest first.
class History {
 public:
  struct Point {
    double timeS;
    std::optional<double> db;
  };
  explicit History(double spanS) : spanS_(spanS) {}
  void Add(double timeS, std::optional<double> db);
  void Clear() { points_.clear(); }
  const std::deque<Point>& Points() const { return points_; }
  double SpanS() const { return spanS_; }
  // The newest point's time, 0 while there is none.
  double NewestS() const { return points_.empty() ? 0 : points_.back().timeS; }

 private:
  double spanS_;
  std::deque<Point> points_;
};

// A loudness target: the programme's integrated loudness and how far it may lie from it.
struct LoudnessTarget {
  const char* name;  // "EBU R128"
  double lufs;
  double toleranceLu;
};
// EBU R128 (-23 LUFS +-1 LU), ATSC A/85 (-24 LKFS +-2), streaming (-14 and -16 LUFS +-1).
std::span<const LoudnessTarget> LoudnessTargets();

enum class TargetState { kNone, kUnder, kOn, kOver };
// Where `lufs` lies against a target: none without a reading; on within the tolerance (its ends
// included), else under or over.
TargetState StateOf(std::optional<double> lufs, double targetLufs, double toleranceLu);

}  // namespace analysis
