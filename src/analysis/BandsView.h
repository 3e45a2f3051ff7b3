// The band analyser: a bar per octave or third-octave band (IEC 61260-1, base 10) with the
// bands' nominal labels under them ("31.5", "1k", "12.5k"; as many as fit, 1k always among
// them), each band's Leq over the last readings (a tenth of a second), A, C or Z weighted; in
// stereo the two channels' bars side by side in their colours. Levels in dB SPL when the capture
// device is calibrated, else dBFS (a full-scale sine at a midband reads 0). With max hold, a mark
// at each bar's highest level since it was turned on. Under the pointer, the band's levels read
// out over the plot. A band without a level (digital silence) has no bar and reads "—".
//
// The bands are measured only while the view is shown: it asks the host for them when it is
// shown and when its fraction or weighting changes, and for none when it is hidden.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/View.h"
#include "analysis/model/Scale.h"
#include "measure/Bands.h"

class QCheckBox;
class QComboBox;

namespace analysis {

class BandsView final : public View {
  Q_OBJECT

 public:
  BandsView(ViewHost& host, QWidget* parent = nullptr);

  void Feed(const MeasuredFrame& frame) override;
  ViewSettings Settings() const override;
  void RestoreSettings(const std::function<QString(const QString&)>& load) override;

  // What is asked for: 1 or 3 bands an octave, weighting 'A', 'C' or 'Z'.
  int Fraction() const;
  char Weighting() const;
  void SetFraction(int bands);
  void SetWeighting(char weighting);
  void SetMaxHold(bool on);
  bool MaxHold() const;

  // As drawn: the bands' labels (every band's, in order), the plot, its level axis, each bar
  // (empty for a band without a level), its level and max hold's mark, the unit and the
  // readout.
  QStringList Labels() const;
  QStringList ShownLabels() const;  // those under the bars: "" where a label gave way
  QRect PlotRect() const;
  LevelAxis Levels() const;
  QRect BarRect(int channel, int band) const;
  std::optional<double> LevelOf(int channel, int band) const;
  std::optional<double> MaxOf(int channel, int band) const;
  QString Unit() const;
  QString ReadoutText() const;
  int Bands() const { return bands_ ? static_cast<int>(bands_->size()) : 0; }

  QComboBox* FractionBox;
  QComboBox* WeightingBox;
  QCheckBox* MaxHoldBox;

  QSize sizeHint() const override { return QSize(900, 220); }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void AskForBands();
  int LabelStep() const;
  int BandAt(double x) const;
  std::pair<int, int> Columns(int channel, int band) const;

  ViewHost& host_;
  std::shared_ptr<const std::vector<measure::Band>> bands_;
  std::vector<std::vector<std::optional<double>>> levels_;  // per channel, per band
  std::vector<std::vector<std::optional<double>>> max_;
  bool calibrated_ = false;
  int hovered_ = -1;
};

}  // namespace analysis
