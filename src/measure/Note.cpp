// The nearest equal-tempered note to a frequency.
#include <cmath>

#include "measure/Measure.h"

namespace measure {

std::optional<Note> NearestNote(double hz, double a4Hz) {
  if (!(hz > 0) || !std::isfinite(hz) || !(a4Hz > 0) || !std::isfinite(a4Hz)) return std::nullopt;
  static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
  // MIDI numbering: A4 is 69, C4 (middle C) is 60; octaves change at C.
  const double key = 69 + 12 * std::log2(hz / a4Hz);
  if (std::fabs(key) > 1e6) return std::nullopt;
  const double nearest = std::floor(key + 0.5);  // cents in [-50, 50)
  const long number = static_cast<long>(nearest);
  const long pitchClass = ((number % 12) + 12) % 12;
  const long octave = (number - pitchClass) / 12 - 1;
  Note note;
  note.name = std::string(kNames[pitchClass]) + std::to_string(octave);
  note.cents = 100 * (key - nearest);
  return note;
}

}  // namespace measure
