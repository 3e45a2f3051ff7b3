// The band analyser: a bar per band of 1/1, 1/3, 1/6, 1/12 or 1/24 octave (IEC 61260-1, base 10)
// with the bands' labels under them ("31.5", "1k", "12.5k"; "1.03k" for the finer bands, their
// exact midbands to 3 figures; as many as fit without touching, the band nearest 1 kHz always
// among them), each band's Leq over the last readings (a tenth of a second), A, C or Z weighted;
// in stereo the two channels' bars side by side in their colours. Levels in dB SPL when the
// capture device is calibrated, else dBFS (a full-scale sine at a midband reads 0).
//
// Octaves and thirds come from the filter bank beside the engine (measure/Bands.h), calibrated
// and corrected for the microphone there. The finer bands are read from the engine's spectra the
// frames carry (SpectrumBandMeter), and calibrated here by the correction the window gives
// (SetCorrection); bands narrower than 2 of the spectrum's bins are not shown, and the view says
// from where it shows them.
//
// The holds, as the spectrum has them (model/Holds.h): an average over power (fast, slow or
// until reset), drawn as the bars when on; max hold, a mark at each bar's highest level since it
// was turned on; a reference, the bars as shown when it was taken, a grey mark per band. Under
// the pointer, the band's label, its exact midband and its levels read out over the plot. A band
// without a level (digital silence) has no bar and reads "—".
//
// The octaves and thirds are measured only while the view is shown: it asks the host for them
// when it is shown and when its fraction or weighting changes, and for none when it is hidden (or
// shows finer bands, which cost the bank nothing).
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/View.h"
#include "analysis/model/Holds.h"
#include "analysis/model/Scale.h"
#include "analysis/model/SplSpectrum.h"
#include "measure/Bands.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace analysis {

class BandsView final : public View {
  Q_OBJECT

 public:
  BandsView(ViewHost& host, QWidget* parent = nullptr);

  void Feed(const MeasuredFrame& frame) override;
  ViewSettings Settings() const override;
  void RestoreSettings(const std::function<QString(const QString&)>& load) override;

  // What is asked for: 1, 3, 6, 12 or 24 bands an octave, weighting 'A', 'C' or 'Z'.
  int Fraction() const;
  char Weighting() const;
  void SetFraction(int bands);
  void SetWeighting(char weighting);
  void SetMaxHold(bool on);
  bool MaxHold() const;
  void SetAveraging(Averaging averaging);
  analysis::Averaging AveragingMode() const;
  // The average and the maximum start anew (the window's Reset holds and average).
  void ResetHolds();
  // The bars as shown now become the reference; none clears it.
  void TakeReference();
  void ClearReference();
  bool HasReference() const { return !reference_.empty(); }
  // The dB SPL of the capture device's calibration and its microphone, for the bands read from
  // spectra; none: not calibrated.
  void SetCorrection(std::optional<SplCorrection> correction);

  // As drawn: the bands' labels (every band's, in order), the plot, its level axis, each bar
  // (empty for a band without a level), its live level, the average, max hold's mark and the
  // reference, the unit, the note on the bands left out and the readout.
  QStringList Labels() const;
  QStringList ShownLabels() const;  // those under the bars: "" where a label gave way
  QRect PlotRect() const;
  LevelAxis Levels() const;
  QRect BarRect(int channel, int band) const;
  std::optional<double> LevelOf(int channel, int band) const;
  std::optional<double> AverageOf(int channel, int band) const;
  std::optional<double> MaxOf(int channel, int band) const;
  std::optional<double> ReferenceOf(int channel, int band) const;
  QString Unit() const;
  QString NoteText() const;
  QString ReadoutText() const;
  int Bands() const { return bands_ ? static_cast<int>(bands_->size()) : 0; }
  const measure::Band* BandAt(int band) const;

  QComboBox* FractionBox;
  QComboBox* WeightingBox;
  QComboBox* AveragingBox;
  QCheckBox* MaxHoldBox;
  QCheckBox* ReferenceBox;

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
  void NewBands(std::shared_ptr<const std::vector<measure::Band>> bands);
  void TakeLevels(std::vector<std::vector<std::optional<double>>> levels, double timeS);
  std::optional<double> ShownOf(int channel, int band) const;
  int LabelStep() const;
  int BandUnder(double x) const;
  std::pair<int, int> Columns(int channel, int band) const;

  ViewHost& host_;
  std::shared_ptr<const std::vector<measure::Band>> bands_;
  QStringList labels_;   // the bands' labels
  int widestLabel_ = 0;  // the widest's width in pixels
  int textHeight_ = 0;   // the axis font's line, for the plot's place
  std::vector<std::vector<std::optional<double>>> levels_;  // per channel, per band
  std::vector<TraceHolds> holds_;                           // per channel
  std::vector<std::vector<std::optional<double>>> reference_;
  std::vector<float> scratch_;
  measure::SpectrumBandMeter meter_;  // the finer bands
  std::optional<SplCorrection> correction_;
  QLabel* noteLabel_;
  std::optional<double> lastTimeS_;  // the readings before
  bool calibrated_ = false;
  int hovered_ = -1;
};

}  // namespace analysis
