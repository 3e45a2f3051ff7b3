/*
 * Hands the views their fonts, curve colours and plot margins and copies finished layers onto
 * them; the margins are measured in AxisFont, so changing that font also moves the plot's edges.
 */
#include "analysis/Look.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <cmath>

namespace analysis {

namespace {

QFont Named(const char* family, int pixels, bool bold) {
  QFont font(QString::fromLatin1(family));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

QFont AxisFont() {
  return Named("DejaVu Sans", 11, false);
}

QFont CaptionFont() {
  return Named("DejaVu Sans", 11, false);
}

QFont ValueFont(int pixels) {
  return Named("DejaVu Sans", pixels, true);
}

QColor CurveColor(int curve) {
  switch (curve) {
    case 1:
      return QColor(64, 200, 255);
    case 2:
      return QColor(120, 224, 120);
    case 3:
      return QColor(255, 122, 217);
    default:
      return QColor(255, 210, 63);
  }
}

HorizontalMargins PlotMargins() {
  // A level label 27.3 pixels wide gives a left margin of 28 + 10 = 38; a frequency label 18.5
  // wide gives a right margin of ceil(9.25) + 6 = 16.
  static const HorizontalMargins margins = [] {  // the font is fixed: measured once
    const QFontMetricsF metrics(AxisFont());
    const double level = metrics.horizontalAdvance(QStringLiteral("-120"));
    const double time = metrics.horizontalAdvance(QStringLiteral("-10 s"));
    const double frequency = metrics.horizontalAdvance(QStringLiteral("20k"));
    return HorizontalMargins{static_cast<int>(std::ceil(std::max(level, time))) + 10,
                             static_cast<int>(std::ceil(frequency / 2)) + 6};
  }();
  return margins;
}

void LightCheckMark(QCheckBox* box) {
  QPalette p = box->palette();
  p.setColor(QPalette::Base, kCheckMarkBox);
  p.setColor(QPalette::Text, kViewBackground);
  box->setPalette(p);
}

void CopyLayer(QPainter& painter, const QImage& layer, const QRegion& region) {
  const double dpr = layer.devicePixelRatio();
  for (const QRect& r : region) {
    painter.setClipRect(r);
    // The target is in the painter's logical units, the source in the layer's own pixels: at a
    // ratio of 1.5, x 10 and width 20 read 30 pixels from 15 on. Each setClipRect replaces the
    // clip before it.
    painter.drawImage(QRectF(r), layer,
                      QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
  }
  painter.setClipping(false);
}

}  // namespace analysis
