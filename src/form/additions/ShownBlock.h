// What the window shows, as one value, and where it is handed out.
//
// The block handler builds a ShownBlock once per block, as its last step: the 1000 samples on the
// trace and the 256 magnitudes on the chart, as the engine holds them, and whether the display is
// frozen (a frozen display shows the same block again). It hands the value to TShownBlocks,
// which keeps it as the last one and passes it on in one signal. Everything the window adds to
// its design (the readouts, "Show peak", saving and copying, the analysis window) reads what it
// shows from there, never from the engine or the program-wide state.
//
// Subscribing, for a view of its own (the window's TShownBlocks is TForm1::ShownBlocks):
//
//   connect(shown, &TShownBlocks::BlockShown, view, &View::Take);       // every block
//   connect(shown, &TShownBlocks::FreezeChanged, view, &View::Freeze);  // each freeze, release
//   view->Take(shown->Last());                                          // what is shown now
//
// Both signals come on the GUI thread, from within the block handler or the freeze control; a
// receiver must not wait there. The reference BlockShown passes is valid for the call; keep a
// copy (or read Last() later) to use it afterwards.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>

#include "core/SpectrumAxis.h"

struct ShownBlock {
  static constexpr int kSamples = 1000;
  static constexpr int kBins = 256;

  std::array<std::int32_t, kSamples> Samples{};  // the block on the trace, oldest sample first
  std::array<std::int32_t, kBins> Magnitudes{};  // the chart's points, bin 0 (0 Hz) first
  double Rate = 0;                               // samples a second
  bool Frozen = false;                           // the display stands still

  // The frequency bin `bin` stands for, in hertz.
  double BinHertz(double bin) const { return spectrumaxis::BinHertz(bin, Rate, kSamples); }
};

class TShownBlocks final : public QObject {
  Q_OBJECT

 public:
  explicit TShownBlocks(QObject* parent = nullptr) : QObject(parent) {}

  // The block shown last: until the first block, what start-up shows (silence).
  const ShownBlock& Last() const { return last_; }
  bool Frozen() const { return frozen_; }

  // The window: `block` is shown now. Kept as Last(); FreezeChanged if the block's Frozen differs
  // from Frozen(); then BlockShown.
  void Show(const ShownBlock& block);
  // The window: the display was frozen or released. FreezeChanged when that changes it.
  void SetFrozen(bool frozen);

 signals:
  void BlockShown(const ShownBlock& block);
  void FreezeChanged(bool frozen);

 private:
  ShownBlock last_;
  bool frozen_ = false;
};
