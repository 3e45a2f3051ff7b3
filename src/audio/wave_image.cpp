#include "audio/wave_image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/LittleEndian.h"

namespace audio {
namespace {

bool IsTag(const std::uint8_t* p, const char (&tag)[5]) {
  return p[0] == static_cast<std::uint8_t>(tag[0]) && p[1] == static_cast<std::uint8_t>(tag[1]) &&
         p[2] == static_cast<std::uint8_t>(tag[2]) && p[3] == static_cast<std::uint8_t>(tag[3]);
}

constexpr std::size_t kChunkHeaderBytes = 8;  // four-character identifier + 32-bit length
constexpr std::size_t kMinFormatBytes = 16;   // a format chunk without cbSize

// Reads and checks a format chunk body of `size` bytes (at least 16; a chunk of 16 has no
// cbSize, which then reads 0).
std::optional<WAVEFORMATEX> ParseFormat(const std::uint8_t* body, std::size_t size) {
  std::array<std::uint8_t, kWaveFormatBytes> record{};
  std::memcpy(record.data(), body, std::min(size, kWaveFormatBytes));
  const WAVEFORMATEX format = DeserializeWaveFormat(record);
  if (!IsRunnablePcm(format)) return std::nullopt;
  return format;
}

}  // namespace

std::optional<WaveImage> ParseWaveImage(std::span<const std::uint8_t> image) {
  if (image.size() < 12) return std::nullopt;
  const std::uint8_t* base = image.data();
  if (!IsTag(base, "RIFF") || !IsTag(base + 8, "WAVE")) return std::nullopt;
  // The RIFF chunk must fit the image; bytes past its end are not part of the image.
  const std::uint32_t riffLength = le::Get32(base + 4);
  if (riffLength > image.size() - 8) return std::nullopt;
  const std::size_t end = 8 + std::size_t{riffLength};
  if (end < 12) return std::nullopt;  // a length too short to hold "WAVE"

  std::optional<WAVEFORMATEX> format;
  std::size_t pos = 12;
  // Every comparison is a subtraction from `end` after `pos <= end` is known, so no sum can wrap.
  while (end - pos >= kChunkHeaderBytes) {
    const std::uint8_t* header = base + pos;
    const std::uint32_t length = le::Get32(header + 4);
    pos += kChunkHeaderBytes;
    if (length > end - pos) return std::nullopt;  // body past the end
    const std::uint8_t* body = base + pos;

    if (IsTag(header, "fmt ")) {
      if (format) return std::nullopt;  // a second format chunk: which one would the data follow?
      if (length < kMinFormatBytes) return std::nullopt;
      format = ParseFormat(body, length);
      if (!format) return std::nullopt;
    } else if (IsTag(header, "data")) {
      if (!format) return std::nullopt;  // the format chunk comes first
      const std::size_t wholeFrames = length - length % format->nBlockAlign;
      return WaveImage{*format, std::span<const std::uint8_t>(body, wholeFrames)};
    }

    // Next chunk; an odd-sized body is followed by one pad byte.
    pos += length;
    if (length % 2 != 0) {
      if (pos == end) break;
      ++pos;
    }
  }
  return std::nullopt;  // no data chunk
}

}  // namespace audio
