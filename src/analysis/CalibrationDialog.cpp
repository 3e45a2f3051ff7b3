/*
 * Shows and stores the calibration and microphone file of one capture device, whose name is held
 * in device_ and read again by Refresh. Listening is a small state machine: Listen starts it, Feed
 * hands each frame's readings to the listener, and Finish turns the tone found into a stored
 * reference; closing the dialog abandons it. ChooseMicFile works apart from that and can be used
 * at any time. Both paths store first and only then call the host's CalibrationChanged, so the
 * host is not told of a change that was not kept.
 */
#include "analysis/CalibrationDialog.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <string>

#include "analysis/View.h"
#include "audio/capture_device.h"
#include "measure/Calibration.h"
#include "measure/MicResponse.h"
#include "settings/Settings.h"

namespace analysis {

namespace calibration = measure::calibration;

namespace {

// The box's validator and CalibratorDb share these limits, but Listen's message spells out 20 and
// 180 itself, so a change here needs one there.
constexpr double kLowestDb = 20, kHighestDb = 180;  // as --calibrate takes them

QString Number(double value, int decimals) {
  return QString::number(value, 'f', decimals);
}

}  // namespace

// DeviceText reads device_, so device_ is set in the initialiser list, before the first label is
// made.
CalibrationDialog::CalibrationDialog(ViewHost& host, QWidget* parent)
    : QDialog(parent), host_(host), device_(QString::fromStdString(audio::CaptureDevice())) {
  setWindowTitle(QStringLiteral("Calibrate the sound level meter"));
  setModal(false);
  setMinimumWidth(380);
  auto* layout = new QVBoxLayout(this);
  deviceLabel_ = new QLabel(DeviceText(), this);
  storedLabel_ = new QLabel(this);
  storedLabel_->setWordWrap(true);
  layout->addWidget(deviceLabel_);
  layout->addWidget(storedLabel_);

  auto* form = new QFormLayout;
  LevelBox = new QComboBox(this);
  LevelBox->setEditable(true);
  LevelBox->addItems({QStringLiteral("94"), QStringLiteral("114")});
  // The validator only limits typing: an unfinished entry such as "1" can stand in the box, and
  // text set from code passes it by. CalibratorDb therefore checks the range again.
  LevelBox->setValidator(new QDoubleValidator(kLowestDb, kHighestDb, 1, LevelBox));
  form->addRow(QStringLiteral("Calibrator's &level (dB SPL):"), LevelBox);
  layout->addLayout(form);
  auto* hint = new QLabel(
      QStringLiteral("Fit the calibrator on the microphone and turn it on, then Listen: a second "
                     "to settle, three seconds measured."),
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  liveLabel_ = new QLabel(this);
  statusLabel_ = new QLabel(this);
  statusLabel_->setWordWrap(true);
  layout->addWidget(liveLabel_);
  layout->addWidget(statusLabel_);

  // The microphone's response file.
  auto* micRow = new QHBoxLayout;
  micLabel_ = new QLabel(this);
  micLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  MicButton = new QPushButton(QStringLiteral("&Microphone file..."), this);
  NoMicButton = new QPushButton(QStringLiteral("&None"), this);
  micRow->addWidget(micLabel_, 1);
  micRow->addWidget(MicButton);
  micRow->addWidget(NoMicButton);
  layout->addLayout(micRow);
  micStatusLabel_ = new QLabel(this);
  micStatusLabel_->setWordWrap(true);
  layout->addWidget(micStatusLabel_);
  AskMicFile = [this] {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Microphone response file"), QString(),
                                        QStringLiteral("Response files (*.txt *.frd *.cal *.csv);;"
                                                       "All files (*)"));
  };
  // An empty answer means the dialog was cancelled and must stop here, because ChooseMicFile takes
  // an empty path as a wish to forget the file. AskMicFile is looked up at each click, so one
  // replaced after construction is used.
  connect(MicButton, &QPushButton::clicked, this, [this] {
    const QString path = AskMicFile ? AskMicFile() : QString();
    if (!path.isEmpty()) ChooseMicFile(path);
  });
  connect(NoMicButton, &QPushButton::clicked, this, [this] { ChooseMicFile(QString()); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  ListenButton = buttons->addButton(QStringLiteral("Li&sten"), QDialogButtonBox::ActionRole);
  connect(ListenButton, &QPushButton::clicked, this, [this] { Listen(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The Close button ends here by way of reject. Without this a closed dialog would stay in
  // listening, with its button and level box disabled when it opens again. The half-filled
  // listener can stay, since Listen makes a new one.
  connect(this, &QDialog::finished, this, [this] {
    if (!listening_) return;
    listening_ = false;
    ListenButton->setEnabled(true);
    LevelBox->setEnabled(true);
    statusLabel_->clear();
  });
  layout->addWidget(buttons);
  ShowStored();
  ShowMic();
}

// The device is read only here and at construction, so what is shown and what is stored belong to
// the same device for as long as the dialog is open.
void CalibrationDialog::Refresh() {
  device_ = QString::fromStdString(audio::CaptureDevice());
  deviceLabel_->setText(DeviceText());
  ShowStored();
  ShowMic();
  micStatusLabel_->clear();
}

// Shows the bare file name to keep the row short; the tooltip has the whole path.
void CalibrationDialog::ShowMic() {
  const QString path = StoredMicFile(device_);
  micLabel_->setText(
      QStringLiteral("Microphone file: %1")
          .arg(path.isEmpty() ? QStringLiteral("none") : QFileInfo(path).fileName()));
  micLabel_->setToolTip(path);
}

QString CalibrationDialog::MicText() const {
  return micLabel_->text();
}

QString CalibrationDialog::MicStatusText() const {
  return micStatusLabel_->text();
}

// Checks, compares, stores and announces in that order, and each failure returns before the stored
// path or the shown name has changed. With an empty path the reading is skipped and the empty
// string itself is stored as "none".
bool CalibrationDialog::ChooseMicFile(const QString& path) {
  QString absolute;
  if (!path.isEmpty()) {
    // Made absolute because a relative path would depend on the working directory of a later run.
    absolute = QFileInfo(path).absoluteFilePath();
    std::string error;
    // Only whether the file can be read matters here: the response is dropped and the path alone
    // is kept.
    if (!measure::MicResponse::ReadFile(absolute.toStdString(), error)) {
      micStatusLabel_->setText(QStringLiteral("Not used: %1").arg(QString::fromStdString(error)));
      return false;
    }
  }
  // The same choice again, or None when there is none, is a success that costs no new measuring;
  // it only clears an older message.
  if (absolute == StoredMicFile(device_)) {
    micStatusLabel_->clear();
    return true;
  }
  QString error;
  if (!StoreMicFile(device_, absolute, error)) {
    micStatusLabel_->setText(error);
    return false;
  }
  micStatusLabel_->setText(absolute.isEmpty()
                               ? QStringLiteral("No microphone file: levels as the input has them.")
                               : QStringLiteral("Its response is taken off every level."));
  ShowMic();
  host_.CalibrationChanged();
  return true;
}

QString CalibrationDialog::DeviceText() const {
  return device_.isEmpty() ? QStringLiteral("Input: the default input")
                           : QStringLiteral("Input: %1").arg(device_);
}

void CalibrationDialog::ShowStored() {
  const std::optional<Calibration> c = StoredCalibration(device_);
  storedLabel_->setText(
      c ? QStringLiteral("Stored: a full-scale sine reads %1 dB SPL, calibrated on %2.")
              .arg(Number(c->fullScaleDbSpl, 2), c->day)
        : QStringLiteral("Not calibrated: levels read in dBFS."));
}

QString CalibrationDialog::StoredText() const {
  return storedLabel_->text();
}

QString CalibrationDialog::LiveText() const {
  return liveLabel_->text();
}

QString CalibrationDialog::StatusText() const {
  return statusLabel_->text();
}

// Infinity and NaN can come out of the text conversion, and NaN would pass both range comparisons,
// hence the finite check. The limits themselves are allowed.
std::optional<double> CalibrationDialog::CalibratorDb() const {
  bool ok = false;
  const double db = LevelBox->currentText().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(db) || db < kLowestDb || db > kHighestDb) return std::nullopt;
  return db;
}

void CalibrationDialog::SetCalibratorDb(double db) {
  LevelBox->setCurrentText(QString::number(db));
}

// The level is copied to calibratorDb_ and its box disabled, so the result rests on the level that
// held when listening began. The new listener drops what an earlier attempt heard.
bool CalibrationDialog::Listen() {
  const std::optional<double> db = CalibratorDb();
  if (!db) {
    statusLabel_->setText(QStringLiteral("The calibrator's level is in dB SPL, from 20 to 180."));
    return false;
  }
  calibratorDb_ = *db;
  listener_ = calibration::Listener{};
  listening_ = true;
  ListenButton->setEnabled(false);
  LevelBox->setEnabled(false);
  statusLabel_->setText(QStringLiteral("Settling..."));
  return true;
}

// The live level follows each frame with readings, listening or not, so the user can see the
// calibrator arrive before starting.
void CalibrationDialog::Feed(const MeasuredFrame& frame) {
  if (!frame.hasReadings) return;
  // The live level: the loudest channel's RMS and its fundamental.
  std::optional<double> loudest, hz;
  for (const measure::ChannelReadings& c : frame.readings.channels) {
    // Channels without a level are passed over, and on a tie the first one stays. The frequency is
    // taken from the same channel as the level.
    if (c.rmsDbfs && (!loudest || *c.rmsDbfs > *loudest)) {
      loudest = c.rmsDbfs;
      hz = c.f0Hz;
    }
  }
  liveLabel_->setText(
      !loudest ? QStringLiteral("Live: no sound")
               : QStringLiteral("Live: %1 dBFS%2")
                     .arg(Number(*loudest, 2),
                          hz ? QStringLiteral(" at %1 Hz").arg(Number(*hz, 1)) : QString()));
  if (!listening_) return;
  listener_.TakeFrame(frame.readings);
  if (listener_.Done()) {
    Finish();
    return;
  }
  // Zero or less while the signal settles, which leaves "Settling..." standing until the first
  // measured interval.
  const int measured = listener_.Heard() - calibration::kSettleIntervals;
  if (measured > 0) {
    statusLabel_->setText(
        QStringLiteral("Measuring: %1 of %2 s...")
            .arg(Number(measured * calibration::kIntervalS, 1),
                 Number(calibration::kMeasuredIntervals * calibration::kIntervalS, 1)));
  }
}

// The controls are released before anything can fail, so every way out leaves the dialog ready for
// another try.
void CalibrationDialog::Finish() {
  listening_ = false;
  ListenButton->setEnabled(true);
  LevelBox->setEnabled(true);
  std::string error;
  const std::optional<calibration::Tone> tone = calibration::FindTone(listener_.Intervals(), error);
  if (!tone) {
    statusLabel_->setText(
        QStringLiteral("Cannot calibrate: %1.").arg(QString::fromStdString(error)));
    return;
  }
  // A full-scale sine is 0 dBFS, so its level in dB SPL is the calibrator's level less the tone's:
  // 94 dB SPL heard at -26 dBFS gives 94 + 26 = 120.
  const Calibration c{calibratorDb_ - tone->dbfs, QDate::currentDate().toString(Qt::ISODate)};
  QString saveError;
  if (!StoreCalibration(device_, c, saveError)) {
    statusLabel_->setText(QStringLiteral("Cannot store the calibration: %1").arg(saveError));
    return;
  }
  statusLabel_->setText(
      QStringLiteral("Calibrated: a full-scale sine reads %1 dB SPL (the %2 Hz tone at %3 dBFS "
                     "taken as %4 dB SPL).")
          .arg(Number(c.fullScaleDbSpl, 2), Number(tone->hz, 1), Number(tone->dbfs, 2),
               Number(calibratorDb_, 1)));
  ShowStored();
  host_.CalibrationChanged();
}

}  // namespace analysis
