// The measuring engine: interleaved float samples in, readings out. Plain C++ over FFTW (single
// precision, real to complex); it knows no window and no sound server.
//
// Conventions (the README states them for users):
// - Full scale is 1.0. Levels are dBFS per AES17: a full-scale sine reads 0 dBFS RMS, a
//   full-scale square wave +3.01.
// - A spectrum bin reads the level of a sine centred on it: a full-scale sine's peak bin reads
//   0 dBFS, whatever the window.
// - A reading that has no meaning is absent (an empty optional), never 0 or NaN:
//   - no RMS and no peak of digital silence (every sample 0);
//   - no fundamental below -90 dBFS, nor one whose peak bin stands less than 20 dB above the
//     median bin around it (outside its main lobe): none in silence or in noise;
//   - no THD, THD+N, SINAD or SNR unless there is a fundamental, within 20 Hz .. min(20 kHz,
//     Nyquist), at least two main-lobe half-widths from 0 Hz (so that its harmonics are resolved),
//     and it holds at least half the power of that band;
//   - no THD when no harmonic lies below the band's top; no hum unless a mains series stands out.
//   Float samples resolve about 150 dB: THD and SNR go no further.
// - An engine is used from one thread at a time (Latest and LatestSpectra compute what they hand
//   out when first asked). Engines on different threads run side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace measure {

enum class Window { kHann, kFlatTop, kBlackmanHarris };

// "hann", "flattop", "blackman-harris": the names the command line and the settings use.
std::optional<Window> WindowFromName(std::string_view name);
std::string_view WindowName(Window window);

struct Settings {
  double rateHz = 48000;  // 8000 .. 384000
  int channels = 1;       // 1 or 2
  int fftSize = 8192;     // a power of two, 1024 .. 32768
  Window window = Window::kHann;
  double a4Hz = 440;  // 220 .. 880
  // A sample whose magnitude reaches this is clipped (the source's top code: 1.0 for a float
  // source, 32767/32768 for a 16-bit one). NaN and infinities are always clipped.
  float clipLevel = 1.0f;
  // In stereo, also the spectra of (L+R)/2 and (L-R)/2.
  bool mixes = false;
};

// Whether the engine can run `settings`; when not, `error` says what is wrong in one line.
bool Check(const Settings& settings, std::string& error);

// The nearest equal-tempered note: "A4", "C#5"; cents in [-50, 50).
struct Note {
  std::string name;
  double cents = 0;
};
std::optional<Note> NearestNote(double hz, double a4Hz);

struct ChannelReadings {
  std::optional<double> rmsDbfs;
  std::optional<double> peakDbfs;
  std::uint64_t clippedSamples = 0;  // since the engine started or ResetClipped, latched
  std::optional<double> dcPercent;   // mean, in % of full scale
  std::optional<double> f0Hz;        // the strongest tonal peak, 20 Hz .. Nyquist
  std::optional<double> f0Dbfs;
  std::optional<Note> note;
  std::optional<double> thdPercent;  // harmonics 2 .. 10 below Nyquist, relative to the f0
  std::optional<double> thdDb;
  int harmonics = 0;              // how many harmonics THD summed
  std::optional<double> thdnDb;   // all but the fundamental and DC, relative to the total
  std::optional<double> sinadDb;  // -thdnDb
  std::optional<double> snrDb;    // the fundamental against the noise without harmonics and DC
  std::optional<double> humHz;    // 50 or 60 when mains hum stands out
};

struct Readings {
  double timeS = 0;  // the end of the audio they come from, in seconds of stream since the start
  std::vector<ChannelReadings> channels;
};

// dBFS per bin, 0 .. fftSize/2; bin k lies at k * binHz.
struct Spectrum {
  double binHz = 0;
  std::vector<float> dbfs;
};

// A peak of a spectrum placed between bins as the engine places the fundamental (exact for the
// window on a clean tone away from 0 Hz and Nyquist): the tone's frequency and its level in dBFS.
// `dbfs` as a Spectrum holds it, bins `binHz` apart. Nothing unless `bin` is a local maximum with a
// neighbour on each side.
struct SpectrumPeak {
  double hz = 0;
  double dbfs = 0;
};
std::optional<SpectrumPeak> InterpolatedPeak(std::span<const float> dbfs, double binHz,
                                             Window window, int bin);

class Engine {
 public:
  explicit Engine(const Settings& settings);  // Check(settings) must hold
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Settings& settings() const;

  // Interleaved samples, `frames` frames of settings().channels. A new frame is analysed at
  // least every 50 ms of audio (frames overlap). Returns how many frames were completed.
  int Push(const float* samples, std::size_t frames);
  // The audio stopped and goes on later (an overrun, a server lost and back): no frame spans
  // the gap.
  void Gap();
  // Starts the clipped-sample counts again.
  void ResetClipped();

  // The latest frame: its readings (levels over its own samples) and spectra (one per channel;
  // with mixes in stereo, then L+R and L-R). Empty until a frame completed.
  const std::optional<Readings>& Latest() const;
  const std::vector<Spectrum>& LatestSpectra() const;

  // Everything since the previous call: levels over every sample, the spectral readings from
  // the power average of the frames. Nothing when no frame completed since (the samples' levels
  // then count in the next interval). `averaged`, when given, receives the averaged spectra.
  std::optional<Readings> TakeInterval(std::vector<Spectrum>* averaged = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace measure
