// A panel of the status bar: a sunken frame around one line of plain text, set from the block
// handler. A new text repaints the panel alone: its size never depends on its text, so the bar
// is never laid out again.
//
// The panel paints all of its pixels, the window's background under the frame included, so that
// a new text repaints neither the window nor the bar behind it. The frame over the background is
// drawn once into a picture, and the texts a panel shows (a period, a stage time, which recur
// block after block) are laid out once each: a repaint copies the picture and places the text's
// glyphs.
#pragma once

#include <QFrame>
#include <QImage>
#include <QStaticText>
#include <QString>
#include <vector>

class TStatusPanel final : public QFrame {
 public:
  explicit TStatusPanel(QWidget* parent);

  const QString& text() const { return text_; }
  void setText(const QString& text);

  // Pixels between the frame and the start of the text.
  static constexpr int kTextIndent = 3;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void DrawFrame(QPainter* painter);
  QPointF TextOrigin() const;
  const QStaticText& Laid(const QString& text);

  QString text_;
  QImage frame_;  // the background and the frame, at the screen's resolution
  struct Layout {
    QString text;
    QStaticText laid;
  };
  std::vector<Layout> layouts_;  // the latest texts' layouts, newest last
  static constexpr std::size_t kLayouts = 32;
};
