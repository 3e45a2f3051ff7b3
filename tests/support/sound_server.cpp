/*
 * Finds the private sound server a test run was given, points this process at it, and drives it
 * through command-line tools and the server scripts. FromEnvironment reads the variables anew at
 * each call, and the directory and kind used elsewhere here come from it. Use sets the PULSE_
 * variables that pactl and pacat inherit, so it belongs before the helpers that run them. Tone and
 * Module tie a playing process and a loaded module to the life of an object.
 */
#include "sound_server.h"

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
#include <string_view>
#include <vector>

extern char** environ;

namespace support::sound_server {

// VOKAMIR_SOUND_SERVER goes first: once it is set, a malformed value gives a default Named and
// does not fall back on PULSE_SERVER. "pipewire:/tmp/s" gives kPipeWire with /tmp/s; in the
// fallback, "unix:/tmp/s/native" gives kPulseAudio with the same directory.
Named FromEnvironment() {
  if (const char* named = std::getenv("VOKAMIR_SOUND_SERVER")) {
    const std::string_view text(named);
    // The first colon splits, so the directory may hold colons of its own.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return {};
    const std::string_view kind = text.substr(0, colon);
    const std::string dir(text.substr(colon + 1));
    if (kind == "pulseaudio") return {Kind::kPulseAudio, dir};
    if (kind == "pipewire") return {Kind::kPipeWire, dir};
    return {};
  }
  if (const char* server = std::getenv("PULSE_SERVER")) {
    const std::string_view text(server);
    if (text.starts_with("unix:")) {
      return {Kind::kPulseAudio, std::filesystem::path(text.substr(5)).parent_path().string()};
    }
  }
  return {};
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kPulseAudio:
      return "PulseAudio";
    case Kind::kPipeWire:
      return "PipeWire";
    case Kind::kNone:
      break;
  }
  return "no server";
}

// A failed ASSERT returns from this function alone; the caller has to look at HasFatalFailure
// before it goes on.
void Use() {
  const Named server = FromEnvironment();
  ASSERT_NE(server.kind, Kind::kNone)
      << "no private sound server: run these tests through ctest (its pulse or pipewire "
         "fixture), or start tests/support/sound-server start DIR (or "
         "tests/support/pipewire-server start DIR) and set "
         "VOKAMIR_SOUND_SERVER=pulseaudio:DIR (or pipewire:DIR)";
  const std::filesystem::path dir(server.dir);
  const std::filesystem::path socket = dir / "native";
  ASSERT_TRUE(std::filesystem::exists(socket))
      << "no " << KindName(server.kind) << " socket at " << socket;
  // FromEnvironment's fallback still finds the same directory afterwards, as the parent of
  // `dir`/native is `dir`.
  setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  if (std::filesystem::exists(dir / "client.conf")) {
    setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
  }
}

std::string Dir() {
  return FromEnvironment().dir;
}

Kind CurrentKind() {
  return FromEnvironment().kind;
}

Environment ClientEnvironment() {
  const std::string dir = Dir();
  return {{"PULSE_SERVER", "unix:" + dir + "/native"},
          {"PULSE_RUNTIME_PATH", dir},
          {"PULSE_CLIENTCONFIG", dir + "/client.conf"}};
}

bool Answers() {
  // A pactl that cannot be run also gives a non-zero status and counts as no answer.
  return std::system("pactl info >/dev/null 2>&1") == 0;
}

// Returns -1 when the list cannot be had, as opposed to 0 for no such stream. A count read from a
// pactl that then fails is dropped.
int PlaybackStreams(const std::string& application) {
  FILE* pipe = popen("pactl list sink-inputs 2>/dev/null", "r");
  if (pipe == nullptr) return -1;
  // Each stream's properties hold the line: application.name = "NAME"
  const std::string line = "application.name = \"" + application + "\"";
  // The closing quote in `line` makes the name match to its end: "Foo" does not count a stream of
  // "Foo Bar".
  int count = 0;
  char text[1024];
  while (std::fgets(text, sizeof text, pipe) != nullptr) {
    if (std::string_view(text).find(line) != std::string_view::npos) ++count;
  }
  return pclose(pipe) == 0 ? count : -1;
}

