// The area a line drawn through a run of points can touch, gathered while its points are drawn:
// one rectangle for every few segments, so that a repaint covers where the line lies rather than
// the box around all of it.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <vector>

class LineArea {
 public:
  explicit LineArea(int segmentsPerRect) : perRect_(segmentsPerRect) {}

  void Clear() { boxes_.clear(); }

  // The line's next point; each rectangle ends at the point the next one starts from.
  void Add(QPointF p) {
    if (!boxes_.empty()) {
      Box& last = boxes_.back();
      last.left = std::min(last.left, p.x());
      last.right = std::max(last.right, p.x());
      last.top = std::min(last.top, p.y());
      last.bottom = std::max(last.bottom, p.y());
      if (++last.segments < perRect_) return;
    }
    boxes_.push_back({p.x(), p.y(), p.x(), p.y(), 0});
  }

  // The pixels within `margin` of the rectangles' parts inside `clip` (where the line is cut off),
  // once `map` has taken them where they are drawn. Neighbouring rectangles whose joint box adds
  // little to what they cover go as that box: a repaint copies and a screen update sends a few
  // rectangles, not one for every few segments.
  QRegion Region(const QRectF& clip, const QTransform& map, qreal margin) const {
    std::vector<QRect> rects;
    rects.reserve(boxes_.size());
    for (const Box& b : boxes_) {
      // By hand: a rectangle of a horizontal or vertical run has no width or no height, and
      // QRectF takes such a one for nothing.
      const qreal left = std::max(b.left, clip.left()), right = std::min(b.right, clip.right());
      const qreal top = std::max(b.top, clip.top()), bottom = std::min(b.bottom, clip.bottom());
      if (left > right || top > bottom) continue;
      const QRectF box = map.mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
      const QRect r = box.adjusted(-margin, -margin, margin, margin).toAlignedRect();
      if (!rects.empty()) {
        QRect& last = rects.back();
        const QRect joint = last.united(r);
        const qint64 covered = Area(last) + Area(r) - Area(last & r);
        if (Area(joint) <= covered + covered / 4 + kFreeArea) {
          last = joint;
          continue;
        }
      }
      rects.push_back(r);
    }
    QRegion region;
    for (const QRect& r : rects) region += r;
    return region;
  }

 private:
  static qint64 Area(const QRect& r) { return r.isEmpty() ? 0 : qint64{r.width()} * r.height(); }
  // What a joint box may add beyond its parts for nothing: about a 32-pixel square.
  static constexpr qint64 kFreeArea = 1024;

  struct Box {
    qreal left, top, right, bottom;
    int segments;
  };
  int perRect_;
  std::vector<Box> boxes_;
};
