// "Vokamir Analysis": the views of Views.h (the verdict line, the spectrum and the spectrogram
// strip at first; the meters and the bands when asked for in the Views menu), and the controls
// and commands over them, wired in one place. The views paint themselves from the frames they
// are given; this window hands each measured frame to the views shown, keeps their settings (in
// the program's settings file, group [analysis]: AnalysisSettings.cpp) and saves what they show
// (AnalysisFiles.cpp); its bar and commands are in AnalysisControls.cpp.
//
// While it is shown it measures: it opens the measuring stream and runs the engine on a thread of
// its own (MeasuringThread), and each frame reaches the views through a posted event, so the GUI
// thread never waits for the sound system or the FFTs. Hiding or closing it stops the stream.
// Levels are in dB SPL where the capture device has a calibration (Settings.h); the thread is
// made anew when a calibration or a microphone file is stored or the input moves to a device with
// another one. The microphone's response (remembered per device) is taken off the meter and the
// bands as --mic-cal takes it off; calibrated, the spectrum can read in dB SPL too (the Unit box),
// shifted by the calibration and less the response bin by bin.
//
// Frozen, nothing it shows changes: frames are dropped, holds and averages stand still. Space
// freezes and releases; so do a left and a right click on the spectrogram.
//
// Saving takes what is shown when the command is given, then asks for the file; a file is
// written whole or not at all, and a failure opens a message box that does not wait.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/MeasuringThread.h"
#include "analysis/View.h"
#include "analysis/model/SplSpectrum.h"
#include "analysis/model/TraceTable.h"
#include "analysis/model/Traces.h"
#include "measure/Measure.h"
#include "measuring/Record.h"
#include "ui/PostedEvents.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace analysis {

class SpectrogramView;
class SpectrumView;
class VerdictView;

class AnalysisWindow final : public QWidget, private ViewHost {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 900;
  static constexpr int kDefaultHeight = 600;

  explicit AnalysisWindow(QWidget* parent = nullptr);
  ~AnalysisWindow() override;

  // The views, one for each entry of ViewKinds() in its order, and the ones the window wires.
  const std::vector<View*>& Views() const { return views_; }
  View* ViewOf(std::string_view key) const;  // by its key; null for no such view
  VerdictView* Verdict;
  SpectrumView* Spectrum;
  SpectrogramView* Spectrogram;

  // The controls, on a bar under the views that wraps to more rows when the window is narrow:
  // every control stays in sight and is reached by Tab, at any size down to the least.
  QWidget* Bar;
  QComboBox* AveragingBox;
  QLabel* AveragedLabel;  // how many frames the average holds, and how much audio
  QCheckBox* MaxHoldBox;
  QComboBox* ChannelsBox;
  QComboBox* AxisBox;
  QSpinBox* TopBox;
  QSpinBox* BottomBox;
  QCheckBox* HarmonicsBox;
  QComboBox* UnitBox;       // the spectrum's: dBFS, or dB SPL (enabled while calibrated)
  QComboBox* SmoothingBox;  // the spectrum's octave smoothing (the view keeps the setting)
  QComboBox* FftSizeBox;    // the analysis frame, 1024 to 32768 samples
  QComboBox* WindowBox;     // its window: Hann, flat-top, Blackman-Harris
  // Over the views while frozen.
  QLabel* FrozenBanner;

  // The commands, each with its keys while the window is active, wherever the focus is in it: a
  // range box being typed in keeps Backspace and Delete for its text until Return or Escape
  // hands the focus back to the spectrum.
  QAction* FreezeAction;     // Space
  QAction* ReferenceAction;  // R: the trace shown in front becomes the reference
  QAction* AverageReferenceAction =
      nullptr;                    // whether R takes the average while averaging (checked)
  QAction* MarkerPeakAction;      // P: marker 1 to the loudest peak
  QAction* ResetAction;           // Backspace: the holds and the average start anew
  QAction* ClearMarkersAction;    // Delete
  QAction* SaveReferenceAction;   // "Save reference..."
  QAction* LoadReferenceAction;   // "Load reference..."
  QAction* ClearReferenceAction;  // "Clear reference"
  QAction* ExportTracesAction;    // Ctrl+E
  QAction* ExportPictureAction;   // Ctrl+S
  QAction* ExportVerdictAction;   // Ctrl+J
  QAction* CloseAction;           // Ctrl+W
  // Each view shown or hidden, in the order of Views(): the "Views" menu on the bar.
  std::vector<QAction*> ViewActions;

