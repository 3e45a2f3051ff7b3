#include "measuring/Loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/Report.h"

namespace measuring {
namespace {

// Frames read at a time: live, about what comes between two looks; from a recording, enough that
// handing them to the readers' thread costs nothing beside their work.
constexpr std::size_t kLiveChunkFrames = 4096;
constexpr std::size_t kFileChunkFrames = 32768;
// Waiting for live audio. Each wakeup costs about as much as analysing a frame, so the loop
// sleeps until the next interval's audio is due, and no longer than a part of the ring (which
// holds more than a second): the frames that came meanwhile are analysed together. Once the
// interval is due, it looks again every short while until the server has handed its audio over
// (50 ms a piece). Without intervals it rests a while between reads: a frame is 50 ms of audio.
constexpr double kLongestWaitS = 0.25;
constexpr double kShortestWaitS = 0.01;
constexpr double kRestS = 0.03;

}  // namespace

Loop::Loop(Source& source, const Options& options) : source_(source), options_(options) {}

void Loop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool Loop::Stopping(const std::atomic<bool>* stopFlag) {
  if (stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed)) return true;
  std::lock_guard lock(mutex_);
  return stop_;
}

bool Loop::Client::Unmeasured(Loop&, const std::string& error) {
  report::Line("%s", error.c_str());
  return false;
}

bool Loop::Start(const audio::StreamFormat& format, std::string& error) {
  format_ = format;
  readers_ = Readers::Make(format, options_, error);
  if (!readers_) return false;
  segmentStartS_ = audioS_;
  segmentFrames_ = 0;
  return true;
}

double Loop::IntervalEndS() const {
  const double end = lastRecordS_ + options_.intervalS;
  return options_.durationS ? std::min(end, *options_.durationS) : end;
}

void Loop::Wait() {
  double seconds = kRestS;
  if (options_.intervalS > 0) {
    seconds = kShortestWaitS;  // the stream's start: its format is not known yet
    if (readers_) seconds = IntervalEndS() - audioS_;
    seconds = std::clamp(seconds, kShortestWaitS, kLongestWaitS);
  }
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

bool Loop::TakeInterval(Client& client, double endS) {
  std::optional<IntervalReadings> interval = readers_->TakeInterval(options_.spectrum);
  if (interval) interval->readings.timeS = endS;
  lastRecordS_ = endS;
  pending_ = false;
  if (!client.Interval(*this, endS, interval)) return false;
  if (options_.durationS && lastRecordS_ >= *options_.durationS - 1e-9) {
    done_ = true;
    return false;
  }
  return true;
}

bool Loop::Push(Client& client, const float* samples, std::size_t frames) {
  const std::size_t channels = static_cast<std::size_t>(readers_->channels());
  const double rate = readers_->rateHz();
  while (frames > 0) {
    std::size_t n = frames;
    if (options_.intervalS > 0) {
      // Frames left in the interval, counted in doubles: an interval of a year at 384 kHz is
      // still exact there, and no cast can overflow.
      const double endFrame = std::round((IntervalEndS() - segmentStartS_) * rate);
      const double left = std::max(endFrame - static_cast<double>(segmentFrames_), 0.0);
      n = left < static_cast<double>(frames) ? static_cast<std::size_t>(left) : frames;
    }
    const int completed = readers_->Push(samples, n);
    samples += n * channels;
    frames -= n;
    segmentFrames_ += static_cast<std::int64_t>(n);
    audioS_ = segmentStartS_ + static_cast<double>(segmentFrames_) / rate;
    if (n > 0) pending_ = true;
    if (!client.Pushed(*this, completed)) return false;
    if (options_.intervalS > 0 && static_cast<double>(segmentFrames_) >=
                                      std::round((IntervalEndS() - segmentStartS_) * rate)) {
      if (!TakeInterval(client, IntervalEndS())) return false;
    }
  }
  return true;
}

Loop::End Loop::Run(Client& client, const std::atomic<bool>* stopFlag) {
  const std::size_t chunkFrames = source_.Live() ? kLiveChunkFrames : kFileChunkFrames;
  std::vector<float> buffer(chunkFrames * 2);
  while (!Stopping(stopFlag)) {
    client.BeforeRead(*this);
    const Source::Chunk chunk = source_.Read(buffer.data(), chunkFrames);
    if (chunk.formatChanged) {
      std::string error;
      if (!Start(source_.Format(), error) && !client.Unmeasured(*this, error))
        return End::kUnmeasured;
    } else if (chunk.gap && readers_) {
      readers_->Gap();
    }
    if (chunk.frames > 0 && readers_ && !Push(client, buffer.data(), chunk.frames))
      return End::kDone;
    if (chunk.end) {
      // A recording's last interval ends with it.
      if (readers_ && options_.intervalS > 0 && pending_) TakeInterval(client, audioS_);
      return chunk.failed ? End::kFailed : End::kDone;
    }
    if (chunk.frames == 0 && !chunk.gap && !chunk.formatChanged && source_.Live()) Wait();
  }
  return End::kDone;
}

}  // namespace measuring
