// The verdict line's texts, from the engine's readings: plain functions, no widgets. A reading
// that has no meaning (an empty optional) reads "—" everywhere.
#pragma once

#include <optional>
#include <string>

#include "measure/Measure.h"

namespace analysis {

inline constexpr const char kAbsent[] = "\u2014";  // "—"

std::string FrequencyText(std::optional<double> hz);  // "1000.00 Hz"
// The nearest note and how far off it is, in whole cents: "B5 +21", "A4 -3", "A4 ±0".
std::string NoteText(const std::optional<measure::Note>& note);
std::string LevelText(std::optional<double> dbfs);       // "-3.01" (dBFS)
std::string DcText(std::optional<double> percent);       // "+0.012" (% of full scale)
std::string PercentText(std::optional<double> percent);  // three significant digits: "0.00312"
std::string DecibelText(std::optional<double> db);       // "-96.3"
std::string HumText(std::optional<double> hz);           // "HUM 50 Hz"; empty without hum

}  // namespace analysis
