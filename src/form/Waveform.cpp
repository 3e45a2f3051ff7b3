// The waveform trace and the freeze control: each block is drawn as a green trace on Image1 and
// handed to the engine as its input; a left press freezes the display, a right press frees it.
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "core/BlockMath.h"
#include "form/UnitMain.h"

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

void TImage::Reset() {
  Picture = QImage(width(), height(), QImage::Format_RGB32);
  PixelCanvas canvas = Canvas();
  canvas.PenColor = clBlack;
  canvas.BrushColor = clBlack;
  canvas.Rectangle(0, 0, width(), height());
  TraceDrawn = QRegion();
  Changed();
}

void TImage::DrawTrace(const std::int16_t* samples, int n) {
  // Shows the previous trace once more: at once, where it is not on the screen yet. Where it is,
  // painting it again would change nothing.
  if (!PictureShown()) repaint();

  PixelCanvas canvas = Canvas();
  const int W = width();
  const int H = height();
  canvas.PenColor = clGreen;
  canvas.BrushColor = clBlack;
  // Black, with a one-pixel green frame: all of it over anything else, over the last trace only
  // where that lies, since everywhere else the picture is that already.
  if (TraceDrawn.isEmpty()) {
    canvas.Rectangle(0, 0, W, H);
  } else {
    for (const QRect& r : TraceDrawn& Picture.rect()) {
      PixelCanvas part = Canvas(r);
      part.PenColor = clGreen;
      part.BrushColor = clBlack;
      part.Rectangle(-r.x(), -r.y(), W - r.x(), H - r.y());
    }
  }
  canvas.MoveTo(0, H);
  TraceArea.Clear();
  TraceArea.Add(QPointF(0, H));
  if (TraceColumnsWidth != W) {
    TraceColumns = blockmath::TraceColumns(W, n);
    TraceColumnsWidth = W;
  }
  for (int j = 0; j < n; ++j) {
    const int x = TraceColumns[j], y = blockmath::TraceY(H, samples[j]);
    canvas.LineTo(x, y);
    TraceArea.Add(QPointF(x, y));
  }
  // Away from the old trace and the new one the picture is as it was, black in a green frame.
  // A line's pixels lie within the box of its end points.
  const QRegion drawn = TraceArea.Region(QRectF(rect()), QTransform(), 1);
  Changed(TraceDrawn.isEmpty() ? QRegion(rect()) : TraceDrawn | drawn);
  TraceDrawn = drawn;
}

void TForm1::DrawWaveform(TBlock block) {
  Image1->DrawTrace(block.data(), static_cast<int>(block.size()));
  // The drawing stage hands the block on: what was drawn becomes the engine's input, sample by
  // sample, and the analysis that follows works on it. This order is intended.
  for (std::size_t j = 0; j < block.size(); ++j) DFT->Samples[j] = block[j];
}

void TForm1::Image1MouseDown(Qt::MouseButton button) {
  if (button == Qt::LeftButton) {
    Frozen = true;
  } else if (button == Qt::RightButton) {
    Frozen = false;
  }
}
