/*
 * Stores an error code with its formatted text, and resets both to nothing.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_output.h"

#include <cstdio>

void AudioOutput::setError(int32_t code, const char* format) {
  errorCode_ = code;
  std::snprintf(errorText_, sizeof(errorText_), format, code);
}

void AudioOutput::clearError() {
  errorCode_ = 0;
  errorText_[0] = '\0';
}
