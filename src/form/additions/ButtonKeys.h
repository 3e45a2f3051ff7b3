// The tone buttons' keys: Return and Enter press the button that has the focus. Space, which
// would press it too, is the window's key for the freeze (Menu.cpp).
#pragma once

#include <QObject>

class TButtonKeys final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
