// `vokamir-measure --calibrate DB [--device NAME]` (and `vokamir --calibrate`, handed over):
// listens to a sound level calibrator on the capture device (a steady tone, typically 1 kHz or 250
// Hz at 94 or 114 dB SPL) and keeps, for that device, the dB SPL a full-scale sine reads there,
// with the day, in the settings file; from then on --measure reads that device's levels in dB SPL.
//
// It measures a few seconds once the tone has settled and checks that the sound is a steady tone
// (its level within 0.5 dB over the seconds measured, nearly all of its power in one tone) and
// not clipped. The result is one line on standard output, status 0; no steady tone, clipping, no
// sound at all or no sound system is one line on standard error, status 1; a bad level, status 2.
#pragma once

#include <string>

#include "headless/MeasureLine.h"

namespace headless {

int RunCalibrateCommand(const MeasureLine& line, const std::string& remembered);

}  // namespace headless
