// The settings file without Qt: the one reader and writer of $XDG_CONFIG_HOME/vokamir/vokamir.conf
// (~/.config/vokamir/vokamir.conf when the variable is not set), for the measuring program and,
// through settings/Settings.h, for the windows. Texts are UTF-8 in std::string. Used from one
// thread at a time (only the once-only notices are guarded).
//
// A name is "group/key": "input/device" is the line "device=..." under "[input]". The file is INI
// text as Qt's QSettings writes it, and a file it wrote reads the same here:
// - A file is read only when every line is one the program understands (see Store.cpp).
//   Anything else (a stray byte, a cut section name, a key of nothing) makes the whole file one
//   that cannot be read: it is set aside under a name of its own, vokamir.conf.bad (then
//   vokamir.conf.bad.1, .2 ... never over an earlier one), with one line on standard error, and
//   the settings start from the defaults. Where it cannot be set aside, it stays as it is and
//   nothing is written over it.
// - A save changes the one line of its name, keeps every other line as it was, and replaces the
//   file whole or not at all (a temporary file renamed over it): it says whether it did.
#pragma once

#include <optional>
#include <string>

namespace settings {

class Store {
 public:
  // The file as it is now; one that cannot be read is set aside (or left alone) here, and said
  // so once.
  Store();

  // The value of `name`; empty when the file has none.
  std::string Load(const std::string& name) const;
  // Sets `name` to `value` and writes the file at once. False, with Error() saying why, when the
  // file was not written. `name` is a group and a key of letters, digits, '_', '-' and '.'.
  bool Save(const std::string& name, const std::string& value);
  // Why the last Save failed.
  const std::string& Error() const { return error_; }

  // Where the file is, for messages.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string text_;     // the file as read; empty when there is none
  std::string blocked_;  // why nothing may be written at path_ (something there cannot be read)
  std::string error_;
};

// The capture device chosen in the input menu, under "input/device"; empty when none was chosen.
std::string RememberedInputDevice();
void RememberInputDevice(const std::string& name);

// A sound level calibration: the dB SPL that a full-scale sine reads on a capture device, and
// the day it was made ("2027-01-03"). Kept per device (the empty name: the default input) under
// "calibration/spl-<the name's UTF-8 bytes in hex>" ("spl-default" for the default input) as "<dB>
// <day>", the dB with two decimals.
struct Calibration {
  double fullScaleDbSpl = 0;
  std::string day;
};
std::optional<Calibration> StoredCalibration(const std::string& device);
// False, with the reason (one line) in `error`, when the settings file was not written.
bool StoreCalibration(const std::string& device, const Calibration& calibration,
                      std::string& error);

// The measuring microphone's response file chosen for a capture device (MicResponse.h), as the
// path it was chosen by, beside the device's calibration under "calibration/mic-<the name's UTF-8
// bytes in hex>" ("mic-default" for the default input); empty when none was chosen. The path is
// given back as stored: reading the file (MicResponse::ReadFile) says what is wrong with it.
std::string StoredMicFile(const std::string& device);
// An empty path: none. False, with the reason (one line) in `error`, when the file was not written.
bool StoreMicFile(const std::string& device, const std::string& path, std::string& error);

}  // namespace settings
