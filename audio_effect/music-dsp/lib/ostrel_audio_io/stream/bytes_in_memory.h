// The bytes of a resource stream when they already sit in memory as one
// block, so that a reader can use them in place instead of copying them.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "common_util/span.h"

namespace ostrel {

// True, with the whole stream's bytes, for the library's memory streams (and
// views of them); false for any other stream.
bool bytesInMemory(IResourceStream& stream, kivocore::span<const uint8_t>& bytes);

}  // namespace ostrel
