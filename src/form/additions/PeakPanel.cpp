/*
 * Switching on saves the panel's minimum width, widens the panel and writes the peak of the last
 * shown block; later blocks rewrite the text until switching off restores the saved width.
 */
#include "form/additions/PeakPanel.h"

#include <QFontMetrics>
#include <algorithm>

#include "core/Readout.h"
#include "widgets/StatusPanel.h"

namespace {

// The widest text the panel shows.
const QString kWidestPeak = QStringLiteral("Peak 5100 Hz: 16383");

}  // namespace

TPeakPanel::TPeakPanel(TStatusPanel* panel, const TShownBlocks& shown)
    : QObject(panel), panel_(panel), shown_(shown) {}

void TPeakPanel::SetOn(bool on) {
  // A repeated call must end here: a second switch-on would save the widened width as the one to
  // go back to.
  if (on == on_) return;
  on_ = on;
  if (on) {
    // Wide enough for the peak's text; the panels left of it stay where they are.
    offWidth_ = panel_->minimumWidth();
    const int inside = 2 * (TStatusPanel::kTextIndent + panel_->frameWidth()) + 2;
    panel_->setFixedWidth(
        std::max(offWidth_, QFontMetrics(panel_->font()).horizontalAdvance(kWidestPeak) + inside));
    // Works only because on_ is already true; BlockShown returns at once otherwise.
    BlockShown(shown_.Last());
  } else {
    panel_->setText(QString());
    panel_->setFixedWidth(offWidth_);
  }
}

void TPeakPanel::BlockShown(const ShownBlock& block) {
  if (!on_) return;
  const int strongest = readout::Strongest(block.Magnitudes);
  panel_->setText(QStringLiteral("Peak ") +
                  QString::fromStdString(
                      readout::BinText(block.BinHertz(strongest), block.Magnitudes[strongest])));
}
