// What both open calls check before they touch a device, and the format a device runs.
#pragma once

#include "audio/pcm.h"
#include "audio/wave_types.h"

namespace wave {

// The format a device runs, when the record is one it can run.
bool ToStreamFormat(const WAVEFORMATEX* format, audio::StreamFormat& out);

// What both open calls check before they touch a device: the default device, a callback of the
// one kind the device reports through (or none), and a format the device can run.
MMRESULT CheckOpen(UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD flags,
                   DWORD callbackKind, audio::StreamFormat& stream);

}  // namespace wave
