// The settings' folder of a test: XDG_CONFIG_HOME pointed at a folder of its own while this
// lives (the program looks there each time it reads or writes its settings), then as it was.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace windowtest {

class ConfigHome {
 public:
  explicit ConfigHome(const std::string& folder) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    Set(folder);
  }
  ~ConfigHome() {
    if (old_) {
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

  void Set(const std::string& folder) { setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }

 private:
  std::optional<std::string> old_;
};

}  // namespace windowtest
