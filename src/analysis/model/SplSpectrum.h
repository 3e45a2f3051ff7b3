// Levels in dB SPL from levels relative to full scale: the capture device's calibration (the dB
// SPL a full-scale sine reads) added, and the measuring microphone's response at the frequency
// taken off, as the sound level meter and the bands take it off (MicResponse.h: interpolated on
// a log-frequency axis, flat beyond its ends). The spectrum reads in dB SPL through it, bin by
// bin, and the bands read from spectra band by band at their midbands.
//
// Plain values and arithmetic; a correction is read-only once made, safe on any thread.
#pragma once

#include <memory>

#include "measure/Measure.h"
#include "measure/MicResponse.h"

namespace analysis {

struct SplCorrection {
  double fullScaleDbSpl = 0;
  std::shared_ptr<const measure::MicResponse> mic;  // none: a flat microphone

  // What is added to a level at `hz` relative to full scale to read it in dB SPL.
  double DbAt(double hz) const { return fullScaleDbSpl - (mic ? mic->DbAt(hz) : 0.0); }
};

// `spectrum` (dBFS per bin, bin k at k binHz) in dB SPL, in place. The engine's floor for no
// power (-300 dBFS and below) stays where it is: it is no level.
void ToDbSpl(const SplCorrection& correction, measure::Spectrum& spectrum);

}  // namespace analysis
