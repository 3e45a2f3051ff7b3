// The measuring stream: what the capture device hears, as 32-bit float samples at the device's
// own rate, one or two channels (the first two of a device with more), for the measuring engine.
// It runs beside the window's 20 kHz capture, never instead of it, and is open only while
// something measures (the analysis window, `vokamir --measure`).
//
// It records from the layer's capture device (audio::SetCaptureDevice / CaptureDevice): a new
// choice moves it at once, a chosen device that is not there has it record from the default
// meanwhile and return once the device is back, as the window's capture does. It goes through
// the same backends (PulseAudio or PipeWire's pulse server, RtAudio where no server answers, the
// virtual device in tests) and survives the sound system going away and coming back: the layer
// says so in one line, and the stream goes on by itself.
//
// Nothing is dropped on the way on purpose: the backend's real-time callback only copies into a
// ring of at least a second, which the owner empties with Read. What cannot be measured as one
// piece of audio is marked instead of joined: an overrun, a hole, the sound system lost and back,
// a move to another device, and a ring that was not emptied in time each end a stretch of audio,
// and Read tells of it before the audio that follows (Chunk::gap), so that no reading comes from
// spliced audio. A ring that was not emptied in time is said in one line on standard error per
// episode (the other causes have their own lines in the layer), when measuring fell behind: the
// owner had not emptied the ring for half a second. Audio handed over faster than it plays (a
// stopped server going on with what it held back) overflows the ring too: a gap, but no line. A
// change of format (a device with another rate or channel count) ends a stretch too and is told as
// such (Chunk::formatChanged): the owner builds its engine anew for Format().
//
// Use, on one thread (the GUI thread with a timer, or a command-line loop), every few tens of
// milliseconds:
//
//   audio::MeasureStream stream;
//   if (!stream.Open(error)) ...                 // one line: no sound system
//   for (;;) {
//     const audio::MeasureStream::Chunk c = stream.Read(buffer, kFrames);
//     if (c.formatChanged) engine = Build(stream.Format());   // rate, channels
//     else if (c.gap) engine->Gap();
//     engine->Push(buffer, c.frames);
//     if (c.frames == 0) wait a little;          // Read never waits
//   }
//
// Threads: Open, Close, Read, Format and Gaps belong to the owner's thread (one at a time); the
// layer may move the stream from any thread (SetCaptureDevice). No call waits for the sound
// system but Close, which returns within about a second whatever the sound system does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/pcm.h"

namespace audio {

class MeasureStream {
 public:
  // What one Read gave.
  struct Chunk {
    // Frames written to `out`: Format().channels interleaved floats each, contiguous audio.
    std::size_t frames = 0;
    // The audio before these frames does not go on into them (start a new analysis frame).
    bool gap = false;
    // The format changed before these frames (also at the first samples after Open): what came
    // before them was in another one. Build the analysis for Format() anew.
    bool formatChanged = false;
  };

  // The ring holds at least this much audio at any rate up to this one.
  static constexpr double kRingSeconds = 1.0;
  static constexpr std::uint32_t kLargestFullRate = 384000;

  MeasureStream();
  ~MeasureStream();  // closes
  MeasureStream(const MeasureStream&) = delete;
  MeasureStream& operator=(const MeasureStream&) = delete;

  // Opens and starts the stream on the layer's capture device, through the current backend.
  // Never waits for the sound system: a server that does not answer yet is recorded from once
  // it does. False, with a one-line reason in `error`, when no sound system takes the stream.
  // A stream already open is closed first.
  bool Open(std::string& error);
  // Stops recording and lets go of the device; Read returns nothing more. Within about a second
  // whatever the sound system does. Safe to call when not open.
  void Close();
  bool IsOpen() const;

  // Takes up to `maxFrames` frames of what was recorded since the last call, never waiting. The
  // frames of one call are one stretch in one format: the call stops before a gap or a change of
  // format, which the next call tells. Call it until it returns no frames.
  Chunk Read(float* out, std::size_t maxFrames);

  // The format of what Read returns: the rate, 1 or 2 channels, 32 bits. All zero until the first
  // format arrived (Read told formatChanged).
  StreamFormat Format() const;
  // How many gaps and changes of format Read told since Open (the first format not counted).
  std::uint64_t Gaps() const;
  // How many seconds of audio the ring holds in the current format.
  double RingSeconds() const;

  class Core;

 private:
  std::shared_ptr<Core> core_;
  std::uint32_t handle_ = 0;
};

}  // namespace audio
