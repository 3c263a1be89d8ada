/*
 * Supplies the default name, error reset and info text for readers.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_input.h"

#include <cstdio>
#include <cstring>

AudioInput::AudioInput() { std::snprintf(name_, sizeof(name_), "Unknown"); }

int32_t AudioInput::clearError() {
  // Qualified, since the plain name would call this override again without end.
  AudioFileState::clearError();
  return 0;
}

const char* AudioInput::getInfoText(int32_t id) const {
  return id >= 1000 && id <= 1999 ? name_ : nullptr;
}
