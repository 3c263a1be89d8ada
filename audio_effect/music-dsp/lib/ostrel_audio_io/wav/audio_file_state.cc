/*
 * Keeps the error code and its text in step.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_file_state.h"

#include <cstdio>

void AudioFileState::setError(int32_t code, const char* format) {
  errorCode_ = code;
  // A longer text is cut to fit.
  std::snprintf(errorText_, sizeof(errorText_), format, code);
}

void AudioFileState::clearError() {
  errorCode_ = 0;
  errorText_[0] = '\0';
}
