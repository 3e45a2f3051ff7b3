// Capture control and the block handler: the one capture buffer cycles between the device and
// the window; each block is timed, drawn, analysed and handed back.
#include <QCoreApplication>
#include <algorithm>

#include "core/BlockMath.h"
#include "core/LittleEndian.h"
#include "form/UnitMain.h"
#include "form/additions/ShownBlock.h"
#include "platform/TickCount.h"
#include "widgets/StatusPanel.h"

// Starts capture when it is stopped and stops it when it runs. One capture buffer: audio that
// arrives between its hand-back and its re-queue is dropped.
void TForm1::ToggleCapture() {
  CaptureRunning = !CaptureRunning;
  if (CaptureRunning) {
    const WORD bits = 16, channels = 1;
    const WORD align = static_cast<WORD>((bits / 8) * channels);
    SetWaveFormat({WAVE_FORMAT_PCM, channels, CaptureSamplesPerSec, align * CaptureSamplesPerSec,
                   align, bits, 0});
    waveInOpen(&WaveInHandle, WAVE_MAPPER, &WaveFormat, WindowCallback(this), 0, CALLBACK_WINDOW);

    const WORD bufferBytes = static_cast<WORD>(WaveFormat.nBlockAlign * BlockSamples);
    WaveInMemory = std::make_unique<char[]>(bufferBytes);
    WaveInHeader.lpData = WaveInMemory.get();
    WaveInHeader.dwBufferLength = bufferBytes;
    WaveInHeader.dwFlags = 0;
    waveInPrepareHeader(WaveInHandle, &WaveInHeader, sizeof(WAVEHDR));
    waveInAddBuffer(WaveInHandle, &WaveInHeader, sizeof(WAVEHDR));
    waveInStart(WaveInHandle);
  } else {
    // The reset hands the queued buffer back; its message comes after this returns and is
    // ignored, since capture no longer runs. The reset waits for the device to let go of the
    // buffer, so it can be freed at once.
    waveInReset(WaveInHandle);
    waveInUnprepareHeader(WaveInHandle, &WaveInHeader, sizeof(WAVEHDR));
    waveInClose(WaveInHandle);
    WaveInMemory.reset();
  }
}

// One captured block: its period, its trace and spectrum (unless frozen), the status texts,
// the hand-back of its buffer and an immediate repaint.
void TForm1::MMWimData(WAVEHDR* header) {
  TickNow = GetTickCount();
  const std::uint16_t PeriodMs = blockmath::PeriodMs(TickPrev, TickNow);
  TickPrev = TickNow;

  if (CaptureRunning) {
    TBlock block;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
    for (int i = 0; i < BlockSamples; ++i) {
      block[i] = static_cast<std::int16_t>(le::Get16(bytes + 2 * i));
    }

    TickStart = GetTickCount();
    if (!Frozen) DrawWaveform(block);
    StatusPanels[1]->setText(QString::number(blockmath::ElapsedMs(TickStart, GetTickCount())));

    TickStart = GetTickCount();
    if (!Frozen) {
      Series1->Clear();
      ShowSpectrum();
    }
    StatusPanels[2]->setText(QString::number(blockmath::ElapsedMs(TickStart, GetTickCount())));

    StatusPanels[0]->setText(QStringLiteral("Period: ") + QString::number(PeriodMs));
    ShownBlocks->Show(ShownNow());  // to the window's additions, in one call
    waveInAddBuffer(WaveInHandle, header, sizeof(WAVEHDR));
  }

  // Paint what the steps above invalidated, the trace, the chart and the panels, before returning.
  QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

ShownBlock TForm1::ShownNow() const {
  ShownBlock shown;
  std::copy_n(DFT->Samples.begin(), ShownBlock::kSamples, shown.Samples.begin());
  std::copy_n(DFT->Magnitudes, ShownBlock::kBins, shown.Magnitudes.begin());
  shown.Rate = CaptureRate;
  shown.Frozen = Frozen;
  return shown;
}
