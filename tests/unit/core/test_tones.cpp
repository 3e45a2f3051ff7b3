/*
 * Pins the byte-exact output of two tone generators: a complete 8-bit mono wave image, and a
 * 16-bit stereo stream filled buffer by buffer. The clip tests build an image from an amplitude
 * and a format record, then check header, samples and length fields separately, since the record
 * shapes only the format chunk. The stream tests keep two phases and a rate in a small state
 * struct and pass them to successive fills, so that the end of one buffer is the start of the
 * next. Expected values are literals or are worked out here, apart from the generators.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "audio/wave_image.h"
#include "core/ToneClip.h"
#include "core/ToneStream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian read. The top byte is widened before its shift because a byte promotes to int, and
// a value of 128 or more shifted by 24 would not fit one. The caller must leave four bytes from
// offset on.
std::uint32_t ReadU32(const Bytes& bytes, std::size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The record starts uninitialised, so this relies on FillClipFormat setting each field;
// FillClipFormatOverwritesEveryField checks that.
WAVEFORMATEX ClipFormat() {
  WAVEFORMATEX format;
  tones::FillClipFormat(format);
  return format;
}

// Offset of the first sample: 12 bytes of RIFF header, 8 + 18 of format chunk (the record with its
// cbSize) and 8 of data chunk header.
constexpr std::size_t kHeader = 46;

// ---- The tone clip ----

TEST(ToneClip, DefaultImageHeaderBytes) {
  const Bytes image = tones::BuildToneClipImage(16, ClipFormat());
  ASSERT_EQ(image.size(), 5558u);
  // The little-endian fields: 0x15AE = 5550 is the RIFF size, 0x12 = 18 the format chunk's length,
  // 0x2B11 = 11025 both rates, and 0x1588 = 5512 the data length.
  const Bytes expected = {0x52, 0x49, 0x46, 0x46, 0xAE, 0x15, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45,
                          0x66, 0x6D, 0x74, 0x20, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0x11, 0x2B, 0x00, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00,
                          0x00, 0x00, 0x64, 0x61, 0x74, 0x61, 0x88, 0x15, 0x00, 0x00};
  EXPECT_EQ(Bytes(image.begin(), image.begin() + kHeader), expected);
}

TEST(ToneClip, LengthFieldsMatchTheImage) {
  const Bytes image = tones::BuildToneClipImage(16, ClipFormat());
  // The RIFF size leaves out its own tag and length field, hence the 8.
  EXPECT_EQ(ReadU32(image, 4), image.size() - 8);
  EXPECT_EQ(ReadU32(image, 42), 5512u);
  EXPECT_EQ(image.size() - kHeader, 5512u);
}

TEST(ToneClip, DefaultSamples) {
  const Bytes image = tones::BuildToneClipImage(16, ClipFormat());
  ASSERT_EQ(image.size(), 5558u);
  const Bytes samples(image.begin() + kHeader, image.end());
  // The sine's argument is in radians, with no factor 2 pi: e = 1 gives 16 sin(0.136) = 2.17, cut
  // to 2, so 129.
  const Bytes first = {129, 131, 133, 135, 137, 138, 140, 141,
                       142, 142, 142, 142, 142, 142, 141, 140};
  EXPECT_EQ(Bytes(samples.begin(), samples.begin() + 16), first);
  EXPECT_EQ(samples[5510], 140);
  EXPECT_EQ(samples[5511], 139);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Truncation toward zero keeps the swing at 15 for amplitude 16, because the sine stays just
    // short of 1: 127 - 15 = 112 and 127 + 15 = 142.
    ASSERT_GE(samples[i], 112) << "sample " << i;
    ASSERT_LE(samples[i], 142) << "sample " << i;
  }
  // The extremes: 142 first at e = 9, 112 first at e = 33 (sample e is at index e - 1).
  EXPECT_EQ(std::find(samples.begin(), samples.end(), 142) - samples.begin(), 8);
  EXPECT_EQ(std::find(samples.begin(), samples.end(), 112) - samples.begin(), 32);
}

TEST(ToneClip, SamplesKeepTheLowEightBitsOfLargeAmplitudes) {
  // With amplitude 255, 127 + T leaves 0..255: only its low eight bits are stored.
  const Bytes image = tones::BuildToneClipImage(255, ClipFormat());
  // At e = 12, 255 sin(1.633) = 254.5 is cut to 254, and 127 + 254 = 381 keeps 381 - 256 = 125. At
  // e = 35 the sum is 127 - 254 = -127, stored as 129.
  const std::pair<int, int> cases[] = {
      {1, 161}, {2, 195}, {12, 125 /* 381 */}, {35, 129 /* -127 */}};
  for (const auto& [e, expected] : cases)
    EXPECT_EQ(image[kHeader + e - 1], expected) << "e = " << e;
  const Bytes silent = tones::BuildToneClipImage(0, ClipFormat());
  EXPECT_EQ(std::count(silent.begin() + kHeader, silent.end(), 127), 5512);
}

