#include "core/ToneClip.h"

#include <cmath>
#include <span>

#include "audio/le_bytes.h"

namespace tones {
namespace {

// Radians per second of the clip's sine; not the stream's ToneFreq2, which counts cycles.
constexpr double ClipAngularRate = 1500.0;
constexpr int SampleMidpoint = 127;

void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  le::Put32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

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
  const std::int32_t sampleCount = ClipSampleCount;
  // Everything after the RIFF length field, known before anything is written.
  const std::uint32_t riffLength = 4 + 4 + 4 + kWaveFormatBytes + 4 + 4 + sampleCount;

  std::vector<std::uint8_t> image;
  image.reserve(8 + riffLength);
  PutTag(image, "RIFF");
  PutU32(image, riffLength);
  PutTag(image, "WAVE");
  PutTag(image, "fmt ");
  PutU32(image, kWaveFormatBytes);
  std::uint8_t record[kWaveFormatBytes];
  SerializeWaveFormat(format, std::span<std::uint8_t, kWaveFormatBytes>(record));
  image.insert(image.end(), record, record + kWaveFormatBytes);
  PutTag(image, "data");
  PutU32(image, static_cast<std::uint32_t>(sampleCount));

  for (std::int32_t e = 1; e <= sampleCount; ++e) {
    const double angle = e * ClipAngularRate / ClipRate;
    const int offset = static_cast<int>(std::trunc(amplitude * std::sin(angle)));
    image.push_back(static_cast<std::uint8_t>(SampleMidpoint + offset));  // low eight bits
  }
  return image;
}

}  // namespace tones
