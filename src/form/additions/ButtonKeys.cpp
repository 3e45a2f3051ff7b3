/*
 * Turns Return or Enter on an enabled push button into a click and lets other events through.
 */
#include "form/additions/ButtonKeys.h"

#include <QKeyEvent>
#include <QPushButton>

bool TButtonKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  auto* button = qobject_cast<QPushButton*>(watched);
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  // The key press ends here: the button itself never receives it.
  return true;
}
