// The window's per-block path and its start-up, on the virtual sound device.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cmath>
#include <memory>
#include <vector>

#include "form/UnitMain.h"
#include "virtual_backend.h"

namespace {

// 2000 bytes: a 1 kHz tone of amplitude 8000 at 20000 samples per second.
std::vector<std::uint8_t> ToneBlock() {
  std::vector<std::uint8_t> bytes(2 * BlockSamples);
  for (int i = 0; i < BlockSamples; ++i) {
    const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 20000.0));
    bytes[2 * i] = static_cast<std::uint8_t>(s);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
  }
  return bytes;
}

// One whole block: the device hands the buffer back, the window handles it (trace, spectrum,
// status texts, re-queue) and paints everything it invalidated before it returns, the chart
// included. The chart is drawn as the program draws it, the line over the layer of the chart's
// unchanging parts kept from block to block, or, as the baseline, with the layer drawn anew
// every block.
void BlockHandler(benchmark::State& state, bool keepLayer) {
  auto device = std::make_shared<audio::VirtualBackend>();
  audio::SetBackend(device);
  {
    TForm1 form;
    form.ChartSpectr->SetKeepLayer(keepLayer);
    form.show();
    QCoreApplication::processEvents();
    const auto block = ToneBlock();
    for (auto _ : state) {
      // The block is handed back on the device's notification thread; it has been handled
      // once the window has queued its buffer again.
      device->PushCapture(block);
      while (!(WaveInHeader.dwFlags & WHDR_INQUEUE))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["panel0"] = form.PanelText(0).mid(8).toDouble();
  }
  CloseAllWaveDevices();
  audio::SetBackend(nullptr);
}
void BM_BlockHandler(benchmark::State& state) {
  BlockHandler(state, true);
}
// The name scripts/run-bench reads the baseline by.
void BM_BlockHandlerChartDrawnWhole(benchmark::State& state) {
  BlockHandler(state, false);
}
BENCHMARK(BM_BlockHandler)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockHandlerChartDrawnWhole)->Unit(benchmark::kMicrosecond);

// Start-up: the window with its components, the engine's tables, the chart and capture.
void BM_StartUp(benchmark::State& state) {
  auto device = std::make_shared<audio::VirtualBackend>();
  audio::SetBackend(device);
  for (auto _ : state) {
    TForm1 form;
    benchmark::DoNotOptimize(form.Series1);
  }
  CloseAllWaveDevices();
  audio::SetBackend(nullptr);
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
