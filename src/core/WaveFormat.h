// The PCM format record, as RIFF/WAVE files and the waveform audio calls both carry it: the one
// definition below the sound layer and the wave images alike. In memory it is an ordinary
// struct; on the wire (a RIFF format chunk) it is exactly 18 bytes, little-endian, in this field
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
  bool operator==(const WAVEFORMATEX&) const = default;
};

inline constexpr std::size_t kWaveFormatBytes = 18;
inline constexpr WORD WAVE_FORMAT_PCM = 1;

// Writes the 18 bytes of `format` into `out`.
void SerializeWaveFormat(const WAVEFORMATEX& format, std::span<std::uint8_t, kWaveFormatBytes> out);
// Reads 18 bytes back into a record: the one decoder of the record (a RIFF format chunk too).
WAVEFORMATEX DeserializeWaveFormat(std::span<const std::uint8_t, kWaveFormatBytes> in);
