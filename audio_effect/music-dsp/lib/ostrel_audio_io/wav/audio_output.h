// The common face of audio file writers: format, frames written and an error
// state that every operation answers.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_file_state.h"
#include "common_util/span.h"

class AudioOutput : public AudioFileState {
 public:
  AudioOutput() = default;
  virtual ~AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  virtual int32_t close() = 0;
  // Planar writes: channels[c] holds `frames` samples of channel c. A call
  // whose views cannot hold the frames (fewer pointers than channels, a null
  // pointer) does nothing and answers -1, leaving the error state alone.
  virtual int32_t writePlanar(kivocore::span<const double* const> channels, int32_t frames) = 0;
  virtual int32_t writePlanar(kivocore::span<const float* const> channels, int32_t frames) = 0;
};
