// The analysis window's controls: the range typed into its boxes, the window's keys wherever the
// focus is, every control in reach at the least size, the check boxes seen on the dark bar, the
// analysis frame and window chosen and remembered, the FROZEN banner and the averaged frames.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"
#include "analysis_fixture.h"
#include "analysis_window_fixture.h"
#include "app/MainWindowLink.h"
#include "audio/wave_audio.h"
#include "config_home.h"
#include "event_loop.h"
#include "process.h"
#include "settings/Settings.h"
#include "virtual_backend.h"

namespace {

using analysis::AnalysisWindow;
using namespace std::chrono_literals;

class AnalysisControlsTest : public analysistest::WindowOnVirtualDevice {
 protected:
  // A window fed by the test (not measuring), shown at `size` and active; its file questions
  // are cancelled.
  AnalysisWindow& Active(QSize size = QSize(900, 600)) {
    window_ = std::make_unique<AnalysisWindow>();
    window_->SetMeasuring(false);
    window_->AskPath = [](const QString&, const QString&, const QString&, bool) {
      return QString();
    };
    window_->resize(size);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }
};

// Keys typed into a range box, from a range of -120 to -20 dB: nothing moves while typing; the
// value applies at Return or when the box is left, Escape takes it back; the end not typed in
// gives way only to a value applied; the spectrum has the focus after Return and Escape.
TEST_F(AnalysisControlsTest, ARangeTypedAppliesWhenFinishedAndTheEndsNeverPushWhileTyping) {
  enum class End { kReturn, kEscape, kClickOnSpectrum };
  struct Case {
    bool bottom;  // typed into the bottom box, else the top
    const char* keys;
    End end;
    int bottomDb, topDb;  // the range after
  };
  const Case cases[] = {
      {true, "-140", End::kReturn, -140, -20},
      {true, "-60", End::kReturn, -60, -20},
      {true, "-15", End::kReturn, -15, -5},  // the top gives way once the value applies
      {false, "-30", End::kReturn, -120, -30},
      {false, "-130", End::kReturn, -120, -13},  // the box takes no "0" after "-13"
      {false, "10", End::kEscape, -120, -20},
      {true, "-90", End::kClickOnSpectrum, -90, -20},
  };
  AnalysisWindow& w = Active();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.bottom ? "bottom " : "top ") << c.keys);
    w.TopBox->setValue(-20);
    w.BottomBox->setValue(-120);
    ASSERT_EQ(w.Spectrum->BottomDb(), -120);
    ASSERT_EQ(w.Spectrum->TopDb(), -20);
    QSpinBox* box = c.bottom ? w.BottomBox : w.TopBox;
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    for (const char* key = c.keys; *key != 0; ++key) {
      QTest::keyClicks(box, QString(QChar(*key)));
      EXPECT_EQ(w.Spectrum->BottomDb(), -120) << "after " << *key;
      EXPECT_EQ(w.Spectrum->TopDb(), -20) << "after " << *key;
      EXPECT_EQ(w.TopBox->value(), -20);
      EXPECT_EQ(w.BottomBox->value(), -120);
    }
    switch (c.end) {
      case End::kReturn:
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(w.Spectrum->hasFocus());
        break;
      case End::kEscape:
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(w.Spectrum->hasFocus());
        EXPECT_EQ(box->text(), "-20 dB");
        break;
      case End::kClickOnSpectrum:
        QTest::mouseClick(w.Spectrum, Qt::LeftButton, {}, w.Spectrum->rect().center());
        EXPECT_TRUE(w.Spectrum->hasFocus()) << "the click did not take the focus";
        break;
    }
    EXPECT_EQ(w.Spectrum->BottomDb(), c.bottomDb);
    EXPECT_EQ(w.Spectrum->TopDb(), c.topDb);
    EXPECT_EQ(w.BottomBox->value(), c.bottomDb);
    EXPECT_EQ(w.TopBox->value(), c.topDb);
  }
}

