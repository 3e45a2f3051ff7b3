// The readouts under the pointer: over the chart, the bin nearest to it (its frequency and
// magnitude); over the trace, the sample in its column (its time within the block and its value).
// Each is a small label in a top corner of its view, the one away from the pointer, shown while
// the pointer moves over the view and until it leaves or presses a button: with the pointer away,
// the views are exactly as without it.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include "form/additions/ShownBlock.h"

class QLabel;
class QWidget;
class TChart;

class TReadouts final : public QObject {
 public:
  // Readouts of what `shown` shows, over the trace's view `image` and the chart.
  TReadouts(QWidget* image, TChart* chart, const TShownBlocks& shown);

  // The labels, made when first shown (null until then), hidden while the pointer is away.
  QLabel* TraceLabel = nullptr;
  QLabel* ChartLabel = nullptr;

  // What the readouts would show with the pointer at `at` in the view's own pixels; empty where
  // there is nothing under it.
  QString TraceText(const QPoint& at) const;
  QString ChartText(const QPoint& at) const;

  // A new block is shown: a readout on the screen shows the value under the pointer now.
  void BlockShown(const ShownBlock& block);
  bool Showing() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Show(QLabel*& label, QWidget* view, const QPoint& at, const QString& text);

  QWidget* image_;
  TChart* chart_;
  const TShownBlocks& shown_;
  QPoint traceAt_, chartAt_;  // the pointer's last place over each view
};
