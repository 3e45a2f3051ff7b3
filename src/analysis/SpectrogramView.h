// The spectrogram strip under the spectrum: frequency across on the spectrum's axis, time
// downwards (the newest frame at the top, 10 s of history by default), level as colour on the
// spectrum's dB range (ColorMap.h).
//
// Scrolled without moving pixels: each frame colours one row of a ring image, in device pixels
// across (each column the loudest bin it covers), and the ring is drawn as two copies stretched to
// the strip: from the newest row to the ring's end, then from its start to the newest. So a
// frame's work is one row, whatever the history's length or the strip's height, and only the
// strip is repainted. The time labels and the frame are drawn once per size into a layer.
//
// A left press freezes the window, a right press releases it, as on the main window's trace.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <span>
#include <vector>

#include "analysis/Scale.h"

namespace analysis {

class SpectrogramView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDefaultHistorySeconds = 10;
  static constexpr double kDefaultRowSeconds = 0.05;

  explicit SpectrogramView(QWidget* parent = nullptr);

  // The frequency axis as the spectrum has it (the plot's margins are the shared ones). Another
  // axis or level range starts the strip empty.
  void SetFrequencyRange(double lowHz, double highHz, bool logarithmic);
  void SetLevelRange(double bottomDb, double topDb);
  // How much history the strip shows and how much audio a row stands for (the time between
  // frames): the ring's height. A change starts the strip empty.
  void SetHistory(double seconds, double rowSeconds);
  int HistoryRows() const { return rows_; }
  double HistorySeconds() const { return historySeconds_; }

  // One frame's spectrum, `binHz` apart, as the newest row.
  void AddRow(std::span<const float> db, double binHz);
  void Clear();

  QRect StripRect() const;
  // The ring as it stands, and the row of the newest frame in it (for tests).
  const QImage& Ring() const { return ring_; }
  int Newest() const { return head_; }

  QSize sizeHint() const override { return QSize(900, 150); }
  QSize minimumSizeHint() const override { return QSize(300, 40); }

 signals:
  void freezeRequested(bool frozen);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  FrequencyAxis DeviceAxis() const;
  int RingWidth() const;
  void FitRing();
  void DrawLayer();

  double lowHz_ = 20, highHz_ = 24000;
  bool logarithmic_ = true;
  double bottomDb_ = -120, topDb_ = 0;
  double historySeconds_ = kDefaultHistorySeconds;
  int rows_ = static_cast<int>(kDefaultHistorySeconds / kDefaultRowSeconds + 0.5);

  QImage ring_;
  int head_ = 0;  // the newest row
  // The bins each column shows, for the axis, bin spacing and count they were found for.
  std::vector<BinRange> columns_;
  FrequencyAxis columnsAxis_;
  double columnsBinHz_ = 0;
  int columnsBins_ = 0;

  QImage layer_;
};

}  // namespace analysis
