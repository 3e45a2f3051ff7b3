// The loudness meter, as EBU R128 and ITU-R BS.1770-4 read the programme (both channels summed):
// bars of momentary (400 ms) and short-term (3 s) loudness on a scale of -60 to 0 LUFS; the
// integrated loudness since the start or reset, the loudness range (EBU Tech 3342) and the true
// peak (the highest of the channels', 4x oversampled) as numbers; a target with its tolerance
// (EBU R128 -23 LUFS +-1 LU, ATSC A/85 -24 LKFS +-2, streaming -14 or -16 LUFS +-1, or another
// level +-1) drawn as a band on the bars and the strip; and a strip of the last five minutes of
// short-term loudness. Under the target a level is blue, on it green, over it red; a true peak
// over its limit (-1 dBTP at first) is red. A reading without meaning reads "—".
//
// Its controls: the target, the other level, the true peak's limit and Reset (loudness and the
// sound level meter's Leq and maxima start again, through the host). What it shows goes into the
// verdict's JSON records as --measure writes loudness (lufs_m ... true_peak_dbtp).
#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <optional>

#include "analysis/View.h"
#include "analysis/model/Meters.h"
#include "measure/Loudness.h"

class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace analysis {

class LoudnessView final : public View {
  Q_OBJECT

 public:
  static constexpr double kHistoryS = 300;
  static constexpr double kLowLufs = -60, kHighLufs = 0;

  enum Field {
    kMomentary,
    kShortTerm,
    kIntegrated,
    kRange,
    kTruePeak,
    kMomentaryMax,
    kShortTermMax,
    kTarget,
    kFields
  };

  LoudnessView(ViewHost& host, QWidget* parent = nullptr);

  void Feed(const MeasuredFrame& frame) override;
  ViewSettings Settings() const override;
  void RestoreSettings(const std::function<QString(const QString&)>& load) override;
  void AddToRecord(measure::RecordExtras& extras) const override;

  QString Text(Field field) const { return texts_[field]; }
  // Where momentary, short-term and integrated loudness lie against the target.
  TargetState State(Field field) const;
  bool TruePeakOver() const;
  static QColor ColorOf(TargetState state);

  // The target: one of LoudnessTargets() by index, or (-1) another level of +-1 LU.
  void SetTarget(int index, double otherLufs = -23);
  double TargetLufs() const;
  double ToleranceLu() const;
  void SetTruePeakLimit(double dbtp);
  double TruePeakLimit() const { return truePeakLimit_; }

  void Reset();

  QComboBox* TargetBox;
  QDoubleSpinBox* OtherBox;  // the other level, shown when chosen
  QDoubleSpinBox* LimitBox;
  QPushButton* ResetButton;

  QSize sizeHint() const override { return QSize(280, 300); }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowTexts();
  std::optional<double> TruePeak() const;

  ViewHost& host_;
  measure::LoudnessReadings shown_;
  double truePeakLimit_ = -1;
  History shortTerm_{kHistoryS};
  double nowS_ = 0;
  std::array<QString, kFields> texts_;
};

}  // namespace analysis
