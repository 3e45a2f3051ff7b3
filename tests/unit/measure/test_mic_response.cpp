// Microphone calibration files: what parses and what is refused, and the response between rows.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "measure/MicResponse.h"

using measure::MicResponse;

TEST(MicResponse, ParsesTheCommonLayouts) {
  // Each holds 20 Hz -1.5 dB, 1 kHz 0 dB, 20 kHz +2.5 dB.
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"spaces", "20 -1.5\n1000 0\n20000 2.5\n"},
      {"tabs and phase", "20\t-1.5\t12.5\n1000\t0.0\t0\n20000\t+2.5\t-45\n"},
      {"commas", "20,-1.5\n1000, 0\n20000 ,2.5,-3.0\n"},
      {"comments and headers",
       "* Measurement microphone\n"
       "# made by the calibration service\n"
       "\"Sens Factor =-1.378dB, SERNO: 7000123\"\n"
       "Sens Factor =-1.378dB, SERNO: 7000123\n"
       "Freq(Hz)\tSPL(dB)\tPhase(degrees)\n"
       "\n"
       "20 -1.5 0\n"
       "* a note between rows\n"
       "1000 0 0\n"
       "20000 2.5 0"},
      {"CRLF, byte order mark, blanks, exponents",
       "\xEF\xBB\xBF"
       "Freq dB\r\n\r\n  2e1  -1.5  \r\n1.0E3 0\r\n   \r\n20000.0 2.50\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = "left from before";
    const std::optional<MicResponse> response = MicResponse::Parse(c.text, error);
    ASSERT_TRUE(response) << error;
    EXPECT_EQ(error, "");
    struct Point {
      double hz, db;
    };
    const Point points[] = {
        {20, -1.5},
        {1000, 0},
        {20000, 2.5},
        {std::sqrt(20.0 * 1000), -0.75},    // halfway on a log axis
        {std::sqrt(1000.0 * 20000), 1.25},  //
        {1000 * std::pow(20.0, 0.25), 0.625},
        {5, -1.5},  // flat beyond the ends
        {0, -1.5},
        {96000, 2.5},
    };
    for (const Point& p : points) {
      SCOPED_TRACE(p.hz);
      EXPECT_NEAR(response->DbAt(p.hz), p.db, 1e-12);
    }
  }
}

TEST(MicResponse, RefusesWhatIsNoResponseNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* start;  // what the error starts with
  };
  const Case cases[] = {
      {"empty", "", "line 1: "},
      {"only comments and headers", "* mic\nFreq dB\n\"SERNO: 1\"\n", "line 3: "},
      {"decreasing", "20 0\n1000 1\n500 2\n", "line 3: "},
      {"repeated", "* mic\n20 0\n20 1\n", "line 3: "},
      {"zero frequency", "0 1\n20 0\n", "line 1: "},
      {"negative frequency", "20 0\n-100 1\n", "line 2: "},
      {"above 1 MHz", "20 0\n2e6 1\n", "line 2: "},
      {"absurd response", "20 0\n1000 75\n", "line 2: "},
      {"absurd negative response", "20 -61\n", "line 1: "},
      {"NaN response", "20 0\n1000 nan\n", "line 2: "},
      {"infinite response", "20 0\n1000 inf\n", "line 2: "},
      {"infinite frequency", "20 0\n1e999 0\n", "line 2: "},
      {"response not a number", "# mic\n20 0\n1000 abc\n", "line 3: "},
      {"frequency alone", "20 0\n1000\n", "line 2: "},
      {"frequency with a unit", "20Hz 0\n", "line 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(MicResponse::Parse(c.text, error));
    EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    EXPECT_GT(error.size(), std::string(c.start).size() + 10) << error;  // and says what
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}
