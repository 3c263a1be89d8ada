// The frame format of the voice-processing cores (echo canceller, gain
// control): 10 ms frames at a native rate of 8, 16, 32 or 48 kHz, split into
// one, two or three bands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// The first native rate not below sample_rate; 48000 above that.
inline size_t NativeVoiceRate(int32_t sample_rate) {
  for (size_t rate : {8000u, 16000u, 32000u}) {
    if (static_cast<int64_t>(sample_rate) <= static_cast<int64_t>(rate)) return rate;
  }
  return 48000;
}

// Samples per 10 ms; 0 below 100 Hz.
inline size_t VoiceFrameLength(int64_t rate) {
  return rate > 0 ? static_cast<size_t>(rate / 100) : 0;
}

// Two bands for 320-sample native frames, three for 480, else one.
inline size_t VoiceBandCount(size_t native_frame_length) {
  if (native_frame_length == 320) return 2;
  if (native_frame_length == 480) return 3;
  return 1;
}

}  // namespace ostrel