  // Measuring while shown (on by default); tests that feed frames themselves turn it off.
  void SetMeasuring(bool on);
  bool Measuring() const;

  // One frame for the views shown (what the measuring thread delivers). Dropped while frozen.
  // Each view takes what it needs at once (the spectra go into the traces and the spectrogram)
  // and repaints itself at the frames that carry readings (ten times a second), with all that
  // came since.
  void ShowFrame(const MeasuredFrame& frame);
  // The readings and their source as shown (for the verdict's record).
  const std::optional<measure::Readings>& ShownReadings() const { return shownReadings_; }

  // The analysis frame and window the measuring thread is made with (remembered); a change
  // makes the thread anew.
  int FftSize() const { return fftSize_; }
  measure::Window FftWindow() const { return fftWindow_; }

  // Whether a remembered geometry placed the window (else it has its default size, unplaced).
  bool GeometryRestored() const { return geometryRestored_; }

  void SetFrozen(bool frozen);
  bool Frozen() const { return frozen_; }

  void TakeReference();
  void ResetHolds();

  bool SaveReference();
  bool LoadReference();
  bool ExportTraces();
  bool ExportPicture();
  bool ExportVerdict();
  // What ExportTraces and ExportVerdict write: the shown traces as a table, and one JSON Lines
  // record per channel of the shown readings, as `vokamir --measure` writes them.
  QByteArray TracesText() const;
  QByteArray VerdictRecords() const;

  // Asks for a file: a caption, a suggested name, a name filter, and whether to save (else open);
  // an empty result cancels. A file dialog unless replaced (tests answer with a path).
  std::function<QString(const QString& caption, const QString& name, const QString& filter,
                        bool save)>
      AskPath;

 signals:
  void frozenChanged(bool frozen);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 public:
  // The least size: the views' least heights and the bar in as many rows as the least width
  // needs.
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What the views ask for (ViewHost).
  void ResetLevels() override;
  void SetBands(int bands, char weighting) override;
  void CalibrationChanged() override;
  // Whether a view shows the sound level meter or loudness (they are measured only then).
  bool LevelsShown() const;

  void CreateViews();
  void ShowView(std::size_t index, bool shown);
  void CreateControls(QWidget* bar);
  void CreateActions();
  void Restore();
  void Remember() const;
  void ApplyControls();
  void ApplyAnalysis();
  void ShowAveraged();
  void PlaceBanner();
  // The height the bar needs beyond one row at `width`; the window's least height follows it.
  int BarRowsExtra(int width) const;
  void FitBar();
  bool RangeKey(QObject* watched, QEvent* event);
  void StartMeasuring();
  void StopMeasuring();
  void TakeFrames();
  QString DialogPath(const QString& caption, const QString& name, const QString& filter, bool save);
  bool WriteAtomically(const QString& path, const QByteArray& bytes);
  void ReportFailure(const QString& text);
  static bool NeedsMixes(ChannelView view);
  // Whether the spectrum reads in dB SPL, and what its level range is shifted by then.
  bool SplShown() const;
  int SplShiftDb() const;
  void ApplyUnit();

  bool measuringWanted_ = true;
  // The measuring thread's frames, posted to this window: what it wrote before posting is seen
  // whole here.
  PostedEvents frameReady_;
  std::unique_ptr<MeasuringThread> measuring_;
  std::string device_;                       // the capture device measuring_ was made for
  std::optional<double> fullScaleDbSpl_;     // and its calibration
  QString micFile_;                          // its microphone file, as remembered
  std::optional<SplCorrection> correction_;  // both, while calibrated
  MeasuredFrame splFrame_;                   // the frame in dB SPL, for the spectrum
  int bands_ = 0;                            // the bands the views want
  char bandWeighting_ = 'Z';
  std::vector<std::unique_ptr<MeasuringThread>> stopping_;  // closing their streams
  MeasuredFrame frame_;
  std::optional<measure::Readings> shownReadings_;
  measure::RecordSource shownSource_;
  std::vector<View*> views_;
  int fftSize_ = 8192;
  measure::Window fftWindow_ = measure::Window::kHann;
  double frameSeconds_ = 0.05;  // the audio between the latest frames
  bool geometryRestored_ = false;
  QObject* typedIn_ = nullptr;  // the range box typed in since it took the focus
  bool frozen_ = false;
  bool restoring_ = false;
  QString folder_;  // where the last file was saved or loaded
};

}  // namespace analysis
