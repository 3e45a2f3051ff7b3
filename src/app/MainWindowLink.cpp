#include "app/MainWindowLink.h"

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

}  // namespace analysis
