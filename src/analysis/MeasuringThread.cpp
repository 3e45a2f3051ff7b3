/*
 * Runs the measuring loop on its own thread and passes its newest frame to the owner through box_.
 * The owner's requests are left in atomics, which BeforeRead applies on the measuring thread, so
 * the readers are touched only there. After new audio, Pushed works out the time and whether
 * readings are due, and Publish fills box_ under the mutex and calls notify_ if the owner has not
 * been told yet. Take swaps the frame out and allows the next notification.
 */
#include "analysis/MeasuringThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/Report.h"

namespace analysis {

namespace {

// How often the readings go out with a frame, in seconds of audio.
constexpr double kReadingsEveryS = 0.1;

// Compares the layout of the bands, not their levels; lists of different length are unequal.
bool SameBands(const std::vector<measure::Band>& a, const std::vector<measure::Band>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const measure::Band& x, const measure::Band& y) {
                      return x.midHz == y.midHz && x.nominal == y.nominal;
                    });
}

}  // namespace

// The time of the last readings starts one period back, so that the first frame carries readings:
// 0.05 + 0.1 is over 0.1.
MeasuringThread::MeasuringThread(const measuring::Options& options, std::function<void()> notify)
    : notify_(std::move(notify)), loop_(source_, options), readingsTimeS_(-kReadingsEveryS) {
  loop_.options().intervalS = 0;
  loop_.options().durationS.reset();
}

MeasuringThread::~MeasuringThread() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool MeasuringThread::Start(std::string& error) {
  if (thread_.joinable()) return true;
  if (!source_.Open(error)) return false;
  // Cleared before the thread exists; afterwards it could overwrite the true that a quickly ending
  // Run stores.
  finished_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// From here on Publish drops its frames, but a notify_ already decided on may still run until the
// thread is joined.
void MeasuringThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  loop_.Stop();
}

bool MeasuringThread::Finished() const {
  return finished_.load(std::memory_order_acquire);
}

bool MeasuringThread::Take(MeasuredFrame& frame) {
  std::lock_guard lock(mutex_);
  // Cleared even when there is no frame, so that the next Publish notifies again.
  notified_ = false;
  if (!fresh_) return false;
  std::swap(frame, box_);
  fresh_ = false;
  return true;
}

void MeasuringThread::ResetClipped() {
  resetClipped_.store(true, std::memory_order_relaxed);
}

void MeasuringThread::SetMixes(bool on) {
  mixes_.store(on, std::memory_order_relaxed);
}

void MeasuringThread::ResetLevels() {
  resetLevels_.store(true, std::memory_order_relaxed);
}

void MeasuringThread::SetLevels(bool on) {
  levels_.store(on, std::memory_order_relaxed);
}

void MeasuringThread::SetBands(int bands, char weighting) {
  bandWeighting_.store(weighting, std::memory_order_relaxed);
  bands_.store(bands, std::memory_order_relaxed);
}

void MeasuringThread::Publish(measuring::Readers& readers, double frameSeconds, double timeS,
                              bool readings) {
  const measure::Engine& engine = readers.engine();
  // The live readings are taken outside the lock (the bands' since the last ones).
  if (readings) {
    readers.TakeLive(live_);
    if (live_.bands == nullptr) {
      // The copy is replaced only when the layout changes. Frames that still hold the old one keep
      // it alive through their shared_ptr.
      bandsKept_.reset();
    } else if (!bandsKept_ || !SameBands(*bandsKept_, *live_.bands)) {
      bandsKept_ = std::make_shared<const std::vector<measure::Band>>(*live_.bands);
    }
    live_.bands = bandsKept_.get();
  }
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    box_.timeS = timeS;
    // A frame the owner has not taken yet keeps the readings it carries until newer ones come.
    if (readings) {
      box_.readings = *engine.Latest();
      std::swap(box_.live, live_);
      box_.bands = bandsKept_;
      box_.hasReadings = true;
    } else if (!fresh_) {
      // After Take, box_ holds the owner's previous frame with its flag, and those old readings
      // must not go out as new.
      box_.hasReadings = false;
    }
    const std::vector<measure::Spectrum>& spectra = engine.LatestSpectra();
    box_.spectra.resize(spectra.size());
    for (std::size_t i = 0; i < spectra.size(); ++i) box_.spectra[i] = spectra[i];
    box_.source = readers.source();
    box_.frameSeconds = frameSeconds;
    fresh_ = true;
    tell = !notified_;
    notified_ = true;
  }
  // Called after the lock is released, so that a callback which calls Take at once does not
  // deadlock.
  if (tell) notify_();
}

void MeasuringThread::BeforeRead(measuring::Loop& loop) {
  // Only the engine is made anew for the mixes (in stereo): levels and loudness go on.
  const bool mixes = mixes_.load(std::memory_order_relaxed);
  if (loop.options().mixes != mixes) {
    loop.options().mixes = mixes;
    if (loop.readers() != nullptr) loop.readers()->SetMixes(loop.options());
  }
  if (const bool levels = levels_.load(std::memory_order_relaxed);
      loop.options().levels != levels) {
    loop.options().levels = levels;
    if (loop.readers() != nullptr) loop.readers()->SetLevels(loop.options());
  }
  const int bands = bands_.load(std::memory_order_relaxed);
  const char weighting = bandWeighting_.load(std::memory_order_relaxed);
  // The two values are stored separately, so a read may see only one of them new; the next read
  // finds the difference and makes the bands again.
  if (loop.options().bands != bands || (bands != 0 && loop.options().bandWeighting != weighting)) {
    loop.options().bands = bands;
    loop.options().bandWeighting = weighting;
    // The levels and loudness go on: only the bands are made anew.
    if (loop.readers() != nullptr) loop.readers()->SetBands(loop.options());
  }
  measuring::Readers* readers = loop.readers();
  // Resets asked for while there are no readers stay pending until there are some.
  if (readers == nullptr) return;
  if (resetLevels_.exchange(false, std::memory_order_relaxed)) readers->ResetLevels();
  if (resetClipped_.exchange(false, std::memory_order_relaxed)) readers->ResetClipped();
}

bool MeasuringThread::Pushed(measuring::Loop& loop, int completed) {
  if (completed <= 0) return true;
  measuring::Readers& readers = *loop.readers();
  // The engine starts a frame every 50 ms of audio, in whole samples.
  const double frameSeconds = std::floor(readers.rateHz() * 0.05) / readers.rateHz();
  framesDone_ += completed;
  const double timeS = static_cast<double>(framesDone_) * frameSeconds;
  // With frames of 50 ms, frames 1, 3 and 5 carry readings; the 1e-9 absorbs rounding when the
  // difference falls just short of 0.1.
  const bool readings = timeS - readingsTimeS_ >= kReadingsEveryS - 1e-9;
  if (readings) readingsTimeS_ = timeS;
  Publish(readers, frameSeconds, timeS, readings);
  return true;
}

bool MeasuringThread::Unmeasured(measuring::Loop&, const std::string& error) {
  report::Line("%s", error.c_str());
  return true;  // the device may come back in a format that can be measured
}

void MeasuringThread::Run() {
  loop_.Run(*this);
  source_.Close();
  // Stored last, once the stream is closed, so an owner that sees it has only the thread's exit to
  // wait for.
  finished_.store(true, std::memory_order_release);
}

}  // namespace analysis
