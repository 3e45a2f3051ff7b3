// What the analysis window's gui tests share: known spectra and readings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "measure/Measure.h"

namespace analysistest {

// 48 kHz, 2048 points: 1025 bins 23.4375 Hz apart.
inline constexpr double kBinHz = 23.4375;
inline constexpr int kBins = 1025;
inline constexpr int kToneBin = 44;  // 1031.25 Hz

// A spectrum as the engine hands it: a rough floor near -100 dBFS (`phase` moves its ripples), a
// tone at `toneBin` of `toneDb` with its window's skirt, its harmonics 60 dB and more below it,
// and hum at bin 2.
inline measure::Spectrum KnownSpectrum(int toneBin = kToneBin, float toneDb = 0, double phase = 0) {
  measure::Spectrum s{kBinHz, std::vector<float>(kBins)};
  for (int k = 0; k < kBins; ++k) {
    s.dbfs[k] = static_cast<float>(-100 + 6 * std::sin(k * 0.37 + phase) +
                                   4 * std::sin(k * 1.91 + 2 * phase) - k * 0.004);
  }
  const auto tone = [&](int bin, float db) {
    const float skirt[] = {0, -6, -30, -60};
    for (int d = -3; d <= 3; ++d) {
      const int k = bin + d;
      if (k < 0 || k >= kBins) continue;
      s.dbfs[k] = std::max(s.dbfs[k], db + skirt[std::abs(d)]);
    }
  };
  s.dbfs[2] = -80;
  for (int h = 1; h <= 6 && h * toneBin < kBins - 3; ++h) {
    tone(h * toneBin, h == 1 ? toneDb : toneDb - 50 - 6 * h);
  }
  return s;
}

inline measure::ChannelReadings KnownChannel(double f0, double rms) {
  measure::ChannelReadings c;
  c.rmsDbfs = rms;
  c.peakDbfs = rms + 3.0103;
  c.dcPercent = 0.0012;
  c.f0Hz = f0;
  c.f0Dbfs = rms;
  c.note = measure::Note{"B5", 21.31};
  c.thdPercent = 0.00312;
  c.thdDb = -90.1;
  c.harmonics = 9;
  c.thdnDb = -88.5;
  c.sinadDb = 88.5;
  c.snrDb = 95.26;
  return c;
}

}  // namespace analysistest
