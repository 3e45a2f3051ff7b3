// The spectrum in dBFS over frequency: the analysis window's main view.
//
// What it shows, from the back: the grid and its labels (levels on the left, every 10 or 20 dB
// as room allows; frequencies under the plot at 20, 50, 100, 200, 500, 1k... on the logarithmic
// axis, multiples of a step on the linear one) and the legend above the plot; the reference
// traces (greyed, each tinted by the channel its name gives: "ref L" yellowish, "ref R" bluish);
// for each shown curve its maximum (dashed), its live trace and its average (two pixels wide; the
// live trace is drawn behind it in a darker shade of its own colour, as the legend shows it); R
// dashed where it is the same as L, so that both stay visible; the harmonic markers (dotted lines
// at 1 to 10 times each shown channel's fundamental) when turned on, numbered along the plot's
// top where a number has room (the others are left out); the two markers with their readouts in
// the plot's top right corner, under the harmonics' numbers; the readout under the pointer in the
// plot's bottom left corner: the frequency and each shown curve's level there.
//
// The traces may be smoothed over a fraction of an octave (Smoothing.h): what the plot draws and
// the pointer's readout reads; the markers read the trace as measured.
//
// The grid, labels and legend depend only on the size, the screen's scale, the axes and what is
// shown, so they are drawn into a layer when one of those changes. A new frame repaints the
// rectangle round where the lines lay and lie now, inside the plot: the layer is copied there
// and the lines drawn over it. One rectangle, not a region hugging the lines as the main
// window's chart does: under a clip of many rectangles Qt draws lines and copies pixels span by
// span, which took twice the time of painting the whole plot.
//
// Markers: a left click in the plot places one, at the loudest peak within a few pixels of the
// pointer (else at the bin under it); the first click places marker 1, the next marker 2, later
// ones move the nearer marker. A marker can be dragged; it stays on its bin and reads the level
// there frame by frame (the average while averaging is on, else the live trace) of the first
// shown curve, and names that trace ("1  L average  ..."). On a peak it reads the tone's
// frequency and level between bins as the engine reads the fundamental (measure::InterpolatedPeak);
// below the level range it says so.
#pragma once

#include <QImage>
#include <QPen>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "analysis/View.h"
#include "analysis/model/Scale.h"
#include "analysis/model/Smoothing.h"
#include "analysis/model/TraceTable.h"
#include "analysis/model/Traces.h"

class QPainter;

namespace analysis {

class SpectrumView final : public View {
  Q_OBJECT

 public:
  static constexpr double kSnapRadius = 6;  // pixels

  explicit SpectrumView(QWidget* parent = nullptr);

  // Every frame's spectra go into the traces (averages and holds see them all); the frames that
  // carry readings repaint the plot with all that came since, and move the harmonic markers to
  // the fundamental of the first shown curve's channel (of L for the mixes).
  void Feed(const MeasuredFrame& frame) override;
  ViewSettings Settings() const override;
  void RestoreSettings(const std::function<QString(const QString&)>& load) override;

  // How the traces are kept; each repaints.
  void SetAveraging(Averaging averaging);
  void SetMaxHold(bool on);
  void SetChannelView(ChannelView view);
  void ResetHolds();  // the holds and the average start anew
  // The traces drawn smoothed over 1/fraction octave; 0: as measured.
  void SetSmoothing(int fraction);
  int Smoothing() const { return smoothing_; }
  // What TakeReference takes while averaging: the average (by default) or the live trace.
  void SetAverageAsReference(bool on);
  bool AverageAsReference() const { return averageAsReference_; }
  // The traces shown in front become the reference ("ref L", "ref R"), smoothed as drawn.
  void TakeReference();
  // The window of the spectra fed (how a peak is read between bins); Feed takes the frame's.
  void SetWindow(measure::Window window) { window_ = window; }

  // The traces drawn. Feed and the setters above repaint by themselves; a change made here
  // directly is shown at TracesChanged.
  SpectrumTraces& Traces() { return traces_; }
  const SpectrumTraces& Traces() const { return traces_; }
  void TracesChanged();

  void SetLevelRange(double bottomDb, double topDb);
  double BottomDb() const { return bottomDb_; }
  double TopDb() const { return topDb_; }
  void SetLogarithmic(bool on);
  bool Logarithmic() const { return logarithmic_; }
  void SetReference(std::optional<TraceTable> reference);
  const std::optional<TraceTable>& Reference() const { return reference_; }
  void SetHarmonics(bool on);
  bool Harmonics() const { return harmonics_; }
  // The unit over the level labels, "dBFS" at first ("dB SPL" for spectra fed in dB SPL).
  void SetUnit(const QString& unit);
  const QString& Unit() const { return unit_; }
  // The fundamental the harmonic markers of `channel` (0 L or mono, 1 R) stand on; none: no
  // harmonic markers for it. Without `repaint`, the markers move at the next TracesChanged.
  void SetFundamental(std::optional<double> hz, bool repaint = true, int channel = 0);
  // The harmonics' numbers drawn, by channel and harmonic, left to right.
  struct HarmonicLabel {
    int channel, harmonic;
    QRectF rect;
  };
  std::vector<HarmonicLabel> HarmonicLabels() const;

