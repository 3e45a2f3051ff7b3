/*
 * Shifts each bin's level in place to dB SPL, by one offset worked out beforehand when there is no
 * microphone response.
 */
#include "analysis/model/SplSpectrum.h"

#include <cstddef>

namespace analysis {

void ToDbSpl(const SplCorrection& correction, measure::Spectrum& spectrum) {
  constexpr float kNoPower = -300;
  const auto flat = static_cast<float>(correction.fullScaleDbSpl);
  for (std::size_t k = 0; k < spectrum.dbfs.size(); ++k) {
    float& db = spectrum.dbfs[k];
    // With 120 dB SPL at full scale, -20 becomes 100 while -300 stays -300.
    if (db <= kNoPower) continue;
    db += correction.mic
              ? static_cast<float>(correction.DbAt(static_cast<double>(k) * spectrum.binHz))
              : flat;
  }
}

}  // namespace analysis
