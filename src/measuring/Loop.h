// The one measuring loop: a source's audio into the readers, made anew for every format, with a
// gap wherever the audio does not go on; frames and intervals handed to a client. Both
// `vokamir --measure` and the analysis window's measuring thread are its clients.
//
// Intervals are counted in audio: with Options::intervalS, the loop pushes each interval's
// frames up to its end exactly and then hands the client the interval's readings, stamped with
// the end in seconds of audio measured (a gap does not count); Options::durationS ends measuring
// after that much audio (its last interval may be shorter). A recording's last interval ends
// where the recording does. A new format starts the readers anew; its first interval ends where
// the one under way would have.
//
// Live, the loop waits between reads: until the interval's end is due (within bounds: the ring
// holds a second), or a short rest without intervals. Stop (from any thread) or the stop flag
// (set by a signal handler, say) ends it within one wait.
//
// Threads: Run and everything the client is called with run on one thread; Stop from any.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measuring/Options.h"
#include "measuring/Readers.h"
#include "measuring/Source.h"

namespace measuring {

class Loop {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // Before each read, on the loop's thread: change what is measured (through the readers'
    // SetLevels, SetBands, SetMixes, ResetClipped).
    virtual void BeforeRead(Loop&) {}
    // Frames went into the readers; `completed` analysis frames completed. False ends the loop.
    virtual bool Pushed(Loop&, int /*completed*/) { return true; }
    // An interval ended at `endS` seconds of audio (Options::intervalS); `interval` is empty
    // when no analysis frame completed in it. False ends the loop.
    virtual bool Interval(Loop&, double /*endS*/, std::optional<IntervalReadings>& /*interval*/) {
      return true;
    }
    // A format the readers cannot take came; `error` is the one line that says so. True to go
    // on reading (a later format may do), false to end with End::kUnmeasured. By default it
    // says the line and ends.
    virtual bool Unmeasured(Loop&, const std::string& error);
  };

  // How a run ended.
  enum class End {
    kDone,        // the duration, the end of a recording, Stop, the stop flag or the client
    kUnmeasured,  // a format the readers cannot take (said in one line)
    kFailed,      // the source could not be read to its end
  };

  Loop(Source& source, const Options& options);

  End Run(Client& client, const std::atomic<bool>* stopFlag = nullptr);
  void Stop();  // any thread

  // The readers for the current format: null before the first one (and after a format that
  // cannot be measured).
  Readers* readers() { return readers_ ? &*readers_ : nullptr; }
  // The options, which a client may change from BeforeRead (the readers are told what changed;
  // a new format makes them anew from these).
  Options& options() { return options_; }
  // Seconds of audio measured since the start.
  double AudioSeconds() const { return audioS_; }

 private:
  bool Start(const audio::StreamFormat& format, std::string& error);
  void Wait();
  double IntervalEndS() const;
  bool Push(Client& client, const float* samples, std::size_t frames);
  bool TakeInterval(Client& client, double endS);
  bool Stopping(const std::atomic<bool>* stopFlag);

  Source& source_;
  Options options_;
  std::optional<Readers> readers_;
  audio::StreamFormat format_{};
  double audioS_ = 0;         // audio measured so far, in seconds
  double segmentStartS_ = 0;  // where the current format's audio started
  std::int64_t segmentFrames_ = 0;
  double lastRecordS_ = 0;  // the end of the last interval
  bool pending_ = false;    // frames pushed since the last interval's end
  bool done_ = false;       // the duration is measured

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace measuring
