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
  return Canvas(Picture.rect());
}

PixelCanvas TImage::Canvas(const QRect& part) {
  const QRect r = part & Picture.rect();
  const int stride = static_cast<int>(Picture.bytesPerLine() / 4);
  auto* origin = reinterpret_cast<std::uint32_t*>(Picture.bits()) + r.y() * stride + r.x();
  return PixelCanvas(origin, r.width(), r.height(), stride);
}

void TImage::Changed(const QRegion& area) {
  // Only what can be painted: a window narrower than the image cuts its right edge off.
  const QRegion inside = area & visibleRegion();
  Unshown += inside;
  update(inside);
}

void TImage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // A rectangle at a time, each the clip: a copy clipped to a rectangle is a plain copy of rows.
  for (const QRect& area : event->region()) {
    painter.setClipRect(area);
    painter.drawImage(area, Picture, area);
  }
  Unshown -= event->region();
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
  if (!Image1->PictureShown()) Image1->repaint();

  PixelCanvas canvas = Image1->Canvas();
  const int W = Image1->width();
  const int H = Image1->height();
  canvas.PenColor = clGreen;
  canvas.BrushColor = clBlack;
  // Black, with a one-pixel green frame: all of it over anything else, over the last trace only
  // where that lies, since everywhere else the picture is that already.
  if (TraceDrawn.isEmpty()) {
    canvas.Rectangle(0, 0, W, H);
  } else {
    for (const QRect& r : TraceDrawn & Image1->Picture.rect()) {
      PixelCanvas part = Image1->Canvas(r);
      part.PenColor = clGreen;
      part.BrushColor = clBlack;
      part.Rectangle(-r.x(), -r.y(), W - r.x(), H - r.y());
    }
  }
  canvas.MoveTo(0, H);
  TraceArea.Clear();
  TraceArea.Add(QPointF(0, H));
  const int n = static_cast<int>(block.size());
  if (TraceColumnsWidth != W) {
    TraceColumns = blockmath::TraceColumns(W, n);
    TraceColumnsWidth = W;
  }
  for (int j = 0; j < n; ++j) {
    const std::int16_t s = block[j];
    const int x = TraceColumns[j], y = blockmath::TraceY(H, s);
    canvas.LineTo(x, y);
    TraceArea.Add(QPointF(x, y));
    DFT->Samples[j] = s;
  }
  // Away from the old trace and the new one the picture is as it was, black in a green frame.
  // A line's pixels lie within the box of its end points.
  const QRegion drawn = TraceArea.Region(QRectF(Image1->rect()), QTransform(), 1);
  Image1->Changed(TraceDrawn.isEmpty() ? QRegion(Image1->rect()) : TraceDrawn | drawn);
  TraceDrawn = drawn;
}

void TForm1::Image1MouseDown(Qt::MouseButton button) {
  if (button == Qt::LeftButton) {
    Frozen = true;
  } else if (button == Qt::RightButton) {
    Frozen = false;
  }
}
