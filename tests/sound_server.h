// The private sound server of the device and x11 tests, started by a CTest fixture: PulseAudio
// (scripts/sound-server) or PipeWire with its pulse server (scripts/pipewire-server). CTest names
// it in one variable,
//
//   VOKAMIR_SOUND_SERVER=pulseaudio:DIR   or   VOKAMIR_SOUND_SERVER=pipewire:DIR
//
// and the clients' own variables (PULSE_SERVER and the rest) are derived from it here, in the
// test process. Both servers answer on DIR/native and keep their client configuration (no
// autospawn, their own cookie) beside it. Without that variable, PULSE_SERVER=unix:DIR/native
// names a PulseAudio server started by hand.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

enum class SoundServerKind { kNone, kPulseAudio, kPipeWire };

struct PrivateSoundServer {
  SoundServerKind kind = SoundServerKind::kNone;
  std::string dir;  // holds the socket `native` and `client.conf`
};

// The server the environment names, or kind kNone with an empty directory.
inline PrivateSoundServer NamedSoundServer() {
  if (const char* named = std::getenv("VOKAMIR_SOUND_SERVER")) {
    const std::string_view text(named);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return {};
    const std::string_view kind = text.substr(0, colon);
    const std::string dir(text.substr(colon + 1));
    if (kind == "pulseaudio") return {SoundServerKind::kPulseAudio, dir};
    if (kind == "pipewire") return {SoundServerKind::kPipeWire, dir};
    return {};
  }
  if (const char* server = std::getenv("PULSE_SERVER")) {
    const std::string_view text(server);
    if (text.starts_with("unix:")) {
      return {SoundServerKind::kPulseAudio,
              std::filesystem::path(text.substr(5)).parent_path().string()};
    }
  }
  return {};
}

inline const char* SoundServerName(SoundServerKind kind) {
  switch (kind) {
    case SoundServerKind::kPulseAudio:
      return "PulseAudio";
    case SoundServerKind::kPipeWire:
      return "PipeWire";
    case SoundServerKind::kNone:
      break;
  }
  return "no server";
}

// Fails the test when the server is not there (a missing server is a failure, never a skip) and
// points libpulse at it and at its own client files, so that it creates nothing in the home
// directory. Child processes (pactl, the program) inherit the same.
inline void UsePrivateSoundServer() {
  const PrivateSoundServer server = NamedSoundServer();
  ASSERT_NE(server.kind, SoundServerKind::kNone)
      << "no private sound server: run these tests through ctest (its pulse or pipewire "
         "fixture), or start scripts/sound-server start DIR (or scripts/pipewire-server start "
         "DIR) and set VOKAMIR_SOUND_SERVER=pulseaudio:DIR (or pipewire:DIR)";
  const std::filesystem::path dir(server.dir);
  const std::filesystem::path socket = dir / "native";
  ASSERT_TRUE(std::filesystem::exists(socket))
      << "no " << SoundServerName(server.kind) << " socket at " << socket;
  setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  if (std::filesystem::exists(dir / "client.conf")) {
    setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
  }
}

// The private server's directory (beside its socket).
inline std::string PrivateSoundServerDir() {
  return NamedSoundServer().dir;
}

inline SoundServerKind PrivateSoundServerKind() {
  return NamedSoundServer().kind;
}

namespace sound_server {

// A sine tone played into the default sink by another client of the server (pacat), for as long
// as this lives: something to hear that does not depend on the program. (PipeWire's pulse server
// has no module-sine.) A server restart ends it.
class Tone {
 public:
  explicit Tone(double hz, double seconds = 30) {
    constexpr int kRate = 20000;
    char path[] = "/tmp/vokamir-tone-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    file_ = path;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kRate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(
          std::lround(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate)));
    }
    const auto bytes = static_cast<ssize_t>(samples.size() * sizeof samples[0]);
    const bool written = write(fd, samples.data(), static_cast<std::size_t>(bytes)) == bytes;
    close(fd);
    if (!written) return;
    const std::string rate = "--rate=" + std::to_string(kRate);
    const char* argv[] = {"pacat",      "--raw",       "--format=s16le", "--channels=1",
                          rate.c_str(), file_.c_str(), nullptr};
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
  }
  ~Tone() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!file_.empty()) unlink(file_.c_str());
  }
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;

  // Whether the player still runs.
  bool Playing() const {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // ended, and reaped
    return pid_ > 0;
  }

 private:
  std::string file_;
  mutable pid_t pid_ = -1;
};

}  // namespace sound_server

#if defined(SOUND_SERVER_SCRIPT) && defined(PIPEWIRE_SERVER_SCRIPT)
// Controls the private server the way real desktops lose theirs, whichever server it is. Each
// returns true once the server's script succeeded.
namespace sound_server {
inline bool Run(const std::string& arguments) {
  const char* script = PrivateSoundServerKind() == SoundServerKind::kPipeWire
                           ? PIPEWIRE_SERVER_SCRIPT
                           : SOUND_SERVER_SCRIPT;
  const std::string command = std::string(script) + " " + arguments + " >/dev/null";
  return std::system(command.c_str()) == 0;
}
// Sends a signal (KILL, TERM, STOP, CONT) to the process that serves the clients: pulseaudio, or
// pipewire-pulse.
inline bool Signal(const std::string& sig) {
  return Run("signal " + PrivateSoundServerDir() + " " + sig);
}
// Stops the server (PipeWire: the whole stack and its session bus).
inline bool Stop() {
  return Run("stop " + PrivateSoundServerDir());
}
// Starts the server again on the same socket (after a kill or a stop): PipeWire starts whatever
// part of its stack is not running.
inline bool Start() {
  return Run("start " + PrivateSoundServerDir());
}
// Stops the process that serves the clients and starts it again: pipewire-pulse alone while the
// PipeWire daemon and its null sink go on; PulseAudio is one process, which goes as a whole.
inline bool RestartPulse() {
  if (PrivateSoundServerKind() == SoundServerKind::kPipeWire) {
    return Run("restart-pulse " + PrivateSoundServerDir());
  }
  return Stop() && Start();
}
// Stops the whole server and starts it again: pipewire, wireplumber and pipewire-pulse; for
// PulseAudio the same as RestartPulse().
inline bool RestartAll() {
  if (PrivateSoundServerKind() == SoundServerKind::kPipeWire) {
    return Run("restart-all " + PrivateSoundServerDir());
  }
  return Stop() && Start();
}
// Takes every link of a PipeWire node's ports away, as a patchbay does: the node stays, and
// nothing flows through it. Returns how many links went.
inline int UnlinkPipeWireNode(const std::string& node) {
  const std::string tool = "PIPEWIRE_RUNTIME_DIR=" + PrivateSoundServerDir() + "/run pw-link ";
  std::vector<std::string> links;
  if (FILE* pipe = popen((tool + "--links --id 2>/dev/null").c_str(), "r")) {
    // Under each port, one line per link: "  ID   |->   PORT-ID NODE:PORT" (or |<-).
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      const std::string text(line);
      const std::size_t arrow = text.find("|-");
      if (arrow == std::string::npos || text.find(" " + node + ":") == std::string::npos) continue;
      links.push_back(std::to_string(std::atoi(text.c_str())));
    }
    pclose(pipe);
  }
  int unlinked = 0;
  for (const std::string& id : links) {
    if (std::system((tool + "--disconnect " + id + " >/dev/null 2>&1").c_str()) == 0) ++unlinked;
  }
  return unlinked;
}
}  // namespace sound_server
#endif
