/*
 * Converts float samples between one buffer per channel and a single buffer in which the channels
 * of each frame lie side by side.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/resampler_impl.h"

#include <algorithm>

namespace ostrel {

void interleaveSamples(const float* const* planar, float* interleaved, int frames, int channels) {
  if (channels == 1) {
    std::copy(planar[0], planar[0] + frames, interleaved);
  } else if (channels == 2) {
    for (int i = 0; i < frames; ++i) {
      interleaved[2 * i] = planar[0][i];
      interleaved[2 * i + 1] = planar[1][i];
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      // With three channels, frame 2 of channel 1 lands at index 2 * 3 + 1 = 7.
      for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = planar[c][i];
    }
  }
}

// Inverts interleaveSamples by the same index rule, so a round trip needs the same channel count
// on both sides.
void deinterleaveSamples(const float* interleaved, float* const* planar, int frames, int channels) {
  if (channels == 1) {
    std::copy(interleaved, interleaved + frames, planar[0]);
  } else if (channels == 2) {
    for (int i = 0; i < frames; ++i) {
      planar[0][i] = interleaved[2 * i];
      planar[1][i] = interleaved[2 * i + 1];
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) planar[c][i] = interleaved[i * channels + c];
    }
  }
}

}  // namespace ostrel
