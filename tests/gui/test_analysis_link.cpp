// The analysis window beside the main window: opened by the main window's menu entry and its
// shortcut, one freeze for both windows whichever way it is set, and the main window going on
// as before once the analysis window is closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis_fixture.h"
#include "app/MainWindowLink.h"
#include "config_home.h"
#include "form/UnitMain.h"
#include "form/additions/ShownBlock.h"
#include "process.h"
#include "window_fixture.h"

namespace {

using analysis::AnalysisWindow;

class AnalysisLinkTest : public windowtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(config_.Made());
  }

  // The main window with its analysis window linked, as the program makes it.
  TForm1& Linked() {
    TForm1& form = Start();
    analysis::LinkAnalysisWindow(form);
    return form;
  }

  AnalysisWindow* Analysis() const {
    return form_->findChild<AnalysisWindow*>(QString(), Qt::FindDirectChildrenOnly);
  }

  // The analysis window opened by the entry, shown and active.
  AnalysisWindow& Opened() {
    form_->AnalysisAction->trigger();
    AnalysisWindow* w = Analysis();
    EXPECT_NE(w, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    return *w;
  }

  support::TempDir config_{"vokamir-config"};
  windowtest::ConfigHome configHome_{config_.Path()};
};

TEST_F(AnalysisLinkTest, TheMenuEntryAndItsShortcutOpenTheOneAnalysisWindow) {
  TForm1& form = Linked();
  EXPECT_EQ(Analysis(), nullptr);  // nothing of it until it is asked for
  Key(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
  AnalysisWindow* w = Analysis();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isWindow());
  EXPECT_EQ(w->windowTitle(), "Vokamir Analysis");
  EXPECT_TRUE(w->Measuring());
  EXPECT_FALSE(w->testAttribute(Qt::WA_QuitOnClose));  // closing the main window quits
  w->close();
  EXPECT_FALSE(w->Measuring());
  form.AnalysisAction->trigger();
  EXPECT_EQ(Analysis(), w);  // the same window again, as it was left
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(form.findChildren<AnalysisWindow*>().size(), 1);
}

// Each way to freeze or release, in either window, holds both windows in the same state.
TEST_F(AnalysisLinkTest, OneFreezeForBothWindowsWhicheverWayItIsSet) {
  TForm1& form = Linked();
  AnalysisWindow& analysis = Opened();
  struct Step {
    const char* name;
    std::function<void()> act;
    bool frozen;
  };
  const Step steps[] = {
      {"Space in the analysis window", [&] { QTest::keyClick(&analysis, Qt::Key_Space); }, true},
      {"Space in it again", [&] { QTest::keyClick(&analysis, Qt::Key_Space); }, false},
      {"a left click on the spectrogram",
       [&] { QTest::mouseClick(analysis.Spectrogram, Qt::LeftButton); }, true},
      {"a right click on the spectrogram",
       [&] { QTest::mouseClick(analysis.Spectrogram, Qt::RightButton); }, false},
      {"Space in the main window", [&] { Key(Qt::Key_Space); }, true},
      {"the main window's menu entry", [&] { form.FreezeAction->trigger(); }, false},
      {"a left press on the main window's trace", [&] { Press(form.Image1, Qt::LeftButton); },
       true},
      {"a right press on it", [&] { Press(form.Image1, Qt::RightButton); }, false},
  };
  for (const Step& step : steps) {
    step.act();
    Deliver();
    EXPECT_EQ(form.ShownBlocks->Frozen(), step.frozen) << step.name;
    EXPECT_EQ(Frozen, step.frozen) << step.name;
    EXPECT_EQ(analysis.Frozen(), step.frozen) << step.name;
    EXPECT_EQ(analysis.FreezeAction->isChecked(), step.frozen) << step.name;
  }
  // Frozen by the analysis window, the main window shows no new block.
  PushBlock(windowtest::Cosine(50));
  QTest::keyClick(&analysis, Qt::Key_Space);
  const std::vector<std::int32_t> shown = Samples();
  PushBlock(windowtest::Cosine(20));
  EXPECT_EQ(Samples(), shown);
}

// A window opened frozen starts frozen.
TEST_F(AnalysisLinkTest, OpenedWhileTheMainWindowIsFrozenItIsFrozen) {
  Linked();
  Key(Qt::Key_Space);
  EXPECT_TRUE(Opened().Frozen());
}

// Opened and closed, the analysis window leaves the main window as it was: its blocks go on, and
// the measuring stream is gone.
TEST_F(AnalysisLinkTest, ClosedItLeavesTheMainWindowAsItWas) {
  TForm1& form = Linked();
  AnalysisWindow& analysis = Opened();
  std::vector<float> silence(2 * 480, 0.0f);
  EXPECT_EQ(backend_->PushFloat(silence), 1);
  analysis.close();
  EXPECT_TRUE(DeliverUntil([&] { return backend_->PushFloat(silence) == 0; }));
  PushBlock(windowtest::Cosine(50));
  EXPECT_EQ(Samples(), windowtest::SignExtended(windowtest::Cosine(50)));
  EXPECT_TRUE(form.isVisible());
}

}  // namespace
