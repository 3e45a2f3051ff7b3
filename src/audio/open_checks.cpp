/*
 * Turns down an open request at its first failing test, in the order device, flags, callback,
 * format, and fills in the stream format only when all pass.
 */
#include "audio/open_checks.h"

namespace wave {

bool ToStreamFormat(const WAVEFORMATEX* format, audio::StreamFormat& out) {
  if (format == nullptr || !IsRunnablePcm(*format)) return false;
  out = {format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
  return true;
}

MMRESULT CheckOpen(UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD flags,
                   DWORD callbackKind, audio::StreamFormat& stream) {
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MM_BAD_DEVICE_ID;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  // Any bit outside the type mask fails the open, even beside an accepted callback kind.
  if ((kind != callbackKind && kind != CALLBACK_NULL) || (flags & ~CALLBACK_TYPEMASK))
    return MM_INVALID_FLAG;
  if (kind == callbackKind && callback == 0) return MM_INVALID_PARAM;
  if (!ToStreamFormat(format, stream)) return MM_BAD_FORMAT;
  return MM_OK;
}

}  // namespace wave
