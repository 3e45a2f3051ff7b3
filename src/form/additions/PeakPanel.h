// "Show peak": while it is on, the last status panel shows the strongest bin of the shown
// spectrum, block after block ("Peak 1000 Hz: 500"), in a panel widened for the longest such
// text; off, the panel is empty and as narrow as before. It does nothing while off.
#pragma once

#include <QObject>

#include "form/additions/ShownBlock.h"

class TStatusPanel;

class TPeakPanel final : public QObject {
 public:
  TPeakPanel(TStatusPanel* panel, const TShownBlocks& shown);

  // On: the peak of the block shown now at once, then of every block. Off: the panel emptied.
  void SetOn(bool on);
  bool On() const { return on_; }

  // Every block shown: the panel follows it while on.
  void BlockShown(const ShownBlock& block);

 private:
  TStatusPanel* panel_;
  const TShownBlocks& shown_;
  bool on_ = false;
  int offWidth_ = 0;  // the panel's width while off
};
