// The context menu and the window's keyboard commands. The menu opens from a right press on the
// chart or the status bar, and from the Menu key or Shift+F10 anywhere in the window; a right
// press on the trace only releases a freeze. Every entry is an action of the window, so its
// shortcut works with the menu closed too.
//
// Space freezes and releases wherever the focus is, a tone button included: Space is the
// window's key for the freeze, never a click (a focused button is pressed with Return or Enter,
// see ButtonKeys.h).
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStatusBar>

#include "form/UnitMain.h"
#include "form/additions/InputMenu.h"
#include "form/additions/PeakPanel.h"
#include "form/additions/ShownBlock.h"

// The actions and their shortcuts exist from the start; the menu that shows them is built when
// it first opens, so a window whose menu is never opened pays nothing for it.
void TForm1::CreateMenu() {
  const auto add = [this](const QString& text, const QList<QKeySequence>& keys, auto handler) {
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, handler);
    addAction(action);  // the shortcut works with the menu closed
    return action;
  };
  FreezeAction = add(QStringLiteral("Freeze"), {Qt::Key_Space}, [this] { ToggleFreeze(); });
  FreezeAction->setCheckable(true);
  FreezeAction->setAutoRepeat(false);  // a held key freezes once
  ShowPeakAction = add(QStringLiteral("Show peak"), {}, [this](bool on) { Peak->SetOn(on); });
  ShowPeakAction->setCheckable(true);
  AnalysisAction = add(QStringLiteral("Analysis window"),
                       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)}, [this] {
                         if (OpenAnalysis) OpenAnalysis();
                       });
  SavePictureAction = add(QStringLiteral("Save picture..."), {QKeySequence(Qt::CTRL | Qt::Key_S)},
                          [this] { SavePicture(); });
  SaveBlockAction = add(QStringLiteral("Save block as WAV..."), {}, [this] { SaveBlock(); });
  SaveSpectrumAction =
      add(QStringLiteral("Save spectrum as CSV..."), {}, [this] { SaveSpectrum(); });
  CopySpectrumAction = add(QStringLiteral("Copy spectrum"), {QKeySequence(Qt::CTRL | Qt::Key_C)},
                           [this] { CopySpectrum(); });
  CloseAction = add(QStringLiteral("Quit"),
                    {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)},
                    [this] { close(); });

  // The keyboard's ways to the menu: it opens over the chart.
  add(QString(), {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)},
      [this] { PopUpMenu(MenuPlaceForKeys()); });

  // The right button: on the chart and the status bar (its panels pass it on to it); the trace
  // keeps its right press for the freeze and opens nothing.
  for (QWidget* view : {static_cast<QWidget*>(ChartSpectr), static_cast<QWidget*>(StatusBar1)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) { PopUpMenu(view->mapToGlobal(at)); });
  }
  Image1->setContextMenuPolicy(Qt::PreventContextMenu);
}

QMenu* TForm1::Menu() {
  if (ContextMenu != nullptr) return ContextMenu;
  ContextMenu = new QMenu(this);
  InputMenu = new TInputMenu(ContextMenu);
  ContextMenu->addMenu(InputMenu);
  ContextMenu->addSeparator();
  ContextMenu->addActions({FreezeAction, ShowPeakAction, AnalysisAction});
  ContextMenu->addSeparator();
  ContextMenu->addActions(
      {SavePictureAction, SaveBlockAction, SaveSpectrumAction, CopySpectrumAction});
  ContextMenu->addSeparator();
  ContextMenu->addAction(CloseAction);
  // The menu shows the freeze as it is, whichever way it was set.
  connect(ContextMenu, &QMenu::aboutToShow, this, [this] { FreezeAction->setChecked(Frozen); });
  return ContextMenu;
}

QPoint TForm1::MenuPlaceForKeys() const {
  return ChartSpectr->mapToGlobal(ChartSpectr->Arranged().plot.topLeft().toPoint());
}

void TForm1::PopUpMenu(const QPoint& globalPos) {
  Menu()->popup(globalPos);
}

// From the keyboard where the platform turns a key into a menu request; a right press over the
// panel or its buttons opens nothing.
void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() != QContextMenuEvent::Keyboard) {
    event->ignore();
    return;
  }
  if (ContextMenu == nullptr || !ContextMenu->isVisible()) PopUpMenu(MenuPlaceForKeys());
}

void TForm1::ToggleFreeze() {
  Frozen = !Frozen;
  FreezeAction->setChecked(Frozen);
  ShownBlocks->SetFrozen(Frozen);
}
