// What the analysis views share in looks: fonts (named, so that every machine with the fonts
// draws the same pixels), colours, and the horizontal margins of the spectrum's plot, which the
// spectrogram under it keeps too so that both share one frequency axis.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

class QCheckBox;
class QImage;
class QPainter;
class QRegion;

namespace analysis {

// Text of the plain parts (UTF-8) as the views show it.
inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QFont AxisFont();             // axis labels, legend, marker readouts
QFont CaptionFont();          // the verdict's captions
QFont ValueFont(int pixels);  // the verdict's readings

inline const QColor kViewBackground{16, 20, 24};
inline const QColor kGridMajor{58, 68, 80};
inline const QColor kGridMinor{34, 42, 50};
inline const QColor kLabel{168, 180, 192};
inline const QColor kReference{140, 140, 140};
inline const QColor kReferenceSecond{96, 96, 96};
inline const QColor kHarmonic{176, 128, 255};
inline const QColor kMarker{255, 255, 255};
inline const QColor kClip{220, 30, 30};
inline const QColor kHum{230, 160, 20};
inline const QColor kCheckMarkBox{200, 206, 212};  // a check box's box on the dark bar
inline const QColor kFrozen{64, 120, 200};         // the FROZEN banner

// A curve's colour by its index in the engine's spectra: L (or mono), R, L+R, L-R.
QColor CurveColor(int curve);

// Left: room for the widest level label; right: for half the widest frequency label.
struct HorizontalMargins {
  int left, right;
};
HorizontalMargins PlotMargins();

// A check box's mark made light, so that an unchecked one shows on the dark background.
void LightCheckMark(QCheckBox* box);

// Copies `layer` (drawn at the painter's scale) where `region` asks to be painted, a rectangle at
// a time with that rectangle as the clip: so each copy is a plain copy of rows (under a clip of
// many rectangles, the toolkit blends span by span and hands large copies to its thread pool).
// Leaves the painter unclipped.
void CopyLayer(QPainter& painter, const QImage& layer, const QRegion& region);

}  // namespace analysis
