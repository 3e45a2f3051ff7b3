// A panel of the status bar: a sunken frame around one line of plain text, set from the block
// handler. A new text repaints the panel alone: its size never depends on its text, so the bar
// is never laid out again.
#pragma once

#include <QFrame>
#include <QString>

class TStatusPanel final : public QFrame {
 public:
  explicit TStatusPanel(QWidget* parent);

  const QString& text() const { return text_; }
  void setText(const QString& text);

  // Pixels between the frame and the start of the text.
  static constexpr int kTextIndent = 3;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};
