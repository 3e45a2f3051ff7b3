// The keeper of a top-level window's frame: an outer width fixed in the window's own pixels under
// any window manager and at any screen scale, a size that nothing outside changes, centred when
// first shown, and the hints that tell window managers so.
#pragma once

#include <QByteArray>
#include <QSize>
#include <functional>

class QWidget;

class TWindowFrame {
 public:
  // `layOut` gives the window and its contents a new client width.
  TWindowFrame(QWidget* window, int outerWidth, std::function<void(int clientWidth)> layOut);

  // The window's events that concern its frame.
  void Shown();
  void Moved();
  void Resized();
  void NativeEvent(const QByteArray& eventType, void* message);

 private:
  void KeepOuterWidth();
  int ClientWidthFor(int outerWidth);
  void KeepFixedSize();
  void Centre();
  void KeepCentredWhileFraming();
  void ForbidResizeAndMaximise();

  QWidget* window_;
  int outerWidth_;
  std::function<void(int)> layOut_;
  bool centred_ = false;
  // The size of the frame the window was last centred in (device pixels; empty before a frame):
  // a window manager may grow its frame in steps (a border first, a title bar later), and the
  // window is centred again when the frame it stands in is not the one it was centred in.
  QSize centredFrame_;
  bool frameKnown_ = false;  // a window manager has framed the window: its size is fixed for good
  int sizeAttempts_ = 0;     // requests made for the window's own size since it was changed
};
