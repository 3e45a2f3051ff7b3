#include "core/ToneClip.h"

#include <cmath>

#include "core/WaveFile.h"

namespace tones {
namespace {

// Radians per second of the clip's sine; not the stream's ToneFreq2, which counts cycles.
constexpr double ClipAngularRate = 1500.0;
constexpr int SampleMidpoint = 127;

}  // namespace

void FillClipFormat(WAVEFORMATEX& format) {
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = ClipChannels;
  format.nSamplesPerSec = ClipRate;
  format.wBitsPerSample = 8;
  format.nBlockAlign = static_cast<WORD>((format.nChannels * format.wBitsPerSample) >> 3);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  format.cbSize = 0;
}

std::vector<std::uint8_t> BuildToneClipImage(std::uint8_t amplitude, const WAVEFORMATEX& format) {
  std::vector<std::uint8_t> samples;
  samples.reserve(ClipSampleCount);
  for (std::int32_t e = 1; e <= ClipSampleCount; ++e) {
    const double angle = e * ClipAngularRate / ClipRate;
    const int offset = static_cast<int>(std::trunc(amplitude * std::sin(angle)));
    samples.push_back(static_cast<std::uint8_t>(SampleMidpoint + offset));  // low eight bits
  }
  // An even count: the image has no pad byte, ClipImageBytes long.
  return wavefile::BuildImage(format, samples);
}

}  // namespace tones
