/*
 * Paints background, wave and spectrum in that order, so the later ones lie on top; QPixmap needs
 * the GUI application to exist first.
 */
#include "app/Icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

QIcon ApplicationIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(QColor(30, 62, 32));
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);

  QPainterPath wave;
  for (int x = 2; x <= 29; ++x) {
    // Two periods of 13.5 pixels span x from 2 to 29, with y between 4 and 16.
    const double y = 10 - 6 * std::sin((x - 2) * 2 * M_PI / 13.5);
    x == 2 ? wave.moveTo(x, y) : wave.lineTo(x, y);
  }
  painter.setPen(QPen(QColor(0, 200, 0), 2));
  painter.drawPath(wave);

  const QPointF spectrum[] = {{2, 29}, {9, 28}, {13, 27}, {16, 17}, {19, 27}, {24, 28}, {29, 29}};
  painter.setPen(QPen(Qt::yellow, 2));
  painter.drawPolyline(spectrum, 7);
  return QIcon(pixmap);
}
