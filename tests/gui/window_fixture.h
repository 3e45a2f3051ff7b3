// A window on the virtual sound device, shown offscreen and active, for the tests of its menu,
// commands and readouts: blocks pushed through the device, presses, keys and pointer moves sent
// through the window system's path.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wave_audio.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "pictures.h"
#include "virtual_backend.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace windowtest {

inline TBlock Block(const std::function<int(int)>& sample) {
  TBlock block;
  for (int i = 0; i < BlockSamples; ++i) block[i] = static_cast<std::int16_t>(sample(i));
  return block;
}

// A cosine of amplitude 1000 in bin `bin` (bin * 20 Hz): that bin shows 500, every other 0.
inline TBlock Cosine(int bin) {
  return Block([bin](int i) { return DFT->CosTable[i][bin]; });
}

inline std::vector<std::uint8_t> Bytes(const TBlock& block) {
  std::vector<std::uint8_t> bytes;
  for (std::int16_t s : block) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

inline QImage Rgb(const QImage& image) {
  return image.convertToFormat(QImage::Format_RGB32);
}

inline std::vector<std::int32_t> SignExtended(const TBlock& block) {
  return std::vector<std::int32_t>(block.begin(), block.end());
}

using pictures::Differences;

// The chart's points as (X, Y).
inline QList<QPointF> Points(const TFastLineSeries& series) {
  QList<QPointF> points;
  for (const TFastLineSeries::Point& p : series.Data()) points.append(QPointF(p.x, p.y));
  return points;
}

// The window's tests' common ground: the virtual device as the layer's backend, the window made
// by each test, blocks pushed through the device and handled before the push returns.
class WindowOnVirtualDevice : public testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<audio::VirtualBackend>();
    audio::SetBackend(backend_);
  }

  void TearDown() override {
    form_.reset();
    CloseAllWaveDevices();
    audio::SetBackend(nullptr);
  }

  static void Deliver() { support::ProcessEventsOnce(); }

  // Delivers what the device posts (from the layer's notification thread, which a loaded
  // machine can hold up) until `done` holds or 5 s have passed; whether it holds.
  static bool DeliverUntil(const std::function<bool()>& done) {
    return support::RunUntil(done, std::chrono::seconds(5));
  }

  // The device records one block; the window handles it before this returns.
  void PushBlock(const TBlock& block) {
    const int before = blocks_.count;
    ASSERT_EQ(backend_->PushCapture(Bytes(block)), 1) << "the capture device took no block";
    DeliverUntil([&] { return blocks_.count != before; });
    ASSERT_EQ(blocks_.count, before + 1) << "the block did not reach the window";
    Deliver();
  }

  support::BlockCounter blocks_;  // the capture messages that reach the window
  std::shared_ptr<audio::VirtualBackend> backend_;
  std::unique_ptr<TForm1> form_;
};

class WindowTest : public WindowOnVirtualDevice {
 protected:
  // The window, shown and active: the window's shortcuts work only in the active window.
  TForm1& Start() {
    form_ = std::make_unique<TForm1>();
    form_->installEventFilter(&blocks_);
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    Deliver();
    return *form_;
  }

  // Mouse events at `at` in `widget`'s pixels (its middle without one), sent to the window through
  // the window system's path, which also turns a right press into a request for a context menu.
  QPoint InWindow(QWidget* widget, QPoint at) const {
    return widget->mapTo(form_.get(), at.isNull() ? widget->rect().center() : at);
  }
  void MouseDown(QWidget* widget, Qt::MouseButton button, QPoint at = QPoint()) {
    QTest::mousePress(form_->windowHandle(), button, Qt::NoModifier, InWindow(widget, at));
    Deliver();
  }
  void MouseUp(QWidget* widget, Qt::MouseButton button, QPoint at = QPoint()) {
    QTest::mouseRelease(form_->windowHandle(), button, Qt::NoModifier, InWindow(widget, at));
    Deliver();
  }
  void Press(QWidget* widget, Qt::MouseButton button, QPoint at = QPoint()) {
    MouseDown(widget, button, at);
    MouseUp(widget, button, at);
  }
  void MoveTo(QWidget* widget, QPoint at) {
    QTest::mouseMove(form_->windowHandle(), InWindow(widget, at));
    Deliver();
  }

  // A key pressed and released on the window, through the window system's path: shortcuts
  // first, then the widget with the focus. `repeats` more presses come as the key's auto-repeat.
  void Key(QKeyCombination key, int repeats = 0) {
    const QString text = key.key() == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QWindow* window = form_->windowHandle();
    qt_handleKeyEvent(window, QEvent::KeyPress, key.key(), key.keyboardModifiers(), text);
    for (int i = 0; i < repeats; ++i) {
      qt_handleKeyEvent(window, QEvent::KeyPress, key.key(), key.keyboardModifiers(), text, true);
    }
    qt_handleKeyEvent(window, QEvent::KeyRelease, key.key(), key.keyboardModifiers(), text);
    Deliver();
  }

  std::vector<std::int32_t> Samples() const {
    return std::vector<std::int32_t>(DFT->Samples.begin(), DFT->Samples.begin() + BlockSamples);
  }
};

}  // namespace windowtest
