// The verdict line: the engine's readings in large type across the top of the analysis window.
//
// One row per channel ("L" and "R" in stereo): the fundamental in hertz, the nearest note and
// how far off it is in cents, RMS and peak level in dBFS, DC in % of full scale, THD in %,
// THD+N and SNR in dB; a reading without meaning reads "—". At the right end, two flags: CLIP
// lights once any channel clipped and stays lit until it is clicked; HUM lights, with the mains
// frequency, while any channel shows hum.
//
// The readings take the largest type that fits the width, down to a least size; narrower still,
// the least needed columns give way (DC first, then THD+N, then peak), and the tooltip reads
// them. A flag is as wide as its text. So nothing overlaps and no reading is cut at any width
// down to the least.
//
// The captions, channel names and the flags' frames are drawn once per size into a layer; a new
// set of readings (fed with the frames that carry them) repaints only the readings whose text
// changed.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "analysis/View.h"
#include "measure/Measure.h"

namespace analysis {

class VerdictView final : public View {
  Q_OBJECT

 public:
  // The readings' columns, left to right.
  enum Column { kFundamental, kNote, kRms, kPeak, kDc, kThd, kThdN, kSnr, kColumns };

  explicit VerdictView(QWidget* parent = nullptr);

  // A frame's readings, when it carries them.
  void Feed(const MeasuredFrame& frame) override;

  // The latest readings (their channel count sets the rows).
  void SetReadings(const measure::Readings& readings);
  // Back to no readings: every reading "—", the flags dark.
  void Clear();

  // The text shown for a channel's reading, and the flags.
  QString Text(int channel, Column column) const;
  int Rows() const { return static_cast<int>(texts_.size()); }
  bool ClipLit() const { return clipLit_; }
  QString HumText() const { return hum_; }
  // Puts the CLIP mark out, as a click on it does.
  void ClearClip();

  // As laid out for the present width: whether a column is shown, where a reading is drawn (an
  // empty rectangle for a column not shown), in which type, and the flags with theirs.
  bool ColumnShown(Column column) const;
  QRect CellBox(int row, Column column) const;
  QRect ClipBox() const;
  QRect HumBox() const;
  QFont CellFont() const;
  QFont FlagFont() const;
  static QString Caption(Column column);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The CLIP mark was put out by a click: the clip counts can start again.
  void clipCleared();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Layout {
    int valuePixels = 0;
    int flagPixels = 0;
    std::array<bool, kColumns> shown{};
    int captionHeight = 0;
    int rowHeight = 0;
    int labelWidth = 0;                   // the channel names' column (none in mono)
    std::array<QRect, kColumns> columns;  // for row 0; other rows lower by rowHeight
    QRect clip, hum;
  };
  void SetRows(int rows);
  // The width the readings and flags need in type of `pixels` with the columns `shown`, and
  // their columns' widths, the channel names' and the two flags'.
  struct Widths {
    std::array<int, kColumns> columns{};
    int label = 0, clip = 0, hum = 0, flagPixels = 0, total = 0;
  };
  Widths Needed(int pixels, const std::array<bool, kColumns>& shown) const;
  // The columns shown with `dropped` of them given way.
  static std::array<bool, kColumns> Shown(int dropped);
  void Arrange();
  void EnsureArranged() const;
  QRect CellRect(int row, int column) const;
  void DrawLayer();
  void DrawFlag(QPainter& painter, const QRect& box, const QString& text, bool lit,
                const QColor& color) const;

  std::vector<std::array<QString, kColumns>> texts_;  // per channel
  std::vector<std::uint64_t> clippedBase_;            // the clip counts when the mark was put out
  std::vector<std::uint64_t> lastClipped_;            // the latest clip counts
  bool clipLit_ = false;
  QString hum_;
  Layout layout_;
  bool arranged_ = false;
  int arrangedWidth_ = -1;
  QImage layer_;
};

}  // namespace analysis
