// A panel of the status bar: a sunken frame around one line of plain text. Its texts come back
// block after block ("0", "Period: 50"), so each is laid out and shaped once and kept; a paint
// then only places the glyphs. The pixels are the ones QLabel draws: the same frame, the same
// text rectangle, alignment, font and colour.
#pragma once

#include <QHash>
#include <QLabel>
#include <QStaticText>

class TStatusPanel final : public QLabel {
 public:
  explicit TStatusPanel(QWidget* parent);

  // Whether paints use the kept layouts (the default) or lay the text out each time as QLabel.
  void SetCached(bool cached);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool Plain() const;
  const QStaticText& Prepared(const QString& text);

  bool cached_ = true;
  QHash<QString, QStaticText> texts_;
};
