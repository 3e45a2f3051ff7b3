// "Calibrate...": the sound level meter's calibration against a calibrator, as `vokamir
// --calibrate` makes it. It names the capture device, shows the reference stored for it and its
// day, asks for the calibrator's level (94 dB SPL at first, or 114, or another), and while it
// listens shows the live level. Listening takes the frames' readings as the meter gets them: a
// second to settle, then three of steady tone, checked as --calibrate checks them (see
// measure/Calibration.h). On success it stores the dB SPL a full-scale sine reads for the device
// (Settings.h) and tells the host, which measures anew with it; else it says why.
//
// Beside it, the measuring microphone's response file for the device (MicResponse.h): chosen with
// a file dialog and read at once, strictly, its problem shown and nothing kept when it holds no
// response; else its path is kept beside the device's calibration (Settings.h) and the host
// measures anew with it, taking the response off the meter, the bands and the spectrum in dB
// SPL. "None" forgets it.
//
// It does not hold the window: it is not modal, and the meter goes on beside it. It hears the
// frames the window shows, so while the window is frozen it hears nothing; closed, it stops
// listening.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "analysis/MeasuringThread.h"
#include "measure/Calibration.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace analysis {

class ViewHost;

class CalibrationDialog final : public QDialog {
  Q_OBJECT

 public:
  CalibrationDialog(ViewHost& host, QWidget* parent);

  // The capture device as it is now, and its stored reference (when it opens again).
  void Refresh();

  // The calibrator's level as entered; nothing when it is not a level from 20 to 180 dB SPL.
  std::optional<double> CalibratorDb() const;
  void SetCalibratorDb(double db);

  // Starts listening (the Listen button); false, with the reason shown, for a bad level.
  bool Listen();
  bool Listening() const { return listening_; }
  // A frame, with its readings when it carries them (the meter view passes on what it is fed).
  void Feed(const MeasuredFrame& frame);

  // The texts shown: the device, the stored reference, the live level and what happened.
  QString DeviceText() const;
  QString StoredText() const;
  QString LiveText() const;
  QString StatusText() const;
  // The microphone file's name ("none" without one) and what its last choice came to.
  QString MicText() const;
  QString MicStatusText() const;

  // Chooses the microphone file at `path` (as the file dialog would): false, with the problem
  // shown, when it holds no response or cannot be kept. An empty path: none.
  bool ChooseMicFile(const QString& path);

  // Asks for the file: a file dialog unless replaced (tests answer with a path); empty cancels.
  std::function<QString()> AskMicFile;

  QComboBox* LevelBox;
  QPushButton* ListenButton;
  QPushButton* MicButton;
  QPushButton* NoMicButton;

 private:
  void ShowStored();
  void ShowMic();
  void Finish();

  ViewHost& host_;
  QString device_;  // the capture device, as the settings name it (empty: the default input)
  QLabel* deviceLabel_;
  QLabel* storedLabel_;
  QLabel* liveLabel_;
  QLabel* statusLabel_;
  QLabel* micLabel_;
  QLabel* micStatusLabel_;
  bool listening_ = false;
  double calibratorDb_ = 94;
  measure::calibration::Listener listener_;
};

}  // namespace analysis
