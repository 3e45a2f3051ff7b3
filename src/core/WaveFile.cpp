/*
 * Wraps sample bytes in a RIFF/WAVE header and returns the whole image in one vector. The 16-bit
 * mono path packs its integers into bytes, derives a format from the rate and goes through the
 * general builder, so header layout and padding are decided in one place.
 */
#include "core/WaveFile.h"

#include <algorithm>
#include <array>

#include "core/LittleEndian.h"

namespace wavefile {
namespace {

void PutTag(std::uint8_t* at, const char (&tag)[5]) {
  std::copy(tag, tag + 4, at);
}

}  // namespace

std::vector<std::uint8_t> BuildImage(const WAVEFORMATEX& format,
                                     std::span<const std::uint8_t> samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size());
  // 3 data bytes get 1 pad byte: the RIFF length is then 38 + 3 + 1 = 42.
  const std::uint32_t pad = dataBytes % 2;

  // Starts uninitialised, so the writes below must together cover all 46 bytes.
  std::array<std::uint8_t, HeaderBytes> header;
  PutTag(&header[0], "RIFF");
  // Everything after the RIFF length field.
  le::Put32(&header[4], static_cast<std::uint32_t>(HeaderBytes - 8) + dataBytes + pad);
  PutTag(&header[8], "WAVE");
  PutTag(&header[12], "fmt ");
  le::Put32(&header[16], kWaveFormatBytes);
  SerializeWaveFormat(format, std::span<std::uint8_t, kWaveFormatBytes>(&header[20], 18));
  PutTag(&header[38], "data");
  le::Put32(&header[42], dataBytes);

  // Zero-filled, so the pad byte needs no write of its own.
  std::vector<std::uint8_t> image(HeaderBytes + dataBytes + pad, 0);
  std::copy(header.begin(), header.end(), image.begin());
  std::copy(samples.begin(), samples.end(), image.begin() + HeaderBytes);
  return image;
}

WAVEFORMATEX Mono16Format(std::uint32_t rate) {
  WAVEFORMATEX format;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = 2 * rate;
  format.cbSize = 0;
  return format;
}

std::vector<std::uint8_t> BuildMono16Image(std::span<const std::int32_t> samples,
                                           std::uint32_t rate) {
  std::vector<std::uint8_t> bytes(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Clamp before the cast, which keeps only the low 16 bits: 40000 would otherwise read back as
    // -25536.
    const std::int32_t value = std::clamp<std::int32_t>(samples[i], -32768, 32767);
    le::Put16(bytes.data() + 2 * i, static_cast<std::uint16_t>(value));
  }
  return BuildImage(Mono16Format(rate), bytes);
}

}  // namespace wavefile
