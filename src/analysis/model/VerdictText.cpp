/*
 * Turns optional readings into short texts for display. All but the note go through one formatter,
 * which fixes the decimals and tidies the sign of zero.
 */
#include "analysis/model/VerdictText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace analysis {

namespace {

std::string Fixed(double value, int decimals, bool sign = false) {
  char text[64];
  std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
  std::string s(text);
  // A value that rounds to zero reads without a sign: "0.00", "+0.000" not "-0.000".
  bool zero = true;
  // Judged on the printed text, because only rounding shows it: -0.004 with two decimals prints as
  // "-0.00".
  for (const char c : s) zero = zero && (c == '-' || c == '+' || c == '0' || c == '.');
  if (zero && s[0] == '-') {
    if (sign) {
      s[0] = '+';
    } else {
      s.erase(0, 1);
    }
  }
  return s;
}

}  // namespace

std::string FrequencyText(std::optional<double> hz) {
  return hz ? Fixed(*hz, 2) + " Hz" : kAbsent;
}

std::string NoteText(const std::optional<measure::Note>& note) {
  if (!note) return kAbsent;
  // Rounded before the sign is chosen, so -0.4 cents reads ±0 and not -0.
  const long cents = std::lround(note->cents);
  if (cents == 0) return note->name + " \u00B10";
  return note->name + (cents > 0 ? " +" : " -") + std::to_string(std::labs(cents));
}

std::string LevelText(std::optional<double> dbfs) {
  return dbfs ? Fixed(*dbfs, 2) : kAbsent;
}

std::string DcText(std::optional<double> percent) {
  return percent ? Fixed(*percent, 3, true) : kAbsent;
}

std::string PercentText(std::optional<double> percent) {
  if (!percent) return kAbsent;
  const double v = std::abs(*percent);
  const int decimals =
      v > 0 ? std::clamp(2 - static_cast<int>(std::floor(std::log10(v))), 0, 6) : 2;
  return Fixed(*percent, decimals);
}

std::string DecibelText(std::optional<double> db) {
  return db ? Fixed(*db, 1) : kAbsent;
}

std::string HumText(std::optional<double> hz) {
  return hz ? "HUM " + Fixed(*hz, 0) + " Hz" : std::string();
}

}  // namespace analysis
