// What every view of the analysis window is: a widget fed the measuring thread's frames, one
// call a frame, which keeps what it shows and repaints itself. A view schedules its repaint at
// the frames that carry readings (ten times a second), with everything the frames since gave it;
// nobody repaints it from outside. The window feeds only the views shown, so a hidden view costs
// nothing; Views.h lists them.
//
// What a view asks of the window (resetting the levels, the bands it wants measured, a new
// calibration) goes through the ViewHost it is made with, so that a view knows neither the
// window nor the measuring thread, and a test can give it a host of its own.
//
// Views are used on the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "analysis/MeasuringThread.h"

namespace measure {
struct RecordExtras;
}

namespace analysis {

class ViewHost {
 public:
  virtual ~ViewHost() = default;
  // The sound level meter's Leq and maxima, and loudness, start again.
  virtual void ResetLevels() = 0;
  // The bands the frames' live readings carry from now on: 0 (none), 1 (octaves) or 3 (thirds),
  // weighted 'A', 'C' or 'Z'.
  virtual void SetBands(int bands, char weighting) = 0;
  // A calibration was stored for the capture device: measuring starts anew with it.
  virtual void CalibrationChanged() = 0;
};

// A view's own settings: names (letters and digits) and their values as the settings file keeps
// them; the window keeps them under the view's key ("level" + "Reading": "levelReading").
using ViewSettings = std::vector<std::pair<QString, QString>>;

class View : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // One frame, with its readings or without (see MeasuredFrame).
  virtual void Feed(const MeasuredFrame& frame) = 0;

  // Its settings as they are, and as restored (`load` gives a name's value, empty when the file
  // has none). None by default.
  virtual ViewSettings Settings() const { return {}; }
  virtual void RestoreSettings(const std::function<QString(const QString&)>& /*load*/) {}

  // What it shows, into the verdict's records as --measure writes them (the export of JSON).
  // Nothing by default. What it sets must live as long as the view does not change.
  virtual void AddToRecord(measure::RecordExtras& /*extras*/) const {}

 protected:
  // Schedules the repaint of what the view draws itself, around its own controls (the child
  // widgets it holds: boxes, buttons, labels), which repaint when they change: a frame's repaint
  // does not paint them again.
  void UpdateDrawing();

 signals:
  // One of its settings changed: the window remembers them.
  void settingsChanged();
};

}  // namespace analysis