// Every one of the window's keys triggers its command with the focus in each control of the bar
// and on each view shown; a range box being typed in keeps Backspace and Delete for its text.
TEST_F(AnalysisControlsTest, TheWindowsKeysWorkWhereverTheFocusIs) {
  AnalysisWindow& w = Active();
  w.ShowFrame(analysistest::KnownFrame(0.05));  // something to export
  struct Key {
    const char* name;
    QAction* action;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Key keys[] = {
      {"Space", w.FreezeAction, Qt::Key_Space, {}},
      {"R", w.ReferenceAction, Qt::Key_R, {}},
      {"Backspace", w.ResetAction, Qt::Key_Backspace, {}},
      {"Delete", w.ClearMarkersAction, Qt::Key_Delete, {}},
      {"Ctrl+E", w.ExportTracesAction, Qt::Key_E, Qt::ControlModifier},
      {"Ctrl+S", w.ExportPictureAction, Qt::Key_S, Qt::ControlModifier},
      {"Ctrl+J", w.ExportVerdictAction, Qt::Key_J, Qt::ControlModifier},
      {"Ctrl+W", w.CloseAction, Qt::Key_W, Qt::ControlModifier},
  };
  std::vector<QWidget*> places;
  for (QWidget* c : w.Bar->findChildren<QWidget*>()) {
    // A disabled control (the unit while the input is not calibrated) takes no focus.
    if (c->focusPolicy() != Qt::NoFocus && c->focusProxy() == nullptr && c->isEnabled()) {
      places.push_back(c);
    }
  }
  places.push_back(w.TopBox);
  places.push_back(w.BottomBox);
  for (analysis::View* view : w.Views()) {
    if (view->isVisible()) places.push_back(view);
  }
  ASSERT_GE(places.size(), 15u);
  for (QWidget* place : places) {
    for (const Key& k : keys) {
      SCOPED_TRACE(testing::Message() << k.name << " in " << place->metaObject()->className() << " "
                                      << place->objectName().toStdString());
      if (!w.isVisible()) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
      }
      place->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(place->hasFocus());
      int triggered = 0;
      const auto connection =
          QObject::connect(k.action, &QAction::triggered, [&triggered] { ++triggered; });
      QTest::keyClick(QApplication::focusWidget(), k.key, k.modifiers);
      QObject::disconnect(connection);
      EXPECT_EQ(triggered, 1);
    }
  }
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Escape leaves each control of the bar for the spectrum.
  for (QWidget* place : places) {
    if (qobject_cast<analysis::View*>(place) != nullptr) continue;
    SCOPED_TRACE(place->metaObject()->className());
    place->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(w.Spectrum->hasFocus());
  }
  // Typed in, a range box edits its text with Backspace and Delete.
  w.TopBox->setValue(-20);
  w.TopBox->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.TopBox, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(w.TopBox, "-35");
  int triggered = 0;
  for (QAction* action : {w.ResetAction, w.ClearMarkersAction}) {
    QObject::connect(action, &QAction::triggered, [&triggered] { ++triggered; });
  }
  QTest::keyClick(w.TopBox, Qt::Key_Backspace);  // "-3"
  QTest::keyClicks(w.TopBox, "7");               // "-37"
  QTest::keyClick(w.TopBox, Qt::Key_Left);
  QTest::keyClick(w.TopBox, Qt::Key_Delete);  // "-3"
  EXPECT_EQ(triggered, 0);
  QTest::keyClick(w.TopBox, Qt::Key_Return);
  EXPECT_EQ(w.TopBox->value(), -3);
  // Left, the box gives the keys back.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  EXPECT_EQ(triggered, 1);
  EXPECT_EQ(w.TopBox->value(), -3);
}

