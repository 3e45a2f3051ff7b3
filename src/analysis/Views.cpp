/*
 * Defines the table from which the analysis window's views are made, with a factory function for
 * each, and the repaint helper that views inherit.
 */
#include "analysis/Views.h"

#include <QRegion>

#include "analysis/BandsView.h"
#include "analysis/LevelMeterView.h"
#include "analysis/LoudnessView.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"

namespace analysis {

void View::UpdateDrawing() {
  QRegion region(rect());
  // Direct children only, because their geometry is in this widget's coordinates. Hidden ones are
  // not cut out, so the place they would cover is still painted.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) region -= child->geometry();
  }
  update(region);
}

namespace {

// Takes the host only to match ViewKind::make, so that views with and without a host share one
// table.
template <typename T>
View* Make(ViewHost&, QWidget* parent) {
  return new T(parent);
}

template <typename T>
View* MakeWithHost(ViewHost& host, QWidget* parent) {
  return new T(host, parent);
}

const ViewKind kKinds[] = {
    {"verdict", "Verdict", true, ViewPlace::kTop, 0, &Make<VerdictView>},
    {"spectrum", "Spectrum", true, ViewPlace::kMain, 3, &Make<SpectrumView>},
    {"spectrogram", "Spectrogram", true, ViewPlace::kMain, 1, &Make<SpectrogramView>},
    {"bands", "Bands", false, ViewPlace::kMain, 2, &MakeWithHost<BandsView>},
    {"level", "Sound level", false, ViewPlace::kSide, 1, &MakeWithHost<LevelMeterView>},
    {"loudness", "Loudness", false, ViewPlace::kSide, 1, &MakeWithHost<LoudnessView>},
};

}  // namespace

std::span<const ViewKind> ViewKinds() {
  // The span points into a static array, so it stays valid for the whole run.
  return kKinds;
}

}  // namespace analysis
