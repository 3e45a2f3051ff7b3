#include "form/additions/Readouts.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <cmath>

#include "core/Readout.h"
#include "widgets/Chart.h"

namespace {

constexpr int kCornerGap = 3;  // pixels between a label and the corner it sits in

QLabel* NewLabel(QWidget* view, const QColor& text, const QString& name) {
  auto* label = new QLabel(view);
  label->hide();
  label->setAccessibleName(name);
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, text);
  label->setPalette(palette);
  label->setMargin(2);
  // The pointer over the label is still over the view: it keeps receiving the moves.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

TReadouts::TReadouts(QWidget* image, TChart* chart, const TShownBlocks& shown)
    : QObject(image), image_(image), chart_(chart), shown_(shown) {
  image->setMouseTracking(true);
  chart->setMouseTracking(true);
  image->installEventFilter(this);
  chart->installEventFilter(this);
}

QString TReadouts::TraceText(const QPoint& at) const {
  if (!image_->rect().contains(at)) return QString();
  const ShownBlock& shown = shown_.Last();
  const int j = readout::SampleAtColumn(at.x(), image_->width(), ShownBlock::kSamples);
  return QString::fromStdString(readout::SampleText(j, shown.Rate, shown.Samples[j]));
}

QString TReadouts::ChartText(const QPoint& at) const {
  if (!chart_->rect().contains(at)) return QString();
  const QRectF plot = chart_->Arranged().plot;
  double minimum = 0, maximum = 0;
  chart_->XRange(&minimum, &maximum);
  const int first = static_cast<int>(std::ceil(minimum)), last = static_cast<int>(maximum);
  // The points are one bin apart, X the bin; the pointer stands for the middle of its pixel.
  const int bin = readout::PointAt(at.x() + 0.5, plot.left(), plot.width(), first, last);
  if (bin < 0 || bin >= ShownBlock::kBins) return QString();
  const ShownBlock& shown = shown_.Last();
  return QString::fromStdString(readout::BinText(shown.BinHertz(bin), shown.Magnitudes[bin]));
}

bool TReadouts::Showing() const {
  return (TraceLabel && TraceLabel->isVisible()) || (ChartLabel && ChartLabel->isVisible());
}

void TReadouts::BlockShown(const ShownBlock&) {
  if (TraceLabel && TraceLabel->isVisible()) {
    Show(TraceLabel, image_, traceAt_, TraceText(traceAt_));
  }
  if (ChartLabel && ChartLabel->isVisible()) {
    Show(ChartLabel, chart_, chartAt_, ChartText(chartAt_));
  }
}

// The label in the top corner away from the pointer: the right one while the pointer is in the
// view's left half. Over the chart, the corners of its plotting area.
void TReadouts::Show(QLabel*& label, QWidget* view, const QPoint& at, const QString& text) {
  if (text.isEmpty()) {
    if (label) label->hide();
    return;
  }
  if (label == nullptr) {
    label = view == chart_ ? NewLabel(view, Qt::yellow, QStringLiteral("Spectrum readout"))
                           : NewLabel(view, QColor(0, 192, 0), QStringLiteral("Waveform readout"));
  }
  if (label->text() != text) {
    label->setText(text);
    label->adjustSize();
  }
  QRect area = view->rect().adjusted(kCornerGap, kCornerGap, -kCornerGap, -kCornerGap);
  if (view == chart_) {
    area = chart_->Arranged().plot.toRect().adjusted(kCornerGap, kCornerGap, -kCornerGap, 0);
  }
  const int x = at.x() < view->width() / 2 ? area.right() + 1 - label->width() : area.left();
  label->move(x, area.top());
  label->show();
}

// A press hides the readout until the pointer moves again: a click that freezes the display
// leaves the view as it is, and a press the window system reports at a place the pointer never
// moved to (it reports a move there first) shows nothing.
bool TReadouts::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::Leave && type != QEvent::MouseButtonPress &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  const bool trace = watched == image_;
  if (!trace && watched != chart_) return false;
  QLabel*& label = trace ? TraceLabel : ChartLabel;
  if (type != QEvent::MouseMove) {
    if (label) label->hide();
    return false;
  }
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  (trace ? traceAt_ : chartAt_) = at;
  Show(label, trace ? static_cast<QWidget*>(image_) : chart_, at,
       trace ? TraceText(at) : ChartText(at));
  return false;
}