// At 700x450 and at the default size, every control of the bar is on it, whole and shown, and
// Tab from the spectrum reaches each of them.
TEST_F(AnalysisControlsTest, EveryControlIsInReachAtTheLeastAndTheDefaultSize) {
  for (const QSize size : {QSize(700, 450), QSize(900, 600)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    AnalysisWindow& w = Active(size);
    w.AveragingBox->setCurrentIndex(w.AveragingBox->findData(3));  // the count shown too
    QApplication::processEvents();
    ASSERT_EQ(w.size(), size);
    const std::vector<QWidget*> controls = {
        w.AveragingBox, w.MaxHoldBox,   w.ChannelsBox, w.AxisBox,   w.TopBox,
        w.BottomBox,    w.HarmonicsBox, w.FftSizeBox,  w.WindowBox, w.AveragedLabel};
    std::vector<QWidget*> all = controls;
    for (QToolButton* b : w.Bar->findChildren<QToolButton*>()) all.push_back(b);
    std::vector<QRect> taken;
    for (QWidget* c : all) {
      SCOPED_TRACE(c->metaObject()->className() + (" " + c->objectName().toStdString()));
      EXPECT_TRUE(c->isVisible());
      const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
      EXPECT_TRUE(w.rect().contains(r)) << r.x() << "," << r.y() << " " << r.width();
      EXPECT_GE(c->width(), c->minimumSizeHint().width());
      for (const QRect& other : taken) EXPECT_FALSE(r.intersects(other));
      taken.push_back(r);
    }
    // The views keep at least their least heights above the bar.
    for (analysis::View* view : w.Views()) {
      if (!view->isVisible()) continue;
      EXPECT_GE(view->height(), view->minimumSizeHint().height())
          << view->objectName().toStdString();
      EXPECT_LE(view->geometry().bottom(), w.Bar->geometry().top());
    }
    std::vector<QWidget*> reached;
    w.Spectrum->setFocus(Qt::MouseFocusReason);
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      reached.push_back(QApplication::focusWidget());
    }
    for (QWidget* c : all) {
      if (c == w.AveragedLabel) continue;
      QWidget* focus = c->focusProxy() != nullptr ? c->focusProxy() : c;
      EXPECT_NE(std::find(reached.begin(), reached.end(), focus), reached.end())
          << c->metaObject()->className() << " not reached by Tab";
    }
    window_.reset();
  }
}

// An unchecked check box's box stands out from the dark bar and views: its mean colour differs
// from theirs by a quarter of the scale at least; every check box of the window, the views'
// own (the bands' max hold and reference) too.
TEST_F(AnalysisControlsTest, UncheckedBoxesShowOnTheDarkBar) {
  AnalysisWindow& w = Active();
  const QList<QCheckBox*> boxes = w.findChildren<QCheckBox*>();
  ASSERT_GE(boxes.size(), 4);
  for (QCheckBox* box : boxes) {
    box->setChecked(false);
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_FALSE(mark.isEmpty());
    const QImage picture = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double dpr = picture.devicePixelRatio();
    double sum = 0;
    int n = 0;
    for (int y = static_cast<int>(mark.top() * dpr); y <= static_cast<int>(mark.bottom() * dpr);
         ++y) {
      for (int x = static_cast<int>(mark.left() * dpr); x <= static_cast<int>(mark.right() * dpr);
           ++x) {
        sum += qGray(picture.pixel(x, y));
        ++n;
      }
    }
    for (const QColor& dark :
         {w.Bar->palette().color(QPalette::Window), analysis::kViewBackground}) {
      EXPECT_GT(std::abs(sum / n - qGray(dark.rgb())), 64) << box->text().toStdString();
    }
  }
}