// Every sample for a spread of amplitudes, against the sine computed here in extended
// precision: 127 + trunc(A sin(e 1500 / 11025)), low eight bits, e = 1..5512. The samples are the
// clip's alone: whatever format record the image is built with (the capture format before the
// first clip, a record full of ones) changes the format chunk, never a sample.
TEST(ToneClip, EverySampleMatchesTheSineComputedApartWhateverTheRecordItIsGiven) {
  const WAVEFORMATEX records[] = {
      ClipFormat(),
      {1, 1, 20000, 40000, 2, 16, 0},
      {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const int amplitude : {0, 1, 16, 100, 127, 128, 200, 255}) {
    Bytes expected;
    for (int e = 1; e <= 5512; ++e) {
      const long double t = amplitude * std::sin(e * 1500.0L / 11025.0L);
      // Truncate first, then add 127: truncating the sum would round negative half-waves
      // differently. The cast to an unsigned byte wraps modulo 256, for negative sums too.
      expected.push_back(static_cast<std::uint8_t>(127 + static_cast<int>(std::trunc(t))));
    }
    for (const WAVEFORMATEX& record : records) {
      const Bytes image = tones::BuildToneClipImage(static_cast<std::uint8_t>(amplitude), record);
      // Must stop the test on a mismatch, since the loop below indexes the image by the expected
      // length.
      ASSERT_EQ(image.size(), kHeader + expected.size());
      std::size_t differences = 0, first = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // The count rises only on a mismatch, thanks to the short circuit, and its old value of 0
        // marks the first one.
        if (image[kHeader + i] != expected[i] && differences++ == 0) first = i;
      }
      EXPECT_EQ(differences, 0u) << "amplitude " << amplitude << ", record rate "
                                 << record.nSamplesPerSec << ": first at e = " << first + 1 << ", "
                                 << int(image[kHeader + first]) << " instead of "
                                 << int(expected[first]);
    }
  }
}

TEST(ToneClip, FormatChunkHoldsTheRecordItIsGiven) {
  // The capture format, as the record holds it before the first clip.
  const WAVEFORMATEX capture{1, 1, 20000, 40000, 2, 16, 0};
  const Bytes image = tones::BuildToneClipImage(16, capture);
  const Bytes expected = {0x01, 0x00, 0x01, 0x00, 0x20, 0x4E, 0x00, 0x00, 0x40,
                          0x9C, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00};
  // Bytes 20 to 37 are the record itself, after the RIFF header and the chunk's tag and length.
  EXPECT_EQ(Bytes(image.begin() + 20, image.begin() + 38), expected);
}

TEST(ToneClip, FillClipFormatOverwritesEveryField) {
  const WAVEFORMATEX before[] = {
      {},
      {1, 1, 20000, 40000, 2, 16, 0},
      {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
  };
  const WAVEFORMATEX clip{1, 1, 11025, 11025, 1, 8, 0};
  for (WAVEFORMATEX format : before) {
    tones::FillClipFormat(format);
    EXPECT_EQ(format, clip);
  }
}

TEST(ToneClip, ImageParsesAsTheClip) {
  const Bytes image = tones::BuildToneClipImage(16, ClipFormat());
  const auto parsed = audio::ParseWaveImage(image);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->format, ClipFormat());
  // Compares addresses, not contents: the parsed samples are a view into the image, which must
  // outlive them.
  EXPECT_EQ(parsed->samples.data(), image.data() + kHeader);
  EXPECT_EQ(parsed->samples.size(), 5512u);
}

// ---- The dual-tone stream ----

using Frame = std::pair<int, int>;

// Decodes interleaved left-over-right pairs of 4 bytes; a shorter tail is dropped. The 16-bit cast
// restores the sign, so 0xFEEE reads -274.
std::vector<Frame> Frames(const Bytes& buffer) {
  std::vector<Frame> frames;
  for (std::size_t i = 0; i + 4 <= buffer.size(); i += 4) {
    const auto v1 = static_cast<std::int16_t>(buffer[i] | (buffer[i + 1] << 8));
    const auto v2 = static_cast<std::int16_t>(buffer[i + 2] | (buffer[i + 3] << 8));
    frames.emplace_back(v1, v2);
  }
  return frames;
}

// Carries the stream between fills: FillToneBuffer advances both phases, counted in cycles, in
// place. It must stay an aggregate for the designated initialisers, which supply the rate, as that
// has no default.
struct StreamState {
  double phase1 = 0.0;
  double phase2 = 0.0;
  std::uint32_t rate;
  Bytes Fill(std::size_t frames) {
    // The 0xAA filler makes bytes the fill leaves unwritten differ from silence.
    Bytes buffer(frames * 4, 0xAA);
    tones::FillToneBuffer(buffer, phase1, phase2, rate);
    return buffer;
  }
};

