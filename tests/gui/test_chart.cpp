// The spectrum chart: its label rules, and its pictures at the screen's scale (1 and 2) before
// any block and after known blocks, pixel by pixel against the pictures kept beside the tests.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "form/UnitMain.h"
#include "pictures.h"
#include "widgets/Chart.h"
#include "window_fixture.h"

namespace {

using windowtest::Block;

// The window made, not shown: its chart is 540 wide, the outer width of a window with no frame.
class ChartTest : public windowtest::WindowOnVirtualDevice {
 protected:
  TForm1& Start() {
    form_ = std::make_unique<TForm1>();
    form_->installEventFilter(&blocks_);
    Deliver();
    return *form_;
  }
};

// ---------------------------------------------------------------------------------------------
// The chart's label rules.

TEST(ChartLabels, PointsLabelledAlongTheBottomAxis) {
  struct Case {
    const char* name;
    int count;
    double length, extent;
    int separation;
    std::vector<int> labelled;
  };
  std::vector<int> elevenths;
  for (int i = 0; i <= 242; i += 11) elevenths.push_back(i);
  elevenths.push_back(255);
  std::vector<int> fifths;
  for (int i = 0; i <= 255; i += 5) fifths.push_back(i);
  const Case cases[] = {
      {"the window's chart: bin 253 gives way to the last", 256, 446, 17, 10, elevenths},
      {"the last bin on the step: labelled once", 256, 1000, 17, 10, fifths},
      {"room for every point", 11, 100, 9, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"no separation: labels may touch", 3, 20, 10, 0, {0, 1, 2}},
      {"a tenth apart is too close", 3, 20, 10, 10, {0, 2}},
      {"too short for a second label", 256, 10, 17, 10, {0}},
      {"one point", 1, 100, 17, 10, {0}},
      {"none", 0, 100, 17, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TChart::PointLabels(c.count, c.length, c.extent, c.separation), c.labelled) << c.name;
  }
}

TEST(ChartLabels, ValuesLabelledOnAValueAxis) {
  struct Case {
    const char* name;
    double minimum, maximum, length, extent;
    int separation;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"the left axis", -10, 500, 160, 17.25, 10, {0, 100, 200, 300, 400, 500}},
      {"the left axis, twice as high",
       -10,
       500,
       320,
       17.25,
       10,
       {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500}},
      {"the top axis", 0, 255, 446, 25, 20, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250}},
      {"2 stands for 2.5 below 10", 0, 10, 100, 20, 0, {0, 2, 4, 6, 8, 10}},
      {"every unit", 0, 3, 300, 10, 10, {0, 1, 2, 3}},
      {"an empty range", 5, 5, 100, 10, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TChart::ValueLabels(c.minimum, c.maximum, c.length, c.extent, c.separation), c.values)
        << c.name;
  }
}

TEST(ChartLabels, ValuesPrintAsAtMostTwoDecimalsNoneWhenWhole) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},       {100, "100"},    {500, "500"},       {-10, "-10"},  {2.5, "2.5"},
      {0.25, "0.25"}, {0.126, "0.13"}, {1234.5, "1234.5"}, {-0.001, "0"}, {99.999, "100"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(TChart::FormatValue(value), text) << value;
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures of the chart at the screen's scale.

// The chart of a window not shown yet (540 wide) at whatever scale this process runs
// (QT_SCALE_FACTOR), before any block and after two known blocks, compared pixel by pixel with
// the pictures kept for that scale. With VOKAMIR_WRITE_PICTURES set, the pictures drawn replace
// the kept ones and the test is skipped, nothing compared; else, when they differ, they are
// written to the build tree.
TEST_F(ChartTest, LooksExactlyAsItsReferencePictures) {
  TForm1& form = Start();
  const double scale = form.ChartSpectr->devicePixelRatioF();
  ASSERT_EQ(scale, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
  struct Case {
    const char* name;
    std::function<int(int)> sample;  // none: the chart as start-up leaves it
  };
  const Case cases[] = {
      {"flat", nullptr},
      {"peak-1000hz", [](int i) { return DFT->CosTable[i][50]; }},        // 500 at bin 50
      {"clipped-wrap", [](int i) { return 32 * DFT->CosTable[i][50]; }},  // 1179: cut at the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sample) PushBlock(Block(c.sample));
    const QImage drawn = form.ChartSpectr->grab().toImage();
    ASSERT_EQ(drawn.size(), QSize(540, 247) * scale);
    pictures::ExpectPicture(drawn, QStringLiteral("chart-%1@%2x.png").arg(c.name).arg(scale));
  }
}

// The same pictures on a screen of scale 2: this test program once more, with the scale set
// before its application object exists, as a desktop sets it.
TEST(ChartAtScale2, LooksExactlyAsItsReferencePictures) {
  pictures::ExpectPassingAtScale2("ChartTest.LooksExactlyAsItsReferencePictures",
                                  "chart-at-scale-2.log");
}

}  // namespace
