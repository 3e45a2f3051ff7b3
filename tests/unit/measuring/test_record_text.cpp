// How the records spell their numbers and texts, against the literal text the program has always
// written (what Qt's JSON writer and QString::number wrote before the records left Qt): a whole
// number up to 2^53 as an integer in JSON, else the shorter of fixed and exponent forms, and a
// text that is not UTF-8 with each stray byte as U+FFFD.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "measuring/Record.h"

namespace {

struct Spelling {
  double value;
  const char* json;
  const char* csv;
};

// Taken from the output of the program as it was (Qt 6.4's writers), not from the code.
const Spelling kSpellings[] = {
    {48000, "48000", "48000"},
    {0, "0", "0"},
    {-0.0, "0", "0"},
    {3, "3", "3"},
    {2.5, "2.5", "2.5"},
    {-20, "-20", "-20"},
    {100, "100", "100"},
    {100000, "100000", "1e+05"},
    {123456, "123456", "123456"},
    {1e6, "1000000", "1e+06"},
    {1234560, "1234560", "1234560"},
    {31536000, "31536000", "31536000"},
    {1e15, "1000000000000000", "1e+15"},
    {9007199254740992.0, "9007199254740992", "9007199254740992"},
    {1e16, "1e+16", "1e+16"},
    {1.5e17, "1.5e+17", "1.5e+17"},
    {4611686018427387904.0, "4611686018427388000", "4611686018427388000"},
    {-9223372036854775808.0, "-9223372036854776000", "-9223372036854776000"},
    {1e300, "1e+300", "1e+300"},
    {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308"},
    {31535999.123456, "31535999.123456", "31535999.123456"},
    {123456.5, "123456.5", "123456.5"},
    {1234567.5, "1234567.5", "1234567.5"},
    {0.0001, "1e-04", "1e-04"},
    {0.000123, "0.000123", "0.000123"},
    {0.00123457, "0.00123457", "0.00123457"},
    {1e-05, "1e-05", "1e-05"},
    {1.23457e-05, "1.23457e-05", "1.23457e-05"},
    {1e-07, "1e-07", "1e-07"},
    {-1e-17, "-1e-17", "-1e-17"},
    {5e-324, "5e-324", "5e-324"},
    {-120.004, "-120.004", "-120.004"},
    {5.859375, "5.859375", "5.859375"},
};

TEST(RecordText, NumbersAreSpelledAsTheRecordsAlwaysSpelledThem) {
  for (const Spelling& s : kSpellings) {
    SCOPED_TRACE(s.json);
    EXPECT_EQ(measure::RecordJsonNumber(s.value), s.json);
    EXPECT_EQ(measure::RecordNumberText(s.value), s.csv);
  }
  EXPECT_EQ(measure::RecordJsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(measure::RecordJsonNumber(std::numeric_limits<double>::infinity()), "null");
}

TEST(RecordText, EachByteThatStartsNoUtf8SequenceIsAReplacementCharacter) {
  const std::string kR = "\xEF\xBF\xBD";
  const struct {
    const char* text;
    std::string expected;
  } kCases[] = {
      {"plain.wav", "plain.wav"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"x\xFF\xFEy", "x" + kR + kR + "y"},
      {"\xC3z", kR + "z"},
      {"\xE2\x82z", kR + kR + "z"},
      {"\xE2\x82", kR + kR},
      {"\xC0\x80", kR + kR},                    // an overlong NUL
      {"\xED\xA0\x80", kR + kR + kR},           // a surrogate
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},  // past U+10FFFF
      {"\x80\x80", kR + kR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(measure::RecordText(c.text), c.expected);
  }
}

TEST(RecordText, AJsonLineHasItsKeysInByteOrderAndItsTextsEscaped) {
  measure::Readings readings;
  readings.timeS = 100000;
  readings.channels.resize(1);
  const std::string file = "a\"b\\c\x01\t\xFF.wav";
  measure::RecordExtras extras;
  extras.file = &file;
  const std::string line = measure::RecordJsonLine(
      readings, 0, {96000, 16384, measure::Window::kFlatTop}, nullptr, extras);
  EXPECT_EQ(line,
            "{\"cents\":null,\"channel\":1,\"clipped_samples\":0,\"dc_percent\":null,"
            "\"f0_dbfs\":null,\"f0_hz\":null,\"fft_size\":16384,"
            "\"file\":\"a\\\"b\\\\c\\u0001\\t\xEF\xBF\xBD.wav\",\"hum_hz\":null,\"note\":null,"
            "\"peak_dbfs\":null,\"rate_hz\":96000,\"rms_dbfs\":null,\"sinad_db\":null,"
            "\"snr_db\":null,\"thd_db\":null,\"thd_harmonics\":null,\"thd_percent\":null,"
            "\"thdn_db\":null,\"time_s\":100000,\"window\":\"flattop\"}\n");
  const std::string csv = measure::RecordCsvLine(
      readings, 0, {96000, 16384, measure::Window::kFlatTop}, nullptr, extras);
  EXPECT_EQ(csv,
            "\"a\"\"b\\c\x01\t\xEF\xBF\xBD.wav\",1e+05,96000,16384,flattop,1,,,0,,,,,,,,,,,,\n");
}

}  // namespace
