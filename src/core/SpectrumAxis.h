// The spectrum's frequency axis: bin j of a transform of `count` samples taken `rate` times a
// second stands for j * rate / count hertz (20 Hz a bin for the window's 1000 samples at 20000).
// The one conversion between bins and hertz, both ways; labels, readouts, the peak and the saved
// spectrum all go through it.
#pragma once

namespace spectrumaxis {

inline double BinHertz(double bin, double rate, int count) {
  return bin * rate / count;
}

inline double HertzBin(double hertz, double rate, int count) {
  return hertz * count / rate;
}

}  // namespace spectrumaxis
