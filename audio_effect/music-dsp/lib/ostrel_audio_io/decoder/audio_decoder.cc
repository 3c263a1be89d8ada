/*
 * Implements the vector read on top of the virtual span read; a zero or negative answer there
 * becomes an empty vector here.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_decoder.h"

namespace ostrel {

AudioDecoder::~AudioDecoder() = default;

std::vector<float> AudioDecoder::read(uint64_t count) {
  std::vector<float> samples(static_cast<size_t>(count));
  const int64_t got = read(kivocore::span<float>(samples));
  samples.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return samples;
}

}  // namespace ostrel
