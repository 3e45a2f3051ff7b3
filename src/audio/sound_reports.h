// The one-line messages about the sound system, whichever backend and however many streams notice
// what they say: each is printed once per change of state, on standard error.
#pragma once

#include <string>

namespace audio {

// The pair of lines about a chosen capture device that is not there: printed when capture falls
// back to the default, and when it goes back to the chosen device. Each once per change.
void ReportCaptureDeviceMissing(const std::string& name);
void ReportCaptureDeviceBack(const std::string& name);

// The program's one pair of lines about its sound system going away and coming back, whichever
// backend and however many streams notice it: each is printed only on a change of state. A
// server that has not answered since the program started is "not answering yet" instead of lost.
void ReportSoundSystemLost(const std::string& why);
void ReportSoundSystemNotAnswering();
void ReportSoundSystemBack();

}  // namespace audio

namespace wave {

// One line on standard error: "cannot open the sound input: " and the reason.
void ReportOpenFailure(const char* what, const std::string& reason);

}  // namespace wave
