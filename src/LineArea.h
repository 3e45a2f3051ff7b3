// The area a line drawn through a run of points can touch, gathered while its points are drawn:
// one rectangle for every few segments, so that a repaint covers where the line lies rather than
// the box around all of it.
#pragma once

#include <QPointF>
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
  // once `map` has taken them where they are drawn.
  QRegion Region(const QRectF& clip, const QTransform& map, qreal margin) const {
    QRegion region;
    for (const Box& b : boxes_) {
      // By hand: a rectangle of a horizontal or vertical run has no width or no height, and
      // QRectF takes such a one for nothing.
      const qreal left = std::max(b.left, clip.left()), right = std::min(b.right, clip.right());
      const qreal top = std::max(b.top, clip.top()), bottom = std::min(b.bottom, clip.bottom());
      if (left > right || top > bottom) continue;
      const QRectF box = map.mapRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
      region += box.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    }
    return region;
  }

 private:
  struct Box {
    qreal left, top, right, bottom;
    int segments;
  };
  int perRect_;
  std::vector<Box> boxes_;
};
