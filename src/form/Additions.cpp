// What the window adds to its design, made and wired in one place: the context menu's actions,
// the readouts under the pointer and "Show peak", each fed the shown block (ShownBlock.h) that
// the block handler hands out as its last step; saving and copying read it when asked.
#include "form/UnitMain.h"
#include "form/additions/PeakPanel.h"
#include "form/additions/Readouts.h"
#include "form/additions/ShownBlock.h"

void TForm1::CreateAdditions() {
  ShownBlocks = new TShownBlocks(this);
  Readouts = new TReadouts(Image1, ChartSpectr, *ShownBlocks);
  Peak = new TPeakPanel(StatusPanels[3], *ShownBlocks);
  CreateMenu();
  AskSavePath = [this](const QString& caption, const QString& name, const QString& filter) {
    return DialogSavePath(caption, name, filter);
  };

  // Every block shown, in this order: the peak's panel, then a readout on the screen.
  connect(ShownBlocks, &TShownBlocks::BlockShown, Peak, &TPeakPanel::BlockShown);
  connect(ShownBlocks, &TShownBlocks::BlockShown, Readouts, &TReadouts::BlockShown);
}
