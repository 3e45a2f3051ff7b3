// The private sound server of the device and x11 tests (scripts/sound-server, started by the CTest
// fixture): its socket comes in PULSE_SERVER; its directory also holds its client configuration
// (no autospawn, its own cookie) and runtime files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <filesystem>
#include <string_view>

// Fails the test when the server is not there (a missing server is a failure, never a skip) and
// points libpulse at the server's own client files, so that it creates nothing in the home
// directory.
inline void UsePrivateSoundServer() {
  const char* server = std::getenv("PULSE_SERVER");
  ASSERT_TRUE(server != nullptr && std::string_view(server).starts_with("unix:"))
      << "PULSE_SERVER must name the private server's socket: run these tests through ctest "
         "(its pulse fixture), or start scripts/sound-server start DIR and set "
         "PULSE_SERVER=unix:DIR/native";
  const std::filesystem::path socket(std::string_view(server).substr(5));
  ASSERT_TRUE(std::filesystem::exists(socket)) << "no sound server socket at " << server;
  const std::filesystem::path dir = socket.parent_path();
  if (std::filesystem::exists(dir / "client.conf")) {
    setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 0);
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 0);
  }
}

// The private server's directory (beside its socket).
inline std::string PrivateSoundServerDir() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || !std::string_view(server).starts_with("unix:")) return {};
  return std::filesystem::path(std::string_view(server).substr(5)).parent_path().string();
}

#ifdef SOUND_SERVER_SCRIPT
// Controls the private server the way real desktops lose theirs. Each returns true once the
// server script succeeded.
namespace sound_server {
inline bool Run(const std::string& arguments) {
  const std::string command = std::string(SOUND_SERVER_SCRIPT) + " " + arguments + " >/dev/null";
  return std::system(command.c_str()) == 0;
}
// Sends a signal (KILL, TERM, STOP, CONT) to the process that serves the clients.
inline bool Signal(const std::string& sig) {
  return Run("signal " + PrivateSoundServerDir() + " " + sig);
}
inline bool Stop() { return Run("stop " + PrivateSoundServerDir()); }
// Starts the server again on the same socket (after a kill or a stop).
inline bool Start() { return Run("start " + PrivateSoundServerDir()); }
}  // namespace sound_server
#endif
