// Recording what the private sound server's null sink plays (its monitor is the default source)
// through the waveform audio layer, and measuring tones in it.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

#include "audio/wave_audio.h"

namespace recording {

// Records 16-bit PCM from the default input into buffers queued all at once, so nothing is
// dropped while the recording lasts.
class Recorder final : public WaveMessageTarget {
 public:
  Recorder(std::uint32_t rate, std::uint16_t channels, double seconds, double bufferSeconds = 0.1)
      : channels_(channels) {
    const auto align = static_cast<WORD>(2 * channels);
    format_ = {WAVE_FORMAT_PCM, channels, rate, rate * align, align, 16, 0};
    const auto bufferBytes = static_cast<std::size_t>(bufferSeconds * rate) * align;
    const auto count = static_cast<std::size_t>(std::ceil(seconds / bufferSeconds));
    storage_.assign(count, std::vector<char>(bufferBytes));
    headers_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      headers_[i].lpData = storage_[i].data();
      headers_[i].dwBufferLength = static_cast<DWORD>(bufferBytes);
    }
  }

  ~Recorder() { Stop(); }

  MMRESULT Start() {
    MMRESULT r =
        waveInOpen(&handle_, WAVE_MAPPER, &format_, WindowCallback(this), 0, CALLBACK_WINDOW);
    if (r != MM_OK) return r;
    for (WAVEHDR& h : headers_) {
      waveInPrepareHeader(handle_, &h, sizeof(WAVEHDR));
      waveInAddBuffer(handle_, &h, sizeof(WAVEHDR));
    }
    return waveInStart(handle_);
  }

  // Waits until every buffer is full (or the deadline passes), then stops.
  bool WaitUntilFull(std::chrono::steady_clock::duration deadline) {
    std::unique_lock lock(mutex_);
    return full_.wait_for(lock, deadline, [this] { return filled_ == headers_.size(); });
  }

  void Stop() {
    if (handle_ == HWAVEIN{0}) return;
    waveInReset(handle_);
    for (WAVEHDR& h : headers_) waveInUnprepareHeader(handle_, &h, sizeof(WAVEHDR));
    waveInClose(handle_);
    handle_ = HWAVEIN{0};
  }

  // One channel of what was recorded, in order, as sample values.
  std::vector<double> Channel(unsigned channel) const {
    std::vector<double> out;
    for (const WAVEHDR& h : headers_) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(h.lpData);
      for (DWORD at = 2 * channel; at + 1 < h.dwBytesRecorded; at += 2 * channels_) {
        out.push_back(static_cast<std::int16_t>(p[at] | (p[at + 1] << 8)));
      }
    }
    return out;
  }

  void PostWaveMessage(UINT message, HWAVEIN, WAVEHDR*) override {
    if (message != MM_WIM_DATA) return;
    std::lock_guard lock(mutex_);
    ++filled_;
    full_.notify_all();
  }

 private:
  WAVEFORMATEX format_;
  std::uint16_t channels_;
  HWAVEIN handle_{};
  std::vector<std::vector<char>> storage_;
  std::vector<WAVEHDR> headers_;
  std::mutex mutex_;
  std::condition_variable full_;
  std::size_t filled_ = 0;
};

// Power of the frequency `hz` in `samples` (Goertzel), normalised by the length.
inline double PowerAt(std::span<const double> samples, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double x : samples) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return power / (static_cast<double>(samples.size()) * static_cast<double>(samples.size()));
}

// The strongest frequency between `low` and `high`, searched in steps of `step` Hz.
inline double DominantHz(std::span<const double> samples, double rate, double low, double high,
                         double step = 0.25) {
  double best = low, bestPower = -1;
  for (double hz = low; hz <= high; hz += step) {
    const double p = PowerAt(samples, hz, rate);
    if (p > bestPower) {
      bestPower = p;
      best = hz;
    }
  }
  return best;
}

// Root mean square of consecutive windows of `window` samples.
inline std::vector<double> WindowRms(std::span<const double> samples, std::size_t window) {
  std::vector<double> out;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += samples[i] * samples[i];
    out.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return out;
}

}  // namespace recording
