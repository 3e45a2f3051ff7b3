// Where the measuring loop's audio comes from: the live measuring stream (audio::MeasureStream)
// or a recording. Both hand over interleaved float frames in pieces, each piece one stretch of
// audio in one format, and say before a piece when the audio before it does not go on into it
// (a gap) or came in another format.
//
// Threads: a source belongs to the thread that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/pcm.h"

namespace audio {
class MeasureStream;
}

namespace measuring {

class Source {
 public:
  struct Chunk {
    std::size_t frames = 0;      // frames written: Format().channels interleaved floats each
    bool gap = false;            // the audio before them does not go on into them
    bool formatChanged = false;  // Format() changed before them (also before the first ones)
    bool end = false;            // nothing more will come (the end of a recording)
    bool failed = false;         // with end: the source could not be read to its end
  };

  virtual ~Source() = default;
  // Up to `maxFrames` frames. A live source never waits: no frames means none yet.
  virtual Chunk Read(float* out, std::size_t maxFrames) = 0;
  // The format of what Read returns (all zero until the first formatChanged).
  virtual audio::StreamFormat Format() const = 0;
  // Whether the audio comes in real time (the loop then waits for it between reads).
  virtual bool Live() const = 0;
};

// The live measuring stream as a source. Open may be called on another thread than the reads
// (it never waits for the sound system); Close belongs to the reading thread.
class StreamSource final : public Source {
 public:
  StreamSource();
  ~StreamSource() override;
  // False, with a one-line reason in `error`, when no sound system takes the stream.
  bool Open(std::string& error);
  void Close();

  Chunk Read(float* out, std::size_t maxFrames) override;
  audio::StreamFormat Format() const override;
  bool Live() const override { return true; }
  // The gaps and changes of format told since Open.
  std::uint64_t Gaps() const;

 private:
  std::unique_ptr<audio::MeasureStream> stream_;
};

}  // namespace measuring
