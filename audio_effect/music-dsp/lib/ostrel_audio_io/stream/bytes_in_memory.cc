#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/bytes_in_memory.h"

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"

namespace ostrel {

bool bytesInMemory(IResourceStream& stream, kivocore::span<const uint8_t>& bytes) {
  if (auto* memory = dynamic_cast<MemoryResourceStream*>(&stream)) {
    bytes = memory->bytes();
    return true;
  }
  return false;
}

}  // namespace ostrel