namespace {

// `arguments` is one string that the shell splits at spaces, so "stop DIR" reaches the script as
// two arguments.
bool RunScript(const std::string& arguments) {
  const char* script =
      CurrentKind() == Kind::kPipeWire ? PIPEWIRE_SERVER_SCRIPT : SOUND_SERVER_SCRIPT;
  const std::string command = std::string(script) + " " + arguments + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace

bool Signal(const std::string& sig) {
  return RunScript("signal " + Dir() + " " + sig);
}

bool Stop() {
  return RunScript("stop " + Dir());
}

bool Start() {
  return RunScript("start " + Dir());
}

// For a kind other than PipeWire this does the same as RestartAll: a full stop, then a start only
// if the stop succeeded.
bool RestartPulse() {
  if (CurrentKind() == Kind::kPipeWire) return RunScript("restart-pulse " + Dir());
  return Stop() && Start();
}

bool RestartAll() {
  if (CurrentKind() == Kind::kPipeWire) return RunScript("restart-all " + Dir());
  return Stop() && Start();
}

// Gathers the ids first and cuts the links afterwards, so the list does not change while it is
// read. Returns how many disconnects succeeded.
int UnlinkPipeWireNode(const std::string& node) {
  const std::string tool = "PIPEWIRE_RUNTIME_DIR=" + Dir() + "/run pw-link ";
  std::vector<std::string> links;
  if (FILE* pipe = popen((tool + "--links --id 2>/dev/null").c_str(), "r")) {
    // Under each port, one line per link: "  ID   |->   PORT-ID NODE:PORT" (or |<-).
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      const std::string text(line);
      // Of the two arrows only |-> contains "|-", so a link listed under both its ports is taken
      // once, with `node` as the receiving end. The space and colon around the name keep longer
      // names out.
      const std::size_t arrow = text.find("|-");
      if (arrow == std::string::npos || text.find(" " + node + ":") == std::string::npos) continue;
      // atoi skips the leading blanks and stops after the digits: "  42   |->   57 ..." gives 42.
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

Tone::Tone(double hz, double seconds, const std::string& sink, int latencyMs) {
  constexpr int kRate = 20000;
  char path[] = "/tmp/vokamir-tone-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  // Kept before anything else can fail, so the destructor removes the file on the early returns
  // too.
  file_ = path;
  // Half a second makes 10000 samples, 20000 bytes. The peak of 8000 stays well inside the 16-bit
  // range.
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
  const std::string device = "--device=" + sink;
  // Holds pointers into `rate`, `device`, `latency` and file_, so those strings are declared at
  // function level and outlive the spawn.
  std::vector<const char*> argv = {"pacat", "--raw", "--format=s16le", "--channels=1",
                                   rate.c_str()};
  if (!sink.empty()) argv.push_back(device.c_str());
  const std::string latency = "--latency-msec=" + std::to_string(latencyMs);
  if (latencyMs > 0) argv.push_back(latency.c_str());
  argv.push_back(file_.c_str());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char**>(argv.data()), environ) !=
      0) {
    // The pid is unspecified after a failed spawn; -1 tells Playing and the destructor that there
    // is no child.
    pid_ = -1;
  }
}

Tone::~Tone() {
  if (pid_ > 0) {
    // A pid still above 0 has not been reaped here, so it still belongs to pacat; waiting for it
    // leaves no zombie.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!file_.empty()) unlink(file_.c_str());
}

// Reaps pacat once it has ended. Setting pid_ to -1 then keeps the destructor from signalling a
// pid that may have passed to another process.
bool Tone::Playing() const {
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // ended, and reaped
  return pid_ > 0;
}

Module::Module(const std::string& arguments) {
  const std::string command = "pactl load-module " + arguments + " 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    output_.assign(buffer, n);
    // On success pactl prints the new module's index: "23\n" gives 23. On failure output_ holds
    // the error text, which must not be read as an index.
    if (pclose(pipe) == 0) index_ = std::atoi(output_.c_str());
  }
}

Module::~Module() {
  // Index 0 is a real module too; a negative one means there is nothing to unload.
  if (index_ >= 0) {
    const std::string command = "pactl unload-module " + std::to_string(index_);
    [[maybe_unused]] const int status = std::system(command.c_str());
  }
}

std::string NullSinkModule(const std::string& name, const std::string& description) {
  return "module-null-sink sink_name=" + name +
         " sink_properties=device.description=" + description;
}

// An empty `sink` leaves the choice to the server: with 440 the text is "module-sine
// frequency=440".
std::string SineModule(const std::string& sink, int hz) {
  return "module-sine" + (sink.empty() ? std::string() : " sink=" + sink) +
         " frequency=" + std::to_string(hz);
}

}  // namespace support::sound_server
