// Where the analysis window opens from the main window: beside it where the screen has room,
// else over it but never hiding it whole (the offscreen screen, 800 x 600, has no room beside a
// main window for a 900 x 600 one); a remembered place wins.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "analysis/AnalysisWindow.h"
#include "app/MainWindowLink.h"
#include "config_home.h"
#include "form/UnitMain.h"
#include "process.h"
#include "window_fixture.h"

namespace {

using analysis::AnalysisWindow;

class AnalysisPlaceTest : public windowtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(config_.Made());
  }

  support::TempDir config_{"vokamir-config"};
  windowtest::ConfigHome configHome_{config_.Path()};
};

TEST_F(AnalysisPlaceTest, OpensOverTheMainWindowWithoutHidingItWholeOnASmallScreen) {
  TForm1& form = Start();
  const QRect screen = form.screen()->availableGeometry();
  for (const QPoint at :
       {QPoint(0, 0), QPoint(screen.width() - form.frameGeometry().width(), 0), QPoint(100, 60)}) {
    SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
    form.move(at);
    QTest::qWait(10);
    const QRect main = form.frameGeometry();
    AnalysisWindow* w = analysis::OpenAnalysisWindow(form);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QRect placed = w->frameGeometry();
    EXPECT_TRUE(screen.contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_FALSE(placed.contains(main)) << "the main window is hidden whole";
    EXPECT_FALSE(placed.contains(QRect(main.topLeft(), QSize(main.width(), 24))))
        << "the main window's title bar is hidden";
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
    delete w;  // the next one is made anew, with no remembered place
  }
}

TEST_F(AnalysisPlaceTest, ARememberedPlaceWins) {
  TForm1& form = Start();
  {
    AnalysisWindow* w = analysis::OpenAnalysisWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->setGeometry(QRect(30, 40, 600, 420));
    QTest::qWait(10);
    w->close();
    delete w;
  }
  AnalysisWindow* again = analysis::OpenAnalysisWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  EXPECT_TRUE(again->GeometryRestored());
  EXPECT_EQ(again->geometry(), QRect(30, 40, 600, 420)) << again->height();
}

}  // namespace
