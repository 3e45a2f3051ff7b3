/*
 * Checks that audio::ParseWaveImage finds the format and the samples in a RIFF/WAVE image held in
 * memory, and returns no value for a malformed one. The images are put together from chunks by the
 * riff_image.h helpers, so a test can give a chunk or the RIFF header a length that does not match
 * its content. Accepted images are checked for their sample bytes or count, and mostly for the
 * offset as well, because the result is a view into the caller's image and not a copy. Rejection
 * is tested by cutting images at every length and by a table of single defects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/wave_image.h"
#include "riff_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using support::riff::Chunk;
using support::riff::Image;
using support::riff::Put32;
using support::riff::PutTag;
using support::riff::SetRiffLength;
using Fmt = support::riff::FormatFields;

// A format chunk body, written field by field (independent of the layer's own serialiser).
Bytes FmtBody(const Fmt& f) {
  return support::riff::FormatBody(f);
}

// Six bytes, an even count, so no pad byte follows this chunk and the image ends with the last
// sample.
const Bytes kMonoSamples = {0x80, 0x90, 0xA0, 0x70, 0x60, 0x81};
const Bytes kStereoSamples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 2.5 frames of 4 bytes

Bytes Mono8() {
  return Image({{"fmt ", FmtBody({}), {}}, {"data", kMonoSamples, {}}});
}

Bytes Stereo16() {
  // The 16-byte format chunk stops before the extra size field, and a frame is 2 * 16 / 8 = 4
  // bytes.
  Fmt f{.channels = 2, .rate = 44100, .align = 4, .bits = 16, .bytes = 16};
  return Image({{"fmt ", FmtBody(f), {}}, {"data", kStereoSamples, {}}});
}

// The offset of `samples` in `image`, or -1 when it does not point into it.
std::ptrdiff_t OffsetIn(const Bytes& image, std::span<const std::uint8_t> samples) {
  const auto* begin = image.data();
  // Both ends are tested, so a view that starts inside the image but runs past it gives -1 as
  // well.
  if (samples.data() < begin || samples.data() + samples.size() > begin + image.size()) return -1;
  return samples.data() - begin;
}

TEST(ParseWaveImage, Mono8BitImage) {
  const Bytes image = Mono8();
  const auto parsed = audio::ParseWaveImage(image);
  ASSERT_TRUE(parsed.has_value());
  const WAVEFORMATEX expected{1, 1, 8000, 8000, 1, 8, 0};
  EXPECT_EQ(parsed->format, expected);
  EXPECT_EQ(Bytes(parsed->samples.begin(), parsed->samples.end()), kMonoSamples);
  // The RIFF header with its form type, the format chunk's header and 18-byte body, then the data
  // chunk's header: the samples start at byte 46.
  EXPECT_EQ(OffsetIn(image, parsed->samples), 12 + 8 + 18 + 8);
}

TEST(ParseWaveImage, Stereo16BitImageKeepsWholeFramesOnly) {
  const Bytes image = Stereo16();
  const auto parsed = audio::ParseWaveImage(image);
  ASSERT_TRUE(parsed.has_value());
  const WAVEFORMATEX expected{1, 2, 44100, 176400, 4, 16, 0};  // cbSize 0: a 16-byte chunk
  EXPECT_EQ(parsed->format, expected);
  // Ten bytes hold two whole frames of 4; the last two bytes are half a frame and are left out.
  EXPECT_EQ(Bytes(parsed->samples.begin(), parsed->samples.end()),
            Bytes(kStereoSamples.begin(), kStereoSamples.begin() + 8));
  EXPECT_EQ(OffsetIn(image, parsed->samples), 12 + 8 + 16 + 8);
}

TEST(ParseWaveImage, ReadsCbSizeOfALongFormatChunk) {
  const Bytes image =
      Image({{"fmt ", FmtBody({.cbSize = 0x1234, .bytes = 20}), {}}, {"data", kMonoSamples, {}}});
  const auto parsed = audio::ParseWaveImage(image);
  ASSERT_TRUE(parsed.has_value());
  // The field is passed on as it stands, even though the chunk has only 2 bytes after it.
  EXPECT_EQ(parsed->format.cbSize, 0x1234);
  EXPECT_EQ(OffsetIn(image, parsed->samples), 12 + 8 + 20 + 8);
}

TEST(ParseWaveImage, SkipsUnknownChunksAndTheirPadBytes) {
  // Odd-sized chunks before and after the format chunk: each is followed by a pad byte, which
  // must be skipped or the next chunk header is read one byte off.
  const Bytes image = Image({{"LIST", {'a', 'b', 'c'}, {}},
                             {"fmt ", FmtBody({}), {}},
                             {"fact", {9}, {}},
                             {"data", kMonoSamples, {}}});
  const auto parsed = audio::ParseWaveImage(image);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(Bytes(parsed->samples.begin(), parsed->samples.end()), kMonoSamples);
  // The 3-byte chunk takes 4 bytes and the 1-byte chunk takes 2 with their padding, while the
  // length fields still say 3 and 1. The samples start at byte 68.
  EXPECT_EQ(OffsetIn(image, parsed->samples), 12 + (8 + 4) + (8 + 18) + (8 + 2) + 8);
}

TEST(ParseWaveImage, IgnoresBytesPastTheRiffChunk) {
  Bytes image = Mono8();
  // The RIFF length was set when the image was built and does not count what is appended now, so
  // the chunk must end here, at byte 52.
  const std::size_t riffEnd = image.size();
  // Trailing bytes that would look like a further, larger data chunk if read.
  PutTag(image, "data");
  Put32(image, 4);
  Put32(image, 0xDEADBEEF);
  const auto parsed = audio::ParseWaveImage(image);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(Bytes(parsed->samples.begin(), parsed->samples.end()), kMonoSamples);
  EXPECT_LE(static_cast<std::size_t>(OffsetIn(image, parsed->samples)) + parsed->samples.size(),
            riffEnd);
}

TEST(ParseWaveImage, ReadsAnImageAtAnOddAddress) {
  // Integers are read byte by byte: an image that starts at an odd address parses the same
  // (UndefinedBehaviorSanitizer reports misaligned loads otherwise).
  const Bytes image = Stereo16();
  Bytes shifted(image.size() + 1, 0xEE);
  std::copy(image.begin(), image.end(), shifted.begin() + 1);
  // The vector's storage is aligned for any basic type, so one byte further is an odd address.
  const auto parsed = audio::ParseWaveImage(std::span(shifted).subspan(1));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->format.nSamplesPerSec, 44100u);
  EXPECT_EQ(parsed->samples.size(), 8u);
}

TEST(ParseWaveImage, EveryTruncatedPrefixIsRejected) {
  const Bytes image = Stereo16();
  // Stops one byte short of the full image, which is valid. The RIFF length still names the full
  // size, so each cut contradicts it.
  for (std::size_t n = 0; n < image.size(); ++n) {
    // A vector of exactly n bytes, so that AddressSanitizer reports any read past it.
    const Bytes prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(audio::ParseWaveImage(prefix).has_value()) << "prefix of " << n << " bytes";
  }
}

TEST(ParseWaveImage, EveryTruncatedPrefixWithAMatchingRiffLengthIsRejected) {
  // The RIFF length agrees with the cut, so the chunk walk itself must notice the cut chunk.
  const Bytes image =
      Image({{"LIST", {'a', 'b', 'c'}, {}}, {"fmt ", FmtBody({}), {}}, {"data", {1, 2, 3, 4}, {}}});
  // Starts at 12 bytes, the RIFF header and form type with no chunk at all. The RIFF length does
  // not count its own 8 leading bytes, so there it is set to 4.
  for (std::size_t n = 12; n < image.size(); ++n) {
    Bytes prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
    SetRiffLength(prefix, static_cast<std::uint32_t>(n - 8));
    EXPECT_FALSE(audio::ParseWaveImage(prefix).has_value()) << "prefix of " << n << " bytes";
  }
}

struct MalformedCase {
  const char* name;
  Bytes image;
};

// Takes the image by value, so the caller's image stays intact and can serve for several cases.
Bytes WithRiffLength(Bytes image, std::uint32_t length) {
  SetRiffLength(image, length);
  return image;
}

std::vector<MalformedCase> MalformedCases() {
  // The third member of a chunk is the length to declare; left empty, the true length is used.
  const Chunk fmt{"fmt ", FmtBody({}), {}};
  const Chunk data{"data", kMonoSamples, {}};
  const Bytes mono = Mono8();
  // The right length for the valid image, 52 - 8 = 44. The cases below move it by a byte or two to
  // test the boundary.
  const auto monoLength = static_cast<std::uint32_t>(mono.size() - 8);
  // Changes only the format chunk and keeps valid data after it, so a rejection is due to the
  // format.
  auto withFmt = [&](const Fmt& f) { return Image({{"fmt ", FmtBody(f), {}}, data}); };
  // In the wrapped case, 65535 channels of 2 bytes need 131070 = 0x1FFFE, whose low 16 bits are
  // 0xFFFE, the value given. A check done in 16 bits would accept it. Likewise, lengths of
  // 0xFFFFFFFF would wrap around if added to an offset in 32 bits.
  return {
      {"wrong RIFF magic", Image({fmt, data}, "RIFX")},
      {"wrong WAVE form", Image({fmt, data}, "RIFF", "AVI ")},
      {"RIFF length past the end", WithRiffLength(mono, monoLength + 1)},
      {"RIFF length 0xFFFFFFFF", WithRiffLength(mono, 0xFFFFFFFFu)},
      {"RIFF length too short for the form type", WithRiffLength(mono, 3)},
      {"data chunk past a short RIFF length", WithRiffLength(mono, monoLength - 2)},
      {"data length past the end", Image({fmt, {"data", kMonoSamples, 7}})},
      {"data length 0xFFFFFFFF", Image({fmt, {"data", kMonoSamples, 0xFFFFFFFFu}})},
      {"unknown chunk length past the end", Image({fmt, {"LIST", {1, 2}, 100}, data})},
      {"unknown chunk length 0xFFFFFFFF", Image({fmt, {"LIST", {1, 2}, 0xFFFFFFFFu}, data})},
      {"fmt length 0xFFFFFFFF", Image({{"fmt ", FmtBody({}), 0xFFFFFFFFu}, data})},
      {"fmt chunk of 14 bytes", withFmt({.bytes = 14})},
      {"fmt chunk of 0 bytes", withFmt({.bytes = 0})},
      {"zero channels", withFmt({.channels = 0, .align = 0})},
      {"zero rate", withFmt({.rate = 0})},
      {"0-bit samples", withFmt({.align = 0, .bits = 0})},
      {"12-bit samples", withFmt({.align = 1, .bits = 12})},
      {"24-bit samples", withFmt({.align = 3, .bits = 24})},
      {"32-bit samples", withFmt({.align = 4, .bits = 32})},
      {"IEEE float tag", withFmt({.tag = 3})},
      {"extensible tag", withFmt({.tag = 0xFFFE})},
      {"tag 0", withFmt({.tag = 0})},
      {"block align too small", withFmt({.channels = 2, .align = 2, .bits = 16})},
      {"block align too large", withFmt({.align = 2})},
      {"block align of 65535 channels wrapped to 16 bits",
       withFmt({.channels = 0xFFFF, .align = 0xFFFE, .bits = 16})},
      {"no data chunk", Image({fmt})},
      {"no data chunk after an unknown one", Image({fmt, {"LIST", {1, 2, 3}, {}}})},
      {"no chunks at all", Image({})},
      {"data before fmt", Image({data, fmt})},
      {"no fmt chunk", Image({data})},
      {"two fmt chunks", Image({fmt, fmt, data})},
  };
}

TEST(ParseWaveImage, RejectsMalformedImages) {
  for (const MalformedCase& c : MalformedCases()) {
    EXPECT_FALSE(audio::ParseWaveImage(c.image).has_value()) << c.name;
  }
}

}  // namespace
