// A module loaded into the private sound server (a second null sink, a sine tone) for as long as
// the object lives. pactl finds the server through PULSE_SERVER.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class PulseModule {
 public:
  explicit PulseModule(const std::string& arguments) {
    const std::string command = "pactl load-module " + arguments + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512] = {};
      const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
      output_.assign(buffer, n);
      if (pclose(pipe) == 0) index_ = std::atoi(output_.c_str());
    }
  }
  ~PulseModule() {
    if (index_ >= 0) {
      const std::string command = "pactl unload-module " + std::to_string(index_);
      [[maybe_unused]] const int status = std::system(command.c_str());
    }
  }
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;

  bool Loaded() const { return index_ >= 0; }
  const std::string& Output() const { return output_; }  // pactl's answer, for failure messages

 private:
  int index_ = -1;
  std::string output_;
};

// A null sink beside the private server's own; its monitor is a capture device of its own.
inline std::string NullSinkModule(const std::string& name, const std::string& description) {
  return "module-null-sink sink_name=" + name +
         " sink_properties=device.description=" + description;
}

// A sine tone played into one sink.
inline std::string SineModule(const std::string& sink, int hz) {
  return "module-sine sink=" + sink + " frequency=" + std::to_string(hz);
}
