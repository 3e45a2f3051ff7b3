// Under- and overruns of one stream, reported as episodes: the transport counts each one as it
// happens (an atomic add, nothing else), and a thread that may write looks now and then. One line
// on standard error per episode, once a look finds that no new one came since the last look,
// with the count: a busy machine shows a short episode now and then, a failing device one after
// another.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Report.h"

namespace audio {

class XrunEpisodes {
 public:
  // The transport thread: one more under- or overrun. Never blocks, allocates or writes.
  void Count() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

  // One thread only, now and then: true while an episode goes on (the count moved since the last
  // look). An episode that ended is reported here: "sound output: 3 underruns ...".
  // `what` is "input" (overruns) or "output" (underruns).
  bool Look(const char* what) {
    const std::uint64_t now = count_.load(std::memory_order_relaxed);
    if (now != seen_) {
      if (!inEpisode_) episodeStart_ = seen_;
      inEpisode_ = true;
      seen_ = now;
      return true;
    }
    if (inEpisode_) {
      const bool input = what[0] == 'i';
      const unsigned long long n = now - episodeStart_;
      report::Line("sound %s: %llu %s%s (%s in time); it goes on", what, n,
                   input ? "overrun" : "underrun", n == 1 ? "" : "s",
                   input ? "what was recorded was not taken" : "what is played did not come");
      inEpisode_ = false;
    }
    return false;
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  // The looking thread's own.
  std::uint64_t seen_ = 0;
  std::uint64_t episodeStart_ = 0;
  bool inEpisode_ = false;
};

// The last look of a stream that goes: an episode still under way is reported too.
inline void ReportLastXruns(XrunEpisodes& xruns, const char* what) {
  if (xruns.Look(what)) xruns.Look(what);
}

}  // namespace audio
