// The spectrogram under the spectrum: frequency across on the spectrum's axis, time downwards (the
// newest audio at the top, 10 s of history by default), level as colour (ColorMap.h) on a range of
// its own, -120 to 0 dBFS at first, shown by the colour bar under the strips; the wheel over the
// bar's left half moves its bottom, over its right half its top, 10 dB a step.
//
// In "L and R" it shows both channels, L's strip above R's, each named in the left margin;
// otherwise one strip of the curve the spectrum shows (named in stereo: "L+R"...).
//
// Scrolled without moving pixels: each strip is a ring image of exactly the strip's size in
// device pixels, a row of it per pixel row of the screen. Each frame advances the rings by as
// many rows as its share of the history takes (with 10 s of 50 ms frames on a strip of 130
// pixels, a row every 1.5 frames; frames that share a row keep their loudest level in each bin)
// and colours only those rows, each column from the loudest bin it covers; a ring is drawn as two
// plain copies, from the newest row to the ring's end, then from its start to the newest. So a
// frame's work is a row or so, whatever the history's length or the strip's height, and only the
// strips are repainted. The time labels, the names, the frame and the colour bar are drawn into a
// layer when one of them changes.
//
// Each ring row's levels are kept bin by bin beside it (in hundredths of a dB), so that another
// frequency axis, another level range or another size colours the rows anew from what they hold:
// the history stays.
//
// A left press freezes the window, a right press releases it, as on the main window's trace.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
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

  // Every frame adds the curves the channel view shows (L and R, or the first the spectrum
  // shows) as the newest rows; the frames that carry readings repaint the strips.
  void Feed(const MeasuredFrame& frame) override;
  void SetChannelView(ChannelView view) { channelView_ = view; }
  ViewSettings Settings() const override;
  void RestoreSettings(const std::function<QString(const QString&)>& load) override;

  // The frequency axis as the spectrum has it (the plot's margins are the shared ones).
  void SetFrequencyRange(double lowHz, double highHz, bool logarithmic);
  // The colours' range; the rows are coloured anew.
  void SetLevelRange(double bottomDb, double topDb);
  double BottomDb() const { return bottomDb_; }
  double TopDb() const { return topDb_; }
  // How much history the strips show, and the audio between frames. A change starts them empty.
  void SetHistory(double seconds, double frameSeconds);
  double HistorySeconds() const { return historySeconds_; }

  // One frame's spectrum, `binHz` apart, as the newest row of a single strip; without `repaint`,
  // it reaches the screen at the next Repaint (or AddRow with it).
  void AddRow(std::span<const float> db, double binHz, bool repaint = true);
  // One frame's spectra, one per strip, named (empty names: none shown); a change of the strips
  // starts them empty.
  void AddRows(std::span<const std::span<const float>> db, std::span<const QString> names,
               double binHz, bool repaint = true);
  void Repaint();
  void Clear();

  int Strips() const { return static_cast<int>(strips_.size()); }
  QString StripName(int strip) const { return strips_[strip].name; }
  QRect StripRect(int strip = 0) const;
  QRect ColourBarRect() const;
  // A strip's ring as it stands (a row per device pixel of its height), and the newest row.
  const QImage& Ring(int strip = 0) const { return strips_[strip].ring; }
  int Newest() const { return head_; }
  // Rows of a ring a frame takes (a fraction: frames share rows).
  double RowsPerFrame() const;

  QSize sizeHint() const override { return QSize(900, 150); }
  QSize minimumSizeHint() const override { return QSize(300, 40); }

 signals:
  void freezeRequested(bool frozen);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct Strip {
    QString name;
    QImage ring;
    std::vector<std::int16_t> kept;  // row by row, each row's levels bin by bin, in 0.01 dB
  };
  QRect StripsArea() const;
  FrequencyAxis DeviceAxis() const;
  QSize RingSize() const;
  void FitRings();
  void FitColumns();
  void ColourRow(Strip& strip, int row);
  void ColourAll();
  void DrawLayer();
  bool LayerMatches() const;

  double lowHz_ = 20, highHz_ = 24000;
  bool logarithmic_ = true;
  double bottomDb_ = -120, topDb_ = 0;
  double historySeconds_ = kDefaultHistorySeconds;
  double frameSeconds_ = kDefaultFrameSeconds;
  ChannelView channelView_ = ChannelView::kLeftRight;

  std::vector<Strip> strips_;
  int rows_ = 0;  // each ring's height
  int bins_ = 0;  // each kept row's length
  double binHz_ = 0;
  int head_ = 0;             // the newest row
  double owed_ = 0;          // rows the frames so far have earned but not yet taken
  bool newestOpen_ = false;  // the newest row may take the next frame too
  bool moved_ = false, newestChanged_ = false;  // since the last Repaint
  // The bins each column shows, for the axis, bin spacing and count they were found for.
  std::vector<BinRange> columns_;
  FrequencyAxis columnsAxis_;
  double columnsBinHz_ = 0;
  int columnsBins_ = 0;
  std::vector<std::span<const float>> rowScratch_;  // Feed's spectra, kept for its capacity
  std::vector<QString> nameScratch_;

  QImage layer_;
  std::vector<QString> layerNames_;
  double layerBottom_ = 0, layerTop_ = 0, layerHistory_ = 0;
};

}  // namespace analysis