  // Markers 0 and 1: the bin each stands on, -1 while not placed.
  int MarkerBin(int marker) const { return markers_[marker]; }
  // Places a marker as a click at `x` in the widget would (snapping to a peak).
  void PlaceMarker(int marker, double x);
  void ClearMarkers();
  // Marker 1 to the loudest peak of the marked trace on the axis.
  void MarkerToPeak();
  // What a marker reads: its curve, its frequency and level (between bins on a peak), and
  // whether the level lies below the range.
  struct MarkerReading {
    int curve;
    double hz, db;
    bool below;
  };
  std::optional<MarkerReading> ReadMarker(int marker) const;
  // The readouts as shown: "1  L live  1000.00 Hz  -3.01 dBFS", "2  ...", and "Δ ..." with both
  // placed (no trace named in mono).
  QStringList MarkerTexts() const;
  // Where the readouts' box lies.
  QRectF MarkerBox() const;

  // The readout under the pointer: "1000.0 Hz  L -3.0  R -12.0 dBFS"; empty with the pointer
  // outside the plot. ShowPointer puts the pointer at `x` (as a move there would); none: gone.
  QString PointerText() const;
  void ShowPointer(std::optional<double> x);

  // The legend's names as drawn, in order: the shown traces', then the reference's, which read
  // "ref ..." (ReferenceName: an exported "L live" loaded reads "ref L live"), whose names (from a
  // file) have control characters shown as U+FFFD and are cut at 40 characters with "…".
  QStringList LegendNames() const;

  // The axes as drawn now, in the widget's pixels, and the plot they span.
  FrequencyAxis Axis() const;
  LevelAxis Levels() const;
  QRect PlotRect() const;

  QSize sizeHint() const override { return QSize(900, 330); }
  QSize minimumSizeHint() const override { return QSize(300, 160); }

 signals:
  // The frequency axis changed (its kind, its range or the plot's width): the spectrogram follows.
  void axisChanged();
  void markersChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct LegendEntry {
    QString name;
    QColor color;
    int kind;  // 0 live, 1 average, 2 max, 3 reference
    bool operator==(const LegendEntry&) const = default;
  };
  std::vector<LegendEntry> Legend() const;
  double TopHz() const;
  int MarkedCurve() const;
  const std::vector<double>& BinX();
  void DrawLayer();
  bool LayerMatches() const;
  void AddLine(std::span<const float> db, std::span<const double> x, const QPen& pen);
  void BuildLines();
  void DrawMarkers(QPainter* painter, QRegion* region);
  void DrawHarmonics(QPainter* painter, QRegion* region);
  void DrawPointer(QPainter* painter, QRegion* region);
  std::vector<int> ShownChannels() const;
  void Smoothen();
  std::span<const float> Drawn(int curve, bool average) const;
  void PlotChanged();
  void Redraw();
  void AxisMayHaveChanged();

  SpectrumTraces traces_;
  double bottomDb_ = -120, topDb_ = 0;
  bool logarithmic_ = true;
  std::optional<TraceTable> reference_;
  std::vector<double> referenceX_;  // where the reference's rows lie on referenceAxis_
  FrequencyAxis referenceAxis_;
  bool harmonics_ = false;
  QString unit_ = QStringLiteral("dBFS");
  std::array<std::optional<double>, 2> fundamentals_;
  int smoothing_ = 0;
  bool averageAsReference_ = true;
  measure::Window window_ = measure::Window::kHann;
  std::optional<double> pointerX_;
  // The shown traces smoothed, [curve][0 live, 1 average], when smoothing is on.
  OctaveSmoother smoother_;
  std::array<std::array<std::vector<float>, 2>, SpectrumTraces::kCurves> smoothed_;
  std::array<int, 2> markers_ = {-1, -1};
  int dragging_ = -1;

  // The layer and what it was drawn for.
  QImage layer_;
  FrequencyAxis layerAxis_;
  LevelAxis layerLevels_;
  std::vector<LegendEntry> layerLegend_;
  FrequencyAxis shownAxis_;  // the axis last announced

  // Where the bins lie, for binAxis_, binHz_ and the bin count.
  std::vector<double> binX_;
  FrequencyAxis binAxis_;
  double binHz_ = 0;

  // The lines the plot shows, laid out (their buffers kept from frame to frame), the rectangle
  // round them, the harmonic markers and the markers, and where that was when last painted.
  struct Line {
    QPen pen;
    std::vector<QPointF> points;
  };
  std::vector<Line> lines_;
  std::size_t lineCount_ = 0;
  bool linesValid_ = false;
  QRect linesRect_;
  QRect shownRect_;
  std::vector<TracePoint> points_;  // scratch, kept for its capacity
};

}  // namespace analysis
