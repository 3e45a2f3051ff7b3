// The waveform audio layer: a small, Qt-free set of types and calls for one capture device and
// any number of playback devices, in the shape the program was designed around (open a device,
// prepare headers, queue buffers, get each buffer back when it is done).
//
// Every call checks its handle and its header-size argument and returns a result code of ours;
// a bad call has no effect. The devices themselves come from a backend (RtAudio by default, a
// virtual in-process device in tests), see backend.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using DWORD_PTR = std::uintptr_t;

// A PCM format record. In memory it is an ordinary struct; on the wire (a RIFF format chunk) it
// is exactly 18 bytes, little-endian, in this field order: see SerializeWaveFormat.
struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
  bool operator==(const WAVEFORMATEX&) const = default;
};

inline constexpr std::size_t kWaveFormatBytes = 18;
inline constexpr WORD WAVE_FORMAT_PCM = 1;

// Writes the 18 bytes of `format` into `out` (which must hold at least 18 bytes).
void SerializeWaveFormat(const WAVEFORMATEX& format, std::span<std::uint8_t, kWaveFormatBytes> out);
// Reads 18 bytes back into a record.
WAVEFORMATEX DeserializeWaveFormat(std::span<const std::uint8_t, kWaveFormatBytes> in);

// A buffer header. The caller owns the header and its buffer; while the header is queued the
// device owns both (WHDR_INQUEUE set) and the caller must not touch them.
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

// The receiver of CALLBACK_WINDOW notifications: the window. Post must not block and may be
// called from any thread; the messages must reach the window in the order they were posted.
class WaveMessageTarget {
 public:
  virtual void PostWaveMessage(UINT message, HWAVEIN device, WAVEHDR* header) = 0;

 protected:
  ~WaveMessageTarget() = default;
};

// The signature of a CALLBACK_FUNCTION routine for playback.
using WaveOutProcPtr = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                DWORD_PTR param2);

// The callback argument of the open calls carries a WaveMessageTarget* (CALLBACK_WINDOW) or a
// WaveOutProcPtr (CALLBACK_FUNCTION); these helpers do the casts.
inline DWORD_PTR WindowCallback(WaveMessageTarget* target) {
  return reinterpret_cast<DWORD_PTR>(target);
}
inline DWORD_PTR FunctionCallback(WaveOutProcPtr proc) {
  return reinterpret_cast<DWORD_PTR>(proc);
}

// Capture. Each buffer, when full, is handed back with WHDR_DONE set and posted to the window as
// MM_WIM_DATA (the header's address). With no buffer queued, incoming audio is dropped.
MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveInStart(HWAVEIN handle);
MMRESULT waveInStop(HWAVEIN handle);
// Stops recording and hands every queued buffer back (each posted once as MM_WIM_DATA).
MMRESULT waveInReset(HWAVEIN handle);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT headerSize);
// Refused with MM_STILL_PLAYING while buffers are queued; otherwise stops the device for good.
MMRESULT waveInClose(HWAVEIN handle);

// Playback. Headers play in the order written; each finished header is handed to the callback
// function as MM_WOM_DONE on a notification thread of the layer, never the real-time thread.
// The callback may call waveOutWrite (and the prepare calls) again.
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutPause(HWAVEOUT handle);
MMRESULT waveOutRestart(HWAVEOUT handle);
// Stops playback and hands every queued header back (each reported once as MM_WOM_DONE).
MMRESULT waveOutReset(HWAVEOUT handle);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutClose(HWAVEOUT handle);

// Plays a RIFF/WAVE image from memory to its end on the default output and returns then. Flags
// must be SND_MEMORY. A malformed image or no output device returns FALSE at once, nothing
// played. The image is given with its size, so nothing past its end is ever read.
BOOL sndPlaySoundA(std::span<const std::uint8_t> image, UINT flags);

// Stops and closes every device still open: queued buffers are handed back, no callback or
// message is delivered after this returns. Safe to call more than once.
void CloseAllWaveDevices();
