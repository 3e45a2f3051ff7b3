// The spectrogram strip under the spectrum: frequency across on the spectrum's axis, time
// downwards (the newest audio at the top, 10 s of history by default), level as colour on the
// spectrum's dB range (ColorMap.h).
//
// Scrolled without moving pixels: the strip is a ring image of exactly the strip's size in device
// pixels, a row of it per pixel row of the screen. Each frame advances the ring by as many rows
// as its share of the history takes (with 10 s of 50 ms frames on a strip of 130 pixels, a row
// every 1.5 frames; frames that share a row keep their loudest level in each column) and colours
// only those rows, each column from the loudest bin it covers; the ring is drawn as two plain
// copies, from the newest row to the ring's end, then from its start to the newest. So a frame's
// work is a row or so, whatever the history's length or the strip's height, and only the strip
// is repainted. The time labels and the frame are drawn once per size into a layer.
//
// A left press freezes the window, a right press releases it, as on the main window's trace.
#pragma once

#include <QImage>
#include <QRect>
#include <span>
#include <vector>

#include "analysis/View.h"
#include "analysis/model/Scale.h"
#include "analysis/model/Traces.h"

namespace analysis {

class SpectrogramView final : public View {
  Q_OBJECT

 public:
  static constexpr double kDefaultHistorySeconds = 10;
  static constexpr double kDefaultFrameSeconds = 0.05;

  explicit SpectrogramView(QWidget* parent = nullptr);

  // Every frame adds the first curve the channel view shows (as the spectrum shows it) as the
  // newest row; the frames that carry readings repaint it with the rows since.
  void Feed(const MeasuredFrame& frame) override;
  void SetChannelView(ChannelView view) { channelView_ = view; }

  // The frequency axis as the spectrum has it (the plot's margins are the shared ones). Another
  // axis or level range starts the strip empty.
  void SetFrequencyRange(double lowHz, double highHz, bool logarithmic);
  void SetLevelRange(double bottomDb, double topDb);
  // How much history the strip shows, and the audio between frames. A change starts it empty.
  void SetHistory(double seconds, double frameSeconds);
  double HistorySeconds() const { return historySeconds_; }

  // One frame's spectrum, `binHz` apart, as the newest; without `repaint`, it reaches the screen
  // at the next Repaint (or AddRow with it).
  void AddRow(std::span<const float> db, double binHz, bool repaint = true);
  void Repaint();
  void Clear();

  QRect StripRect() const;
  // The ring as it stands (a row per device pixel of the strip's height), and its newest row.
  const QImage& Ring() const { return ring_; }
  int Newest() const { return head_; }
  // Rows of the ring a frame takes (a fraction: frames share rows).
  double RowsPerFrame() const;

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
  QSize RingSize() const;
  void FitRing();
  void ColourRow(int row);
  void DrawLayer();

  double lowHz_ = 20, highHz_ = 24000;
  bool logarithmic_ = true;
  double bottomDb_ = -120, topDb_ = 0;
  double historySeconds_ = kDefaultHistorySeconds;
  double frameSeconds_ = kDefaultFrameSeconds;
  ChannelView channelView_ = ChannelView::kLeftRight;

  QImage ring_;
  int head_ = 0;             // the newest row
  double owed_ = 0;          // rows the frames so far have earned but not yet taken
  bool newestOpen_ = false;  // the newest row may take the next frame too
  bool moved_ = false, newestChanged_ = false;  // since the last Repaint
  std::vector<float> newest_;                   // the newest row's levels, each column's loudest
  // The bins each column shows, for the axis, bin spacing and count they were found for.
  std::vector<BinRange> columns_;
  FrequencyAxis columnsAxis_;
  double columnsBinHz_ = 0;
  int columnsBins_ = 0;

  QImage layer_;
};

}  // namespace analysis
