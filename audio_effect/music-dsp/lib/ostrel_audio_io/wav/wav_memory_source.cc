/*
 * Copies a requested range out of the caller's bytes and refuses one that passes their end.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_memory_source.h"

#include <cstring>

bool WavMemorySource::readAt(uint64_t offset, kivocore::span<uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}
