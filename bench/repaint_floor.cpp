// The floor under the window's CPU share: a window of the same size that captures, computes and
// draws nothing, and only changes and repaints an image as large as the trace's 20 times a
// second, the way the window repaints after every block (one update, painted at once). What it
// costs is what Qt's widget repaint, the X transport and the wake-ups cost any program that
// refreshes that much of its window at that rate; measure-usage shows it beside vokamir.
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "form/UnitMain.h"

namespace {

class Picture final : public QWidget {
 public:
  Picture(QWidget* parent, QSize size) : QWidget(parent), image_(size, QImage::Format_RGB32) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(QRect(QPoint(0, 0), size));
  }

  // Black with one green row, a row lower each time.
  void Change() {
    image_.fill(Qt::black);
    row_ = (row_ + 1) % image_.height();
    auto* pixels = reinterpret_cast<QRgb*>(image_.scanLine(row_));
    std::fill(pixels, pixels + image_.width(), qRgb(0, 0x80, 0));
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    for (const QRect& area : event->region()) {
      painter.setClipRect(area);
      painter.drawImage(area, image_, area);
    }
  }

 private:
  QImage image_;
  int row_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("repaint floor"));
  window.setFixedSize(FormOuterWidth, FormClientHeight);
  Picture picture(&window, QSize(FormOuterWidth, ImageHeight));
  window.show();

  QTimer blocks;
  blocks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&blocks, &QTimer::timeout, [&] {
    picture.Change();
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
  });
  blocks.start(50);
  return QApplication::exec();
}
