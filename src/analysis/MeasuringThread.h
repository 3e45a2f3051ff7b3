// The analysis window's measuring: the measuring stream read and the engine run on a thread of
// their own, so that neither the stream nor the FFTs ever hold up the GUI thread. The newest
// frame waits in a mailbox; the GUI thread is told (once until it takes it) and takes it by
// swapping buffers, so in the steady state nothing is allocated and the lock is held only for a
// frame's copy. Frames the GUI thread did not take in time give way to newer ones.
//
// Threads: the constructor, Start, Stop, Take, ResetClipped, Finished and the destructor belong
// to one owner thread (the GUI thread). The stream (opened by Start on the owner's thread, which
// never waits for the sound system) is read and closed on the measuring thread. `notify` runs on
// the measuring thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure/Measure.h"
#include "measuring/Loop.h"
#include "measuring/Options.h"
#include "measuring/Record.h"
#include "measuring/Source.h"

namespace analysis {

// One frame for the views: the engine's latest spectra (in stereo with L+R and L-R after L and
// R), the audio they end at, and every 100 ms of audio or so the latest readings too: readings
// are the engine's costliest part, and a verdict that changes ten times a second is as fresh as
// one can read. The window shows what it has at those frames.
struct MeasuredFrame {
  double timeS = 0;  // the frame's end, in seconds of audio measured since the start
  std::vector<measure::Spectrum> spectra;
  bool hasReadings = false;
  measure::Readings readings;    // with hasReadings
  measuring::LiveReadings live;  // with hasReadings: the meter, loudness, bands
  // The bands live.bands points to, held by the frame: the readers that measured them may be
  // made anew (another format, other bands) while the frame is still being shown.
  std::shared_ptr<const std::vector<measure::Band>> bands;
  measure::RecordSource source;
  double frameSeconds = 0.05;  // the audio between frames
};

class MeasuringThread : private measuring::Loop::Client {
 public:
  // The analysis part of `options` is used; the thread hands out frames, not intervals.
  MeasuringThread(const measuring::Options& options, std::function<void()> notify);
  ~MeasuringThread();  // stops, and waits for the thread (it closes the stream)
  MeasuringThread(const MeasuringThread&) = delete;
  MeasuringThread& operator=(const MeasuringThread&) = delete;

  // Opens the measuring stream and starts the thread. False, with one line in `error`, when no
  // sound system takes the stream.
  bool Start(std::string& error);
  // Asks the thread to close the stream and end, without waiting for it.
  void Stop();
  // Whether the thread has ended (or never started): destroying it then waits for nothing.
  bool Finished() const;

  // The newest frame since the last call into `frame` (its buffers go to the thread for reuse);
  // false when there is none.
  bool Take(MeasuredFrame& frame);
  // The engine's clipped-sample counts start again.
  void ResetClipped();
  // Whether a stereo input's frames carry the L+R and L-R spectra too (off at start): they cost
  // two more transforms a frame, so only a view that shows them asks for them. The engine is
  // made anew for a change, from the next audio on.
  void SetMixes(bool on);
  // The sound level meter's Leq and maxima, and loudness, start again.
  void ResetLevels();
  // Octave (1) or third-octave (3) bands in the frames' live readings, or none (0, at start),
  // weighted 'A', 'C' or 'Z' (at start). The readers are made anew for a change.
  void SetBands(int bands, char weighting = 'Z');
  // Whether the frames' live readings carry the sound level meter and loudness (on at start):
  // off, neither is measured.
  void SetLevels(bool on);

 private:
  // The loop's client, on the measuring thread.
  void BeforeRead(measuring::Loop& loop) override;
  bool Pushed(measuring::Loop& loop, int completed) override;
  bool Unmeasured(measuring::Loop& loop, const std::string& error) override;

  void Run();
  void Publish(measuring::Readers& readers, double frameSeconds, double timeS, bool readings);

  const std::function<void()> notify_;
  measuring::StreamSource source_;
  measuring::Loop loop_;
  std::thread thread_;
  std::atomic<bool> finished_{true};
  std::atomic<bool> resetClipped_{false};
  std::atomic<bool> mixes_{false};
  std::atomic<bool> resetLevels_{false};
  std::atomic<int> bands_{0};
  std::atomic<bool> levels_{true};
  std::atomic<char> bandWeighting_{'Z'};

  // The measuring thread's own.
  long long framesDone_ = 0;      // analysis frames completed since the start, across formats
  double readingsTimeS_ = 0;      // when the last readings went out
  measuring::LiveReadings live_;  // taken before they go into the box
  std::shared_ptr<const std::vector<measure::Band>> bandsKept_;  // a copy of the readers' bands

  std::mutex mutex_;  // guards what follows
  bool stop_ = false;
  MeasuredFrame box_;
  bool fresh_ = false;     // box_ holds a frame not yet taken
  bool notified_ = false;  // and the owner has been told of it
};

}  // namespace analysis
