// A panel of the status bar: a sunken frame around one line of plain text, set from the block
// handler. A new text repaints the panel alone: its size never depends on its text, so the bar
// is never laid out again.
//
// The panel paints all of its pixels, the window's background under the frame included, so that
// a new text repaints neither the window nor the bar behind it. The few texts a panel shows
// (a period, a stage time) recur block after block: each is drawn once into a picture of the
// panel, and a repaint copies that picture.
#pragma once

#include <QFrame>
#include <QImage>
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
  void Draw(QPainter* painter);
  const QImage* Picture();

  QString text_;
  struct Shown {
    QString text;
    QImage picture;
  };
  std::vector<Shown> pictures_;  // the latest texts' pictures, newest last
  static constexpr std::size_t kPictures = 4;
};
