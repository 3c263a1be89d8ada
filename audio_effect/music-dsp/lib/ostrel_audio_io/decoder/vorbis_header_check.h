// A bounded check of the three Vorbis header packets of an Ogg stream, run
// before the bytes reach stb_vorbis. stb_vorbis trusts the lengths in the
// comment header and computes codebook table sizes in int, so a hostile file
// can make it write past its allocations; this check refuses such files.
#pragma once

#include <cstdint>

#include "common_util/span.h"

namespace ostrel {

// True when the stream begins with whole identification, comment and setup
// packets whose lengths, counts and codebook sizes are within bounds.
bool vorbisHeadersAreSound(kivocore::span<const uint8_t> bytes);

}  // namespace ostrel
