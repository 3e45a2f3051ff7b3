// What the analysis window's gui tests share: known spectra, readings and frames, and a host
// for views made on their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/MeasuringThread.h"
#include "analysis/View.h"
#include "measure/Bands.h"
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

// A host that counts what the views ask of it.
struct FakeHost final : analysis::ViewHost {
  int resets = 0;
  std::vector<std::pair<int, char>> bands;  // each SetBands
  int calibrations = 0;
  void ResetLevels() override { ++resets; }
  void SetBands(int b, char weighting) override { bands.emplace_back(b, weighting); }
  void CalibrationChanged() override { ++calibrations; }
};

// A stereo frame with everything a view may show: the spectra, the engine's readings and, with
// `readings`, the live readings (the meter's, loudness, and third-octave bands at 48 kHz whose
// levels fall by 1 dB a band from -20, the right channel's 10 dB lower; its LAF reads -30);
// every level `shiftDb` higher.
inline analysis::MeasuredFrame KnownFrame(double timeS, bool readings = true, double shiftDb = 0) {
  analysis::MeasuredFrame frame;
  frame.timeS = timeS;
  const auto shift = static_cast<float>(shiftDb);
  frame.spectra = {KnownSpectrum(kToneBin, shift, timeS),
                   KnownSpectrum(3 * kToneBin, shift - 20, timeS)};
  frame.source = {48000, 2048, measure::Window::kHann};
  frame.hasReadings = readings;
  if (!readings) return frame;
  frame.readings.timeS = timeS;
  frame.readings.channels = {KnownChannel(1000, shiftDb - 3.0103),
                             KnownChannel(3000, shiftDb - 23)};
  measure::MeterReadings m;
  m.laf = shiftDb - 12.5;
  m.las = shiftDb - 13.3;
  m.laeq = shiftDb - 14.04;
  m.lcf = shiftDb - 11;
  m.lceq = shiftDb - 10.5;
  m.lzf = shiftDb - 9.7;
  m.lzeq = shiftDb - 9;
  m.lafmax = shiftDb - 6.5;
  m.lcpeak = shiftDb - 2.3;
  m.laeqTotal = shiftDb - 14.04;
  m.leqSeconds = timeS;
  frame.live.meter = {m, m};
  frame.live.meter[1].laf = shiftDb - 30;
  frame.live.loudness.momentary = shiftDb - 22.5;
  frame.live.loudness.shortTerm = shiftDb - 23.4;
  frame.live.loudness.integrated = shiftDb - 23.1;
  frame.live.loudness.range = 6.2;
  frame.live.loudness.truePeakDbtp = {shiftDb - 1.5, shiftDb - 3.0};
  frame.bands =
      std::make_shared<const std::vector<measure::Band>>(measure::OctaveBands(3, 48000, 20));
  frame.live.bands = frame.bands.get();
  for (int c = 0; c < 2; ++c) {
    std::vector<std::optional<double>> levels;
    for (std::size_t b = 0; b < frame.bands->size(); ++b)
      levels.push_back(shiftDb - 20.0 - static_cast<double>(b) - 10 * c);
    frame.live.bandLevels.push_back(std::move(levels));
  }
  return frame;
}

}  // namespace analysistest