TEST(ToneStream, FirstFramesFromPhaseZero) {
  // At 20000 the phases step by 500/20000 = 0.025 and 1500/20000 = 0.075 cycles, so frame 1 is 500
  // sin(9°) = 78.2 and 1000 sin(27°) = 453.99, truncated to 78 and 453.
  const struct {
    std::uint32_t rate;
    std::vector<Frame> frames;
  } cases[] = {
      {20000, {{0, 0}, {78, 453}, {154, 809}, {226, 987}, {293, 951}, {353, 707}}},
      {11025, {{0, 0}, {140, 754}, {269, 990}, {377, 545}, {454, -274}, {494, -905}}},
  };
  for (const auto& c : cases) {
    StreamState s{.rate = c.rate};
    EXPECT_EQ(Frames(s.Fill(6)), c.frames) << "rate " << c.rate;
  }
}

TEST(ToneStream, FramesAreLittleEndianSigned16Bit) {
  StreamState s{.rate = 11025};
  const Bytes buffer = s.Fill(6);
  // Frame 4 is (454, -274): 0x01C6 and 0xFEEE.
  const Bytes frame4(buffer.begin() + 16, buffer.begin() + 20);
  EXPECT_EQ(frame4, (Bytes{0xC6, 0x01, 0xEE, 0xFE}));
}

TEST(ToneStream, OneBufferAdvancesThePhasesByWholeSteps) {
  StreamState s{.rate = 20000};
  const Bytes buffer = s.Fill(tones::ToneFramesPerBuffer);
  ASSERT_EQ(buffer.size(), tones::ToneBufferBytes);
  // 65536 steps of 0.025 and 0.075 cycles.
  EXPECT_NEAR(s.phase1, 0.4, 1e-9);
  // The phases wrap at whole cycles: 65536 x 0.075 = 4915.2 leaves 0.2. The tolerance covers
  // rounding gathered over that many additions.
  EXPECT_NEAR(s.phase2, 0.2, 1e-9);
  for (const auto& [v1, v2] : Frames(buffer)) {
    ASSERT_LE(std::abs(v1), 500);
    ASSERT_LE(std::abs(v2), 1000);
  }
}

TEST(ToneStream, ConsecutiveBuffersContinueTheStream) {
  for (std::uint32_t rate : {20000u, 11025u}) {
    StreamState split{.rate = rate};
    Bytes two = split.Fill(tones::ToneFramesPerBuffer);
    const Bytes second = split.Fill(tones::ToneFramesPerBuffer);
    two.insert(two.end(), second.begin(), second.end());

    StreamState whole{.rate = rate};
    EXPECT_TRUE(whole.Fill(2 * tones::ToneFramesPerBuffer) == two) << "rate " << rate;
    // Exact equality on doubles is intended: both runs must do the same additions and wraps in the
    // same order, so wrapping only at a buffer's end could break it.
    EXPECT_EQ(whole.phase1, split.phase1);
    EXPECT_EQ(whole.phase2, split.phase2);
  }
}

TEST(ToneStream, RateChangeTakesEffectAtTheNextPhaseStep) {
  StreamState s{.rate = 20000};
  const Bytes first = s.Fill(3);
  s.rate = 11025;  // a clip played between two fills
  const Bytes second = s.Fill(3);
  // The first frame after the change still has the phase stepped at 20000 per second; the
  // steps from then on are 500/11025 and 1500/11025.
  EXPECT_EQ(Frames(first), (std::vector<Frame>{{0, 0}, {78, 453}, {154, 809}}));
  // Each frame is computed before its phase steps: 226 comes from 3 x 0.025 = 0.075 cycles, and
  // 343 from 0.075 + 500/11025 = 0.1204.
  EXPECT_EQ(Frames(second), (std::vector<Frame>{{226, 987}, {343, 766}, {431, 18}}));
  EXPECT_NEAR(s.phase1, 3 * 0.025 + 3 * 500.0 / 11025, 1e-12);
  EXPECT_NEAR(s.phase2, 3 * 0.075 + 3 * 1500.0 / 11025, 1e-12);
}

TEST(ToneStream, FillsWholeFramesOnly) {
  // Ten bytes hold two frames and two spare bytes, which must neither be written nor advance the
  // phases.
  Bytes buffer(10, 0xAA);
  StreamState s{.rate = 20000};
  tones::FillToneBuffer(buffer, s.phase1, s.phase2, s.rate);
  EXPECT_EQ(Frames(buffer), (std::vector<Frame>{{0, 0}, {78, 453}}));
  EXPECT_EQ(buffer[8], 0xAA);
  EXPECT_EQ(buffer[9], 0xAA);
  EXPECT_NEAR(s.phase1, 0.05, 1e-15);
  EXPECT_NEAR(s.phase2, 0.15, 1e-15);
}

}  // namespace
