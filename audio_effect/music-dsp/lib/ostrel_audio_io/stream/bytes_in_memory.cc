/*
 * Finds the block behind a stream by its concrete type, following ranges through their parents
 * until a memory stream or another type ends the search; on failure the caller's span stays
 * untouched.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/bytes_in_memory.h"

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/resource_stream_range.h"

namespace ostrel {

bool bytesInMemory(IResourceStream& stream, kivocore::span<const uint8_t>& bytes) {
  if (auto* memory = dynamic_cast<MemoryResourceStream*>(&stream)) {
    bytes = memory->bytes();
    return true;
  }
  if (auto* range = dynamic_cast<ResourceStreamRange*>(&stream)) {
    kivocore::span<const uint8_t> whole;
    if (!bytesInMemory(range->parent(), whole) || range->begin() + range->size() > whole.size()) {
      return false;
    }
    // begin() counts within the parent, so each level cuts its piece out of the parent's bytes.
    bytes = whole.subspan(static_cast<size_t>(range->begin()), static_cast<size_t>(range->size()));
    return true;
  }
  return false;
}

}  // namespace ostrel