// The analysis frame and window chosen on the bar make the measuring thread anew (its spectra
// have the new frame's bins) and are kept for the next window; a stored value that is none of
// the ones offered reads as the default.
TEST_F(AnalysisControlsTest, TheFftSizeAndWindowAreChosenMeasuredAndRemembered) {
  {
    window_ = std::make_unique<AnalysisWindow>();
    AnalysisWindow& w = *window_;
    ASSERT_EQ(w.FftSize(), 8192);
    ASSERT_EQ(w.FftWindow(), measure::Window::kHann);
    std::vector<int> sizes;
    for (int i = 0; i < w.FftSizeBox->count(); ++i)
      sizes.push_back(w.FftSizeBox->itemData(i).toInt());
    EXPECT_EQ(sizes, (std::vector<int>{1024, 2048, 4096, 8192, 16384, 32768}));
    EXPECT_EQ(w.WindowBox->count(), 3);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.Measuring());
    w.FftSizeBox->setCurrentIndex(w.FftSizeBox->findData(2048));
    w.WindowBox->setCurrentIndex(
        w.WindowBox->findData(static_cast<int>(measure::Window::kBlackmanHarris)));
    EXPECT_EQ(w.FftSize(), 2048);
    EXPECT_EQ(w.FftWindow(), measure::Window::kBlackmanHarris);
    ASSERT_TRUE(w.Measuring());
    std::vector<float> chunk(2 * 2400);
    long long n = 0;
    EXPECT_TRUE(support::RunUntil(
        [&] {
          for (std::size_t i = 0; i < chunk.size(); i += 2, ++n) {
            chunk[i] = chunk[i + 1] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0));
          }
          backend_->PushFloat(chunk);
          return w.Spectrum->Traces().Bins() == 1025;
        },
        10s))
        << w.Spectrum->Traces().Bins();
    w.close();
  }
  window_ = std::make_unique<AnalysisWindow>();
  EXPECT_EQ(window_->FftSize(), 2048);
  EXPECT_EQ(window_->FftWindow(), measure::Window::kBlackmanHarris);
  EXPECT_EQ(window_->FftSizeBox->currentData().toInt(), 2048);
  window_.reset();

  struct Stored {
    const char* size;
    const char* window;
    int expectedSize;
    measure::Window expectedWindow;
  };
  const Stored stored[] = {
      {"32768", "flattop", 32768, measure::Window::kFlatTop},
      {"3000", "hamming", 8192, measure::Window::kHann},
      {"65536", "Hann", 8192, measure::Window::kHann},
      {"512", "", 8192, measure::Window::kHann},
      {" 1024", "blackman-harris ", 8192, measure::Window::kHann},
      {"1024x", "blackman-harris", 8192, measure::Window::kBlackmanHarris},
  };
  for (const Stored& s : stored) {
    SCOPED_TRACE(testing::Message() << s.size << " " << s.window);
    SettingsFile file;
    ASSERT_TRUE(file.Save(QStringLiteral("analysis/fftSize"), QString::fromLatin1(s.size)));
    ASSERT_TRUE(file.Save(QStringLiteral("analysis/window"), QString::fromLatin1(s.window)));
    AnalysisWindow w;
    EXPECT_EQ(w.FftSize(), s.expectedSize);
    EXPECT_EQ(w.FftWindow(), s.expectedWindow);
    EXPECT_EQ(w.FftSizeBox->currentData().toInt(), s.expectedSize);
  }
}

// Frozen, a FROZEN banner stands over the spectrum, in front of it, letting its clicks through;
// released, it goes. It follows the spectrum when the window is resized.
TEST_F(AnalysisControlsTest, FrozenABannerSaysSoOverTheViews) {
  AnalysisWindow& w = Active();
  EXPECT_FALSE(w.FrozenBanner->isVisible());
  QTest::keyClick(&w, Qt::Key_Space);
  ASSERT_TRUE(w.Frozen());
  for (const QSize size : {QSize(900, 600), QSize(700, 450), QSize(1400, 900)}) {
    w.resize(size);
    QApplication::processEvents();
    EXPECT_TRUE(w.FrozenBanner->isVisible());
    EXPECT_EQ(w.FrozenBanner->text(), "FROZEN");
    const QRect spectrum(w.Spectrum->mapTo(&w, QPoint(0, 0)), w.Spectrum->size());
    EXPECT_TRUE(spectrum.contains(w.FrozenBanner->geometry())) << size.width();
    EXPECT_NE(w.childAt(w.FrozenBanner->geometry().center()), w.FrozenBanner)
        << "the banner takes the spectrum's clicks";
  }
  QTest::keyClick(&w, Qt::Key_Space);
  EXPECT_FALSE(w.FrozenBanner->isVisible());
}

