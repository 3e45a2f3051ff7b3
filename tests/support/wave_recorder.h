// Recording the default input (on the private server: the null sink's monitor, so what is played
// comes back) through the waveform audio layer, the way the program drives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/backend.h"
#include "audio/wave_audio.h"

namespace support {

// The layer's notifications, in the order they came, each with the time it came.
class MessageQueue final : public WaveMessageTarget {
 public:
  using Clock = std::chrono::steady_clock;
  struct Message {
    UINT message;
    WAVEHDR* header;
    Clock::time_point when;
  };

  void PostWaveMessage(UINT message, HWAVEIN device, WAVEHDR* header) override;

  // The next message not yet taken, waiting up to `limit` for it.
  std::optional<Message> Next(Clock::duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  std::size_t next_ = 0;
};

WAVEFORMATEX PcmRecord(const audio::StreamFormat& format);

// A few buffers queued on the default input. Either they go round (NextBlock hands each filled
// buffer's bytes out and queues it again), or there are enough of them for the whole recording
// and each is filled once (RecordAll).
class WaveInRecorder {
 public:
  using Clock = MessageQueue::Clock;
  struct Block {
    std::vector<std::uint8_t> bytes;
    Clock::time_point when;
  };

  WaveInRecorder(const audio::StreamFormat& format, std::size_t buffers, std::size_t bufferBytes);
  // Enough buffers of `bufferSeconds` each for `seconds` of sound.
  static WaveInRecorder ForSeconds(const audio::StreamFormat& format, double seconds,
                                   double bufferSeconds = 0.1);
  ~WaveInRecorder();
  WaveInRecorder(WaveInRecorder&&) = default;

  // Opens, queues every buffer and starts. Returns the first failing call's result.
  MMRESULT Open();
  // The next filled buffer's bytes; the buffer goes back into the queue.
  std::optional<Block> NextBlock(Clock::duration limit);
  // Waits until `count` buffers were filled, none of them going back into the queue: the
  // recording is under way.
  bool WaitForFilled(std::size_t count, Clock::duration limit);
  // Waits until every buffer was filled once (none goes back into the queue), then closes; the
  // samples are in Channel().
  bool RecordAll(Clock::duration limit);
  // One channel of what RecordAll recorded, in order, as sample values.
  std::vector<double> Channel(unsigned channel) const;
  // Resets, unprepares and closes, checking each step.
  void Close();

  const audio::StreamFormat& format() const { return format_; }

 private:
  bool Owns(const WAVEHDR* h) const;
  std::optional<MessageQueue::Message> NextFilled(Clock::duration limit);

  audio::StreamFormat format_;
  std::unique_ptr<MessageQueue> messages_ = std::make_unique<MessageQueue>();
  HWAVEIN handle_{};
  std::vector<WAVEHDR> headers_;
  std::vector<std::vector<char>> buffers_;
  bool open_ = false;
  std::size_t filled_ = 0;  // buffers taken by WaitForFilled
};

}  // namespace support
