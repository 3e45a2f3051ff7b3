// The waveform audio layer: a small, Qt-free set of calls for capture and playback devices, in
// the shape the program was designed around (open a device, prepare headers, queue buffers, get
// each buffer back when it is done). The types are in wave_types.h.
//
// Every call checks its handle and its header-size argument and returns a result code of ours;
// a bad call has no effect. The devices themselves come from a backend (the native PulseAudio
// one when a server answers, else RtAudio; a virtual in-process device in tests), see backend.h.
// A device survives its sound server going away: it moves nothing while the server is gone and
// goes on where it stood once the server is back.
//
// No call waits for the sound server (the clip player waits for its clip to play, and no longer
// than that and a margin). A server that takes the connection but does not answer yet (stopped,
// hung) does not fail an open: waveInOpen and waveOutOpen return MM_OK at once, and the device
// starts moving once the server answers, as a device whose server went away and came back.
// MM_NO_DEVICE means that no sound system took the connection at all.
#pragma once

#include <cstdint>
#include <span>

#include "audio/wave_types.h"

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
// MM_WIM_DATA (the header's address), from a notification thread of the layer, in order. With no
// buffer queued, incoming audio is dropped. Only the default device (WAVE_MAPPER or 0) is known;
// which device that is can be chosen with audio::SetCaptureDevice, also while devices are open:
// they move to it, and their queues go on as they stood.
MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveInStart(HWAVEIN handle);
// Stops recording; a partly filled head buffer is handed back, the rest stay queued.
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
// Pause holds the queue where it stands (the device plays silence); Restart goes on from there.
MMRESULT waveOutPause(HWAVEOUT handle);
MMRESULT waveOutRestart(HWAVEOUT handle);
// Stops playback and hands every queued header back (each reported once as MM_WOM_DONE).
MMRESULT waveOutReset(HWAVEOUT handle);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT headerSize);
MMRESULT waveOutClose(HWAVEOUT handle);

// Plays a RIFF/WAVE image from memory to its end on the default output and returns then. Flags
// must be SND_MEMORY. A malformed image, no output device, or a sound server that is known not to
// answer returns FALSE at once, nothing played. The image is given with its size, so nothing past
// its end is ever read.
BOOL sndPlaySoundA(std::span<const std::uint8_t> image, UINT flags);

// Stops and closes every device still open, without telling anyone: queued headers are marked
// done (WHDR_DONE set, WHDR_INQUEUE cleared) but not posted or reported, and no callback or
// message is delivered after this returns. Returns within about a second even when the sound
// server hangs (a playback callback under way is waited for). Safe to call more than once.
void CloseAllWaveDevices();