// While averaging, the bar counts the frames in the average and the audio they span; a reset
// starts the count again; averaging off, nothing is shown.
TEST_F(AnalysisControlsTest, TheBarCountsTheAveragedFrames) {
  AnalysisWindow& w = Active();
  EXPECT_FALSE(w.AveragedLabel->isVisible());
  w.AveragingBox->setCurrentIndex(w.AveragingBox->findData(3));  // until reset
  EXPECT_TRUE(w.AveragedLabel->isVisible());
  for (int i = 1; i <= 12; ++i) w.ShowFrame(analysistest::KnownFrame(0.05 * i, i % 2 == 0));
  EXPECT_EQ(w.AveragedLabel->text(), "12 frames, 0.6 s");
  QTest::keyClick(&w, Qt::Key_Backspace);
  EXPECT_EQ(w.AveragedLabel->text(), "0 frames, 0.0 s");
  w.ShowFrame(analysistest::KnownFrame(0.7, true));
  EXPECT_TRUE(w.AveragedLabel->text().startsWith("1 frame, "))
      << w.AveragedLabel->text().toStdString();
  w.AveragingBox->setCurrentIndex(w.AveragingBox->findData(0));
  EXPECT_FALSE(w.AveragedLabel->isVisible());
}

// The analysis window's frame beside the main window's on the screen: right of it, else left,
// below, above; with no room, over it where it hides the least, never all of it.
TEST(AnalysisPlace, BesideTheMainWindowWhereThereIsRoomElseNeverHidingItWhole) {
  struct Case {
    const char* name;
    QRect screen, main;
    QSize frame;
    std::optional<QPoint> expected;  // where one place is the only right one
  };
  const QSize frame(916, 668);  // 900x600 in a frame, the least 528x338
  const Case cases[] = {
      {"room on the right", {0, 0, 1920, 1080}, {0, 0, 820, 640}, frame, QPoint(824, 0)},
      {"room on the left", {0, 0, 1920, 1080}, {1000, 100, 820, 640}, frame, QPoint(80, 100)},
      {"room below", {0, 0, 1000, 1400}, {40, 10, 900, 600}, frame, QPoint(40, 614)},
      {"a second screen", {1920, 0, 1920, 1080}, {1920, 30, 600, 400}, frame, QPoint(2524, 30)},
      {"scale 2 on 2048x1536", {0, 0, 1024, 768}, {312, 234, 400, 300}, frame, std::nullopt},
      {"scale 1.5 on 1920x1080", {0, 0, 1280, 720}, {100, 50, 820, 640}, frame, std::nullopt},
      {"a main window over the screen", {0, 0, 1280, 720}, {0, 0, 1280, 720}, frame, std::nullopt},
      {"a window larger than the screen",
       {0, 0, 800, 600},
       {100, 100, 300, 200},
       frame,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = analysis::PlaceBeside(c.main, c.frame, QSize(544, 366), c.screen);
    const QPoint p = placed.topLeft();
    EXPECT_GE(placed.height(), 366);
    EXPECT_EQ(placed.width(), std::min(c.frame.width(), c.screen.width()));
    EXPECT_TRUE(c.screen.contains(placed)) << p.x() << "," << p.y();
    if (c.expected) {
      EXPECT_EQ(p, *c.expected);
      EXPECT_FALSE(placed.intersects(c.main));
    } else {
      const QRect common = placed & c.main;
      EXPECT_LT(static_cast<long long>(common.width()) * common.height(),
                static_cast<long long>(c.main.width()) * c.main.height())
          << "hides the main window whole";
      // Its title bar shows at least in part.
      EXPECT_FALSE(placed.contains(QRect(c.main.topLeft(), QSize(c.main.width(), 24))));
    }
  }
}

}  // namespace
