// The private sound server of the device and x11 tests, started by a CTest fixture: PulseAudio
// (tests/support/sound-server) or PipeWire with its pulse server (tests/support/pipewire-server).
// CTest names it in one variable,
//
//   VOKAMIR_SOUND_SERVER=pulseaudio:DIR   or   VOKAMIR_SOUND_SERVER=pipewire:DIR
//
// and the clients' own variables (PULSE_SERVER and the rest) are derived from it here, in the
// test process. Both servers answer on DIR/native and keep their client configuration (no
// autospawn, their own cookie) beside it. Without that variable, PULSE_SERVER=unix:DIR/native
// names a PulseAudio server started by hand.
#pragma once

#include <sys/types.h>

#include <string>

#include "process.h"

namespace support::sound_server {

enum class Kind { kNone, kPulseAudio, kPipeWire };

struct Named {
  Kind kind = Kind::kNone;
  std::string dir;  // holds the socket `native` and `client.conf`
};

// The server the environment names, or kind kNone with an empty directory.
Named FromEnvironment();

const char* KindName(Kind kind);

// Fails the test when the server is not there (a missing server is a failure, never a skip) and
// points libpulse at it and at its own client files, so that it creates nothing in the home
// directory. Child processes (pactl, the program) inherit the same.
void Use();

// The private server's directory (beside its socket), and which server it is.
std::string Dir();
Kind CurrentKind();

// The clients' variables that reach the private server: PULSE_SERVER, PULSE_RUNTIME_PATH and
// PULSE_CLIENTCONFIG, for the environment of a program the test starts.
Environment ClientEnvironment();

// Whether the server answers pactl.
bool Answers();

// How many playback streams the server has from clients named `application` (their
// application.name), as pactl lists them; -1 when pactl gets no answer.
int PlaybackStreams(const std::string& application);

// Controls the private server the way real desktops lose theirs, whichever server it is. Each
// returns true once the server's script succeeded.
//
// Sends a signal (KILL, TERM, STOP, CONT) to the process that serves the clients: pulseaudio, or
// pipewire-pulse.
bool Signal(const std::string& sig);
// Stops the server (PipeWire: the whole stack and its session bus).
bool Stop();
// Starts the server again on the same socket (after a kill or a stop): PipeWire starts whatever
// part of its stack is not running.
bool Start();
// Stops the process that serves the clients and starts it again: pipewire-pulse alone while the
// PipeWire daemon and its null sink go on; PulseAudio is one process, which goes as a whole.
bool RestartPulse();
// Stops the whole server and starts it again: pipewire, wireplumber and pipewire-pulse; for
// PulseAudio the same as RestartPulse().
bool RestartAll();
// Takes every link of a PipeWire node's ports away, as a patchbay does: the node stays, and
// nothing flows through it. Returns how many links went.
int UnlinkPipeWireNode(const std::string& node);

// A sine tone played into the default sink (or the sink named) by another client of the server
// (pacat), for as long as this lives: something to hear that does not depend on the program, on
// either server (PipeWire's pulse server has no module-sine). A server restart ends it.
class Tone {
 public:
  // `latencyMs`: the player's latency (0: the server's choice). A null sink renders in blocks
  // as long as the lowest latency asked of it (2 s when nobody asks), as a sound card renders in
  // its periods: a short one makes it deliver as a card would.
  explicit Tone(double hz, double seconds = 30, const std::string& sink = "", int latencyMs = 0);
  ~Tone();
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;

  // Whether the player still runs.
  bool Playing() const;

 private:
  std::string file_;
  mutable pid_t pid_ = -1;
};

// A module loaded into the private server (a second null sink, a sine tone) for as long as the
// object lives. pactl finds the server through PULSE_SERVER.
class Module {
 public:
  explicit Module(const std::string& arguments);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool Loaded() const { return index_ >= 0; }
  const std::string& Output() const { return output_; }  // pactl's answer, for failure messages

 private:
  int index_ = -1;
  std::string output_;
};

// A null sink beside the private server's own; its monitor is a capture device of its own.
std::string NullSinkModule(const std::string& name, const std::string& description);

// A sine tone played into one sink, or into the default sink when `sink` is empty.
std::string SineModule(const std::string& sink, int hz);

}  // namespace support::sound_server
