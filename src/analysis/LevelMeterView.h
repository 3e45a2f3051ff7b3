// The sound level meter: one channel's level as IEC 61672-1 meters read it, in large type (LAF at
// first, or LAS, LAeq, LCF, LCeq, LZF, LZeq), with its unit: "dB SPL" when the capture device is
// calibrated, else "dBFS" and "not calibrated". Under it the LAeq since the start or reset with
// the time it covers, LAFmax and LCpeak (both since the start or reset), a bar of the level with
// a mark at its highest of the last two seconds, and a strip of the last five minutes of LAF and
// of the LAeq of each second. A reading without meaning reads "—".
//
// Its controls: the level shown, the channel (in stereo), Reset (the Leq, the maxima and
// loudness start again, through the host) and Calibrate..., which opens CalibrationDialog. Fed
// the frames' live readings; it repaints at the frames that carry them.
#pragma once

#include <QString>
#include <array>
#include <optional>

#include "analysis/View.h"
#include "analysis/model/Meters.h"
#include "measure/LevelMeter.h"

class QComboBox;
class QPushButton;

namespace analysis {

class CalibrationDialog;

class LevelMeterView final : public View {
  Q_OBJECT

 public:
  static constexpr double kHistoryS = 300;

  // What it shows in text, for those who read it (tests, the accessible description).
  enum Field { kName, kLevel, kUnit, kCalibration, kLeq, kElapsed, kMax, kPeak, kFields };

  LevelMeterView(ViewHost& host, QWidget* parent = nullptr);
  ~LevelMeterView() override;

  void Feed(const MeasuredFrame& frame) override;
  ViewSettings Settings() const override;
  void RestoreSettings(const std::function<QString(const QString&)>& load) override;

  QString Text(Field field) const { return texts_[field]; }
  MeterReading Reading() const { return reading_; }
  void SetReading(MeterReading reading);
  int Channel() const { return channel_; }
  void SetChannel(int channel);
  // The bar's level and its peak mark, as drawn.
  std::optional<double> BarLevel() const { return level_; }
  std::optional<double> HeldLevel() const { return hold_.Held(); }
  const History& LafHistory() const { return laf_; }
  const History& LeqHistory() const { return leq_; }

  // The Reset button's and the Calibrate button's work.
  void Reset();
  CalibrationDialog* Calibrate();

  QComboBox* ReadingBox;
  QComboBox* ChannelBox;
  QPushButton* ResetButton;
  QPushButton* CalibrateButton;

  QSize sizeHint() const override { return QSize(280, 300); }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowTexts();
  QRect Painted() const;  // under the controls

  ViewHost& host_;
  MeterReading reading_ = MeterReading::kLaf;
  int channel_ = 0;
  measure::MeterReadings meter_;  // the shown channel's
  bool hasMeter_ = false;
  bool calibrated_ = false;
  std::optional<double> level_;
  PeakHold hold_;
  SecondLeq second_;
  History laf_{kHistoryS};
  History leq_{kHistoryS};
  double nowS_ = 0;
  std::array<QString, kFields> texts_;
  CalibrationDialog* dialog_ = nullptr;
};

}  // namespace analysis
