// The two test tones: "MakeSoundOld" plays a half-second clip built in memory and waits for it;
// "MakeSoundNew" starts an endless two-tone stream, double-buffered, refilled as each buffer
// comes back from the device.
#include <QPushButton>
#include <atomic>
#include <mutex>

#include "core/ToneClip.h"
#include "core/ToneStream.h"
#include "form/UnitMain.h"

namespace {
// Fills never overlap: a buffer that comes back while the window still fills the second one
// waits for that fill, so the phases run on without a seam.
std::mutex ToneFillMutex;
}  // namespace

void SetWaveFormat(const WAVEFORMATEX& format) {
  WaveFormat.wFormatTag = format.wFormatTag;
  WaveFormat.nChannels = format.nChannels;
  // The stream's refills read the rate on another thread: it is stored whole.
  std::atomic_ref<DWORD>(WaveFormat.nSamplesPerSec)
      .store(format.nSamplesPerSec, std::memory_order_relaxed);
  WaveFormat.nAvgBytesPerSec = format.nAvgBytesPerSec;
  WaveFormat.nBlockAlign = format.nBlockAlign;
  WaveFormat.wBitsPerSample = format.wBitsPerSample;
  WaveFormat.cbSize = format.cbSize;
}

void TForm1::Button2Click() {
  PlayToneClip(16);
}

// Builds the clip's image, plays it to its end (the window waits; blocks that complete meanwhile
// are handled afterwards) and lets it go.
void TForm1::PlayToneClip(std::uint8_t amplitude) {
  WAVEFORMATEX clip;
  tones::FillClipFormat(clip);
  SetWaveFormat(clip);
  const std::vector<std::uint8_t> image = tones::BuildToneClipImage(amplitude, WaveFormat);
  sndPlaySoundA(image, SND_MEMORY);
}

// Refills the buffer that came back with the next stretch of both tones and queues it again.
void WaveOutProc(HWAVEOUT device, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (message != MM_WOM_DONE) return;
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  std::lock_guard lock(ToneFillMutex);
  tones::FillToneBuffer({reinterpret_cast<std::uint8_t*>(header->lpData), header->dwBufferLength},
                        TonePhase1, TonePhase2, WaveFormat.nSamplesPerSec);
  waveOutWrite(device, header, sizeof(WAVEHDR));
}

void TForm1::Button1Click() {
  // While a stream plays, its device holds both headers: a further click changes nothing.
  if (waveOutRestart(WaveOutHandle) == MM_OK) return;

  // The frames are two-channel 16-bit data: the device gets a format that matches them, at the
  // rate the shared format holds now.
  const DWORD rate =
      std::atomic_ref<DWORD>(WaveFormat.nSamplesPerSec).load(std::memory_order_relaxed);
  const WAVEFORMATEX stream{WAVE_FORMAT_PCM, 2, rate, 4 * rate, 4, 16, 0};
  waveOutOpen(&WaveOutHandle, WAVE_MAPPER, &stream, FunctionCallback(&WaveOutProc), 0,
              CALLBACK_FUNCTION);
  for (int i = 0; i < 2; ++i) {
    WaveOutHeaders[i] = WAVEHDR{};
    WaveOutHeaders[i].lpData = reinterpret_cast<char*>(WaveOutBuffers[i]);
    WaveOutHeaders[i].dwBufferLength = tones::ToneBufferBytes;
    WaveOutHeaders[i].dwLoops = 1;
    waveOutPrepareHeader(WaveOutHandle, &WaveOutHeaders[i], sizeof(WAVEHDR));
    WaveOutProc(WaveOutHandle, MM_WOM_DONE, 0, reinterpret_cast<DWORD_PTR>(&WaveOutHeaders[i]), 0);
  }
  waveOutRestart(WaveOutHandle);
}
