// Finds how much of an Ogg Vorbis stream is sound: the pages from the start
// of the stream up to the first one that is damaged (a wrong checksum, a
// break in the page sequence, a granule position going backwards, a page cut
// short or bytes that are not a page). Decoding is confined to that prefix,
// so the length the decoder reports is the length it can deliver, and the
// decoding library never sees the damaged bytes.
#pragma once

#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

struct OggSoundPrefix {
  uint64_t bytes = 0;  // the end of the last sound page
  // The granule position of the last sound page that has one: the number of
  // frames the prefix decodes to; 0 when no audio page is sound.
  uint64_t frames = 0;
};

// Walks the pages from the stream's position 0 (one logical stream, from its
// first page to its last or to the page that ends it), reading every byte
// once. The stream is left at position 0.
OggSoundPrefix findSoundOggPrefix(IResourceStream& stream);

}  // namespace ostrel
