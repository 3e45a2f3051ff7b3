// The waveform audio types: the buffer header with its flags, the result codes, handles and
// notification numbers, beside the PCM format record (core/WaveFormat.h). Code that only builds
// or reads a format record needs core/WaveFormat.h alone, not the device calls of wave_audio.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/WaveFormat.h"

using UINT = std::uint32_t;
using BOOL = int;
using DWORD_PTR = std::uintptr_t;

// What the open calls and the clip reader accept: PCM whose rate, channels and bits a device runs
// (audio::pcm::IsRunnable, the check the backends rely on too), and a block align of one whole
// frame. The average byte rate and cbSize are not looked at.
bool IsRunnablePcm(const WAVEFORMATEX& format);

// A buffer header. The caller owns the header and its buffer; while the header is queued the
// device owns both (WHDR_INQUEUE set) and the caller must not touch them. dwFlags is the one
// field the device writes from its own threads: read it with std::atomic_ref while a header may
// be queued (the layer writes it the same way).
struct WAVEHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  DWORD_PTR dwUser = 0;
  DWORD dwFlags = 0;
  DWORD dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  DWORD_PTR reserved = 0;
};

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

// Device identifiers and open flags.
inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;  // the default device
inline constexpr DWORD CALLBACK_NULL = 0x00000;
inline constexpr DWORD CALLBACK_WINDOW = 0x10000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x30000;
inline constexpr DWORD CALLBACK_TYPEMASK = 0x70000;

// Notifications.
inline constexpr UINT MM_WOM_OPEN = 0x3BB;
inline constexpr UINT MM_WOM_CLOSE = 0x3BC;
inline constexpr UINT MM_WOM_DONE = 0x3BD;
inline constexpr UINT MM_WIM_OPEN = 0x3BE;
inline constexpr UINT MM_WIM_CLOSE = 0x3BF;
inline constexpr UINT MM_WIM_DATA = 0x3C0;

// Flags of sndPlaySoundA. Only SND_MEMORY (play a RIFF/WAVE image from memory, synchronously) is
// supported; anything else is refused.
inline constexpr UINT SND_SYNC = 0x0000;
inline constexpr UINT SND_ASYNC = 0x0001;
inline constexpr UINT SND_MEMORY = 0x0004;

// Result codes.
enum MMRESULT : UINT {
  MM_OK = 0,
  MM_ERROR = 1,           // the device failed while running the call
  MM_BAD_DEVICE_ID = 2,   // only WAVE_MAPPER is known
  MM_INVALID_HANDLE = 5,  // null, closed, or never opened
  MM_NO_DEVICE = 6,       // no sound server or card could be opened
  MM_INVALID_FLAG = 10,
  MM_INVALID_PARAM = 11,  // null pointer, wrong header size, empty buffer...
  MM_BAD_FORMAT = 32,     // not a PCM format this layer can run
  MM_STILL_PLAYING = 33,  // the header (or a header of the device) is still queued
  MM_UNPREPARED = 34,     // the header was not prepared on a device
  MM_WRONG_THREAD = 35,   // a call that would wait for the caller itself (close from its callback)
};

// Handles are opaque numbers; 0 is never a valid handle and closed handles are never reused.
enum class HWAVEIN : std::uint32_t {};
enum class HWAVEOUT : std::uint32_t {};
