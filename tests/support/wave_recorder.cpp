/*
 * Records through the waveform calls into buffers the recorder owns and learns of filled ones
 * through a message queue. Open queues the buffers, the layer posts a message for each filled one,
 * and NextFilled filters and checks those messages for both ways of recording. NextBlock requeues
 * its buffer, whereas WaitForFilled and RecordAll leave buffers filled for Channel to read. The
 * two ways should not be mixed on one recorder, because Channel relies on each buffer having been
 * filled once.
 */
#include "wave_recorder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tone_analysis.h"

namespace support {

void MessageQueue::PostWaveMessage(UINT message, HWAVEIN /*device*/, WAVEHDR* header) {
  std::lock_guard lock(mutex_);
  // The time is taken under the lock, so times in the queue never run backwards.
  messages_.push_back({message, header, Clock::now()});
  changed_.notify_all();
}

std::optional<MessageQueue::Message> MessageQueue::Next(Clock::duration limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so a message already queued is returned even when the
  // limit is zero or negative. Taken messages stay in the vector and only next_ moves.
  if (!changed_.wait_for(lock, limit, [this] { return next_ < messages_.size(); })) return {};
  return messages_[next_++];
}

WAVEFORMATEX PcmRecord(const audio::StreamFormat& f) {
  // For 44100 Hz 16-bit stereo the frame is 4 bytes and the byte rate 176400.
  const auto align = static_cast<WORD>(f.FrameBytes());
  return {WAVE_FORMAT_PCM, f.channels, f.rate, f.rate * align, align, f.bitsPerSample, 0};
}

WaveInRecorder::WaveInRecorder(const audio::StreamFormat& format, std::size_t buffers,
                               std::size_t bufferBytes)
    : format_(format), headers_(buffers), buffers_(buffers, std::vector<char>(bufferBytes)) {
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    // The headers point into buffers_, so those vectors must not be resized afterwards.
    headers_[i].lpData = buffers_[i].data();
    headers_[i].dwBufferLength = static_cast<DWORD>(buffers_[i].size());
  }
}

WaveInRecorder WaveInRecorder::ForSeconds(const audio::StreamFormat& format, double seconds,
                                          double bufferSeconds) {
  // Frames are truncated before the multiplication, so a buffer never ends inside a frame. The
  // count is rounded up: 0.25 s in buffers of 0.1 s takes 3.
  const auto bufferBytes =
      static_cast<std::size_t>(bufferSeconds * format.rate) * format.FrameBytes();
  const auto count = static_cast<std::size_t>(std::ceil(seconds / bufferSeconds));
  return WaveInRecorder(format, count, bufferBytes);
}

WaveInRecorder::~WaveInRecorder() {
  if (open_) Close();
}

MMRESULT WaveInRecorder::Open() {
  const WAVEFORMATEX pcm = PcmRecord(format_);
  if (MMRESULT r = waveInOpen(&handle_, WAVE_MAPPER, &pcm, WindowCallback(messages_.get()), 0,
                              CALLBACK_WINDOW);
      r != MM_OK) {
    return r;
  }
  // Set before the headers are prepared, so that the destructor closes the device even if a later
  // step fails.
  open_ = true;
  for (WAVEHDR& h : headers_) {
    if (MMRESULT r = waveInPrepareHeader(handle_, &h, sizeof(WAVEHDR)); r != MM_OK) return r;
    if (MMRESULT r = waveInAddBuffer(handle_, &h, sizeof(WAVEHDR)); r != MM_OK) return r;
  }
  return waveInStart(handle_);
}

std::optional<MessageQueue::Message> WaveInRecorder::NextFilled(Clock::duration limit) {
  // One fixed deadline covers the whole loop, so skipped messages do not extend the wait.
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    std::optional<MessageQueue::Message> m = messages_->Next(deadline - Clock::now());
    if (!m) return {};
    if (m->message != MM_WIM_DATA) continue;
    WAVEHDR* h = m->header;
    EXPECT_TRUE(Owns(h)) << "MM_WIM_DATA with a header that is not ours";
    // EXPECT_TRUE records a failure but carries on, so a foreign header has to be turned away here
    // before it is read.
    if (!Owns(h)) return {};
    EXPECT_TRUE(h->dwFlags & WHDR_DONE);
    EXPECT_FALSE(h->dwFlags & WHDR_INQUEUE);
    return m;
  }
}

std::optional<WaveInRecorder::Block> WaveInRecorder::NextBlock(Clock::duration limit) {
  const std::optional<MessageQueue::Message> m = NextFilled(limit);
  if (!m) return {};
  WAVEHDR* h = m->header;
  // The bytes are copied before the buffer is queued again, since the layer may then overwrite
  // them.
  Block block{{h->lpData, h->lpData + h->dwBytesRecorded}, m->when};
  EXPECT_EQ(waveInAddBuffer(handle_, h, sizeof(WAVEHDR)), MM_OK);
  return block;
}

bool WaveInRecorder::WaitForFilled(std::size_t count, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  // The count is a running total across calls: after WaitForFilled(2), RecordAll with 10 buffers
  // waits for 8 more.
  for (; filled_ < count; ++filled_) {
    if (!NextFilled(deadline - Clock::now())) return false;
  }
  return true;
}

bool WaveInRecorder::RecordAll(Clock::duration limit) {
  if (!WaitForFilled(headers_.size(), limit)) return false;
  Close();
  return true;
}

std::vector<double> WaveInRecorder::Channel(unsigned channel) const {
  std::vector<double> out;
  // Header order is the order of queueing and therefore of time. Only the recorded length is
  // decoded, so a partly filled buffer adds no stale samples.
  for (const WAVEHDR& h : headers_) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(h.lpData);
    const std::vector<double> part =
        SampleValues({p, h.dwBytesRecorded}, format_.channels, format_.bitsPerSample, channel);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void WaveInRecorder::Close() {
  if (!open_) return;
  open_ = false;
  // The order matters: reset takes back the buffers still queued, a queued buffer cannot be
  // unprepared, and the device closes only once none is queued.
  EXPECT_EQ(waveInReset(handle_), MM_OK);
  for (WAVEHDR& h : headers_) {
    EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE) << "a buffer still queued after waveInReset";
    EXPECT_EQ(waveInUnprepareHeader(handle_, &h, sizeof(WAVEHDR)), MM_OK);
  }
  EXPECT_EQ(waveInClose(handle_), MM_OK);
}

bool WaveInRecorder::Owns(const WAVEHDR* h) const {
  for (const WAVEHDR& mine : headers_) {
    if (&mine == h) return true;
  }
  return false;
}

}  // namespace support
