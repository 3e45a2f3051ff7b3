#include "app/MainWindowLink.h"

#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "form/UnitMain.h"
#include "form/additions/ShownBlock.h"

namespace analysis {

void LinkAnalysisWindow(TForm1& form) {
  form.OpenAnalysis = [&form] { OpenAnalysisWindow(form); };
}

AnalysisWindow* OpenAnalysisWindow(TForm1& form) {
  auto* window = form.findChild<AnalysisWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (window == nullptr) {
    window = new AnalysisWindow(&form);
    window->setAttribute(Qt::WA_QuitOnClose, false);  // the main window's close quits
    if (!window->GeometryRestored() && form.isVisible() && form.screen() != nullptr) {
      // Its frame as the window manager will draw it: a title bar and a thin border.
      const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
      const QRect screen = form.screen()->availableGeometry();
      const QSize margins(16, title + 8);
      window->resize(window->size().boundedTo(screen.size() - margins));
      const QRect place = PlaceBeside(form.frameGeometry(), window->size() + margins,
                                      window->minimumSizeHint() + margins, screen);
      window->resize(place.size() - margins);
      window->move(place.topLeft());
    }
    TShownBlocks* shown = form.ShownBlocks;
    window->SetFrozen(shown->Frozen());
    QObject::connect(shown, &TShownBlocks::FreezeChanged, window, &AnalysisWindow::SetFrozen);
    QObject::connect(window, &AnalysisWindow::frozenChanged, &form, [&form](bool frozen) {
      if (form.ShownBlocks->Frozen() != frozen) form.ToggleFreeze();
    });
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

QRect PlaceBeside(const QRect& main, QSize frame, QSize least, const QRect& screen) {
  constexpr int kGap = 4;
  frame = frame.boundedTo(screen.size());
  const auto onScreen = [&](QPoint p) {
    p.setX(std::clamp(p.x(), screen.left(), screen.right() + 1 - frame.width()));
    p.setY(std::clamp(p.y(), screen.top(), screen.bottom() + 1 - frame.height()));
    return p;
  };
  const auto hidden = [&](QPoint p) {
    const QRect common = QRect(p, frame) & main;
    return static_cast<long long>(common.width()) * common.height();
  };
  // Beside it, its top or left edge in line with the main window's.
  const QPoint beside[] = {
      {main.right() + 1 + kGap, main.top()},
      {main.left() - kGap - frame.width(), main.top()},
      {main.left(), main.bottom() + 1 + kGap},
      {main.left(), main.top() - kGap - frame.height()},
  };
  for (const QPoint p : beside) {
    if (QRect(p, frame) == QRect(onScreen(p), frame) && hidden(p) == 0) return QRect(p, frame);
  }
  // Over it: at a corner of the screen, or moved down far enough to leave its title bar seen.
  constexpr int kTitleSeen = 48;
  const QPoint over[] = {
      onScreen({screen.right() + 1 - frame.width(), main.top()}),
      onScreen({screen.left(), main.top()}),
      onScreen({main.left(), main.top() + kTitleSeen}),
      onScreen({screen.right() + 1 - frame.width(), main.top() + kTitleSeen}),
      onScreen({screen.left(), main.top() + kTitleSeen}),
      onScreen({screen.right() + 1 - frame.width(), screen.bottom() + 1 - frame.height()}),
  };
  const QPoint best = *std::min_element(std::begin(over), std::end(over),
                                        [&](QPoint a, QPoint b) { return hidden(a) < hidden(b); });
  const long long whole = static_cast<long long>(main.width()) * main.height();
  if (hidden(best) < whole) return QRect(best, frame);
  // All of it under the window: the window starts below its title bar, as short as it must.
  const int top = std::min(main.top() + kTitleSeen, screen.bottom() + 1 - least.height());
  return QRect(QPoint(best.x(), std::max(top, screen.top())),
               QSize(frame.width(), std::max(least.height(), screen.bottom() + 1 - top)));
}

}  // namespace analysis
