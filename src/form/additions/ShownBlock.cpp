#include "form/additions/ShownBlock.h"

void TShownBlocks::Show(const ShownBlock& block) {
  last_ = block;
  SetFrozen(block.Frozen);  // however the freeze was set, the block says how it stands
  emit BlockShown(last_);
}

void TShownBlocks::SetFrozen(bool frozen) {
  if (frozen == frozen_) return;
  frozen_ = frozen;
  emit FreezeChanged(frozen);
}
