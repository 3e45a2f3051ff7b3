// The spectrogram's colour map: dark to light, evenly spaced to the eye (in OKLab), and the
// level each entry stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/model/ColorMap.h"

namespace {

double Distance(std::uint32_t a, std::uint32_t b) {
  const analysis::OkLab p = analysis::ToOkLab(a), q = analysis::ToOkLab(b);
  return std::hypot(p.L - q.L, p.a - q.a, p.b - q.b);
}

TEST(AnalysisColors, LightnessRisesFromDarkToLight) {
  const auto& map = analysis::ColorMap();
  EXPECT_LT(analysis::ToOkLab(map[0]).L, 0.3);
  EXPECT_GT(analysis::ToOkLab(map[255]).L, 0.9);
  for (int i = 8; i < 256; i += 8) {
    EXPECT_GT(analysis::ToOkLab(map[i]).L, analysis::ToOkLab(map[i - 8]).L) << i;
  }
  for (const std::uint32_t c : map) EXPECT_EQ(c >> 24, 0xFFu);  // opaque
}

// Steps of 16 entries (finer ones drown in the rounding to 8 bits) lie within a tenth of their
// mean apart: no band of the map looks stretched or squeezed.
TEST(AnalysisColors, EqualStepsLookEquallyFarApart) {
  const auto& map = analysis::ColorMap();
  std::vector<double> steps;
  for (int i = 16; i < 256; i += 16) steps.push_back(Distance(map[i - 16], map[i]));
  double mean = 0;
  for (const double s : steps) mean += s;
  mean /= static_cast<double>(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_NEAR(steps[i], mean, mean * 0.1) << "step " << i;
  }
}

TEST(AnalysisColors, ALevelTakesTheEntryOfItsPlaceInTheRange) {
  struct Case {
    float db;
    int index;
  };
  const Case cases[] = {
      {-120, 0},
      {-121, 0},
      {0, 255},
      {6, 255},
      {-60, 128},
      {-119.6f, 0},
      {-119.5f, 1},
      {-0.3f, 255},
      {-0.5f, 254},
      {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(analysis::ColorIndex(c.db, -120, 0), c.index) << c.db;
  EXPECT_EQ(analysis::ColorIndex(-10, -20, -20), 0);  // an empty range
}

}  // namespace
