// The program's one-line messages: outside text echoed in them is escaped and cut (report::Echo),
// and every line is whole, prefixed and short (report::Line).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/Report.h"

namespace {

using namespace std::string_literals;

// Whether `text` is valid UTF-8 without a single control character: what a terminal shows on
// one line as it stands.
bool PrintableOneLine(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) continue;
    // The length comes from the lead byte. A stray continuation byte (0x80 to 0xBF) and 0xC0 or
    // 0xC1, which could only begin overlong forms, get 0 and fail. The size test must come before
    // the loop, which reads up to text[i + length - 1].
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte tells these controls from
    // printable characters such as C2 A0.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1
    // The loop's own ++i takes the last step: a three-byte character moves i by 2 here and by 1
    // there.
    i += length - 1;
  }
  return true;
}

// `limit` counts bytes of the shown text, escapes and the three-byte ellipsis included, not
// characters of `text`.
struct EchoCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string shown;
};

TEST(ReportEcho, EscapesControlCharactersAndCutsBetweenCharacters) {
  const std::string a200(200, 'a');
  // With a limit of 10 a cut text has 7 bytes before the ellipsis. In "abcdefg\nhij" the letters
  // fill them and the two-byte escape is dropped whole. Six line feeds would take 12 bytes, so
  // three escapes stay (6 + 3 = 9), as a fourth would make 11.
  const EchoCase cases[] = {
      {"a device name as it is", "alsa_input.pci-0000_00_1f.3.analog-stereo", 120,
       "alsa_input.pci-0000_00_1f.3.analog-stereo"},
      {"empty", "", 120, ""},
      {"a line feed", "a\nb", 120, "a\\nb"},
      {"tab and carriage return", "a\tb\rc", 120, "a\\tb\\rc"},
      {"escape, bell and a NUL", "\x1b[31mred\a"s + '\0' + "!", 120, "\\x1b[31mred\\x07\\x00!"},
      {"delete", "a\x7f", 120, "a\\x7f"},
      {"a C1 control (next line)", "a\xC2\x85z", 120, "a\\u0085z"},
      {"letters of other scripts stay", "Mikrofon \xE2\x80\x93 B\xC3\xBCro \xF0\x9F\x8E\xA4", 120,
       "Mikrofon \xE2\x80\x93 B\xC3\xBCro \xF0\x9F\x8E\xA4"},
      {"bytes that are not UTF-8", "\xFF\xFE!", 120, "\\xff\\xfe!"},
      {"a character cut short", "a\xE2\x80", 120, "a\\xe2\\x80"},
      {"an overlong form", "\xC0\xAF", 120, "\\xc0\\xaf"},
      {"a surrogate", "\xED\xA0\x80", 120, "\\xed\\xa0\\x80"},
      {"just fits", std::string(120, 'a'), 120, std::string(120, 'a')},
      {"one byte too long", std::string(121, 'a'), 120, std::string(117, 'a') + "\xE2\x80\xA6"},
      {"far too long", a200, 120, std::string(117, 'a') + "\xE2\x80\xA6"},
      {"an escape is never cut", "abcdefg\nhij", 10, "abcdefg\xE2\x80\xA6"},
      {"nor a character", "aaaaaa\xC3\xA9zzzz", 10, "aaaaaa\xE2\x80\xA6"},
      {"the escapes count", "\n\n\n\n\n\n", 10, "\\n\\n\\n\xE2\x80\xA6"},
      {"no room for more than the ellipsis", "abcd", 3, "\xE2\x80\xA6"},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = report::Echo(c.text, c.limit);
    EXPECT_EQ(shown, c.shown);
    // These two checks also hold the table to the rules: an expected text over its limit or with a
    // raw control byte fails here.
    EXPECT_LE(shown.size(), c.limit);
    EXPECT_TRUE(PrintableOneLine(shown));
  }
}

TEST(ReportEcho, TakesOnlyWhatItShowsOfAHugeText) {
  const std::string huge(100'000, '\n');
  // Called without a limit, Echo must keep to kEchoBytes; escaped in full, this text would take
  // 200,000 bytes.
  const std::string shown = report::Echo(huge);
  EXPECT_LE(shown.size(), report::kEchoBytes);
  EXPECT_THAT(shown, testing::StartsWith("\\n\\n"));
  EXPECT_THAT(shown, testing::EndsWith("\xE2\x80\xA6"));
}

// Each line as standard error shows it: the prefix, the text as Echo shows it (held to the
// line's length), a line feed; never two lines, never more than kLineBytes.
TEST(ReportLine, WritesOneWholeShortLine) {
  struct LineCase {
    const char* name;
    std::string argument;
    std::string line;
  };
  const std::string x5000(5000, 'x');
  // The 21 bytes are the 17 of "vokamir: device '", 3 for the ellipsis and 1 for the line feed, so
  // the long line is exactly kLineBytes. Its "' here" is gone because the cut applies to the
  // formatted text, not to the argument.
  const LineCase cases[] = {
      {"a name", "mic", "vokamir: device 'mic' here\n"},
      {"a name with a line feed", "a\nb", "vokamir: device 'a\\nb' here\n"},
      {"a name too long for the line", x5000,
       "vokamir: device '" + std::string(report::kLineBytes - 21, 'x') + "\xE2\x80\xA6\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    report::Line("device '%s' here", c.argument.c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, c.line);
    EXPECT_LE(printed.size(), report::kLineBytes);
  }
}

}  // namespace
