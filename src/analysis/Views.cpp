#include "analysis/Views.h"

#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"

namespace analysis {

namespace {

template <typename T>
View* Make(ViewHost&, QWidget* parent) {
  return new T(parent);
}

const ViewKind kKinds[] = {
    {"verdict", "Verdict", true, ViewPlace::kTop, 0, &Make<VerdictView>},
    {"spectrum", "Spectrum", true, ViewPlace::kMain, 3, &Make<SpectrumView>},
    {"spectrogram", "Spectrogram", true, ViewPlace::kMain, 1, &Make<SpectrogramView>},
};

}  // namespace

std::span<const ViewKind> ViewKinds() {
  return kKinds;
}

}  // namespace analysis
