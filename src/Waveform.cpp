// The waveform trace and the freeze control: each block is drawn as a green trace on Image1 and
// handed to the engine as its input; a left press freezes the display, a right press frees it.
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "UnitMain.h"
#include "core/BlockMath.h"

namespace {
constexpr std::uint32_t clGreen = 0xFF008000u;
constexpr std::uint32_t clBlack = 0xFF000000u;
}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the bitmap covers every pixel
}

PixelCanvas TImage::Canvas() {
  return PixelCanvas(reinterpret_cast<std::uint32_t*>(Picture.bits()), Picture.width(),
                     Picture.height(), static_cast<int>(Picture.bytesPerLine() / 4));
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.drawImage(0, 0, Picture);
  if (event->rect().contains(rect())) PictureShown = true;
}

void TImage::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(event->button());
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(event->button());
}

void TForm1::DrawWaveform(TBlock block) {
  // Shows the previous trace once more: at once, where it is not on the screen yet. Where it is,
  // painting it again would change nothing.
  if (!Image1->PictureShown) Image1->repaint();

  PixelCanvas canvas = Image1->Canvas();
  const int W = Image1->width();
  const int H = Image1->height();
  canvas.PenColor = clGreen;
  canvas.BrushColor = clBlack;
  canvas.Rectangle(0, 0, W, H);  // black, with a one-pixel green frame
  canvas.MoveTo(0, H);
  const int n = static_cast<int>(block.size());
  if (TraceColumnsWidth != W) {
    TraceColumns = blockmath::TraceColumns(W, n);
    TraceColumnsWidth = W;
  }
  for (int j = 0; j < n; ++j) {
    const std::int16_t s = block[j];
    canvas.LineTo(TraceColumns[j], blockmath::TraceY(H, s));
    DFT->Samples[j] = s;
  }
  Image1->PictureShown = false;
  Image1->update();
}

void TForm1::Image1MouseDown(Qt::MouseButton button) {
  if (button == Qt::LeftButton) {
    Frozen = true;
  } else if (button == Qt::RightButton) {
    Frozen = false;
  }
}
