// Finds the audio content of a file between its ID3 tags: ID3v2 tags in
// front (one or more, each size capped by the stream's length) and, behind a
// content without a container of its own (MP3, ADTS), a 128-byte ID3v1
// "TAG" trailer. Format recognition and the frame-based decoders see only
// the content, so a tag neither changes the format recognised nor reaches a
// decoding library.
#pragma once

#include <cstdint>
#include <memory>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

struct AudioContent {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool tagged = false;  // a tag was found in front or behind
};

// The stream is left at position 0.
AudioContent findAudioContent(IResourceStream& stream);
// The stream itself when it carries no tag, else a view of its content.
std::shared_ptr<IResourceStream> withoutTags(std::shared_ptr<IResourceStream> stream,
                                             bool* tagged = nullptr);

}  // namespace ostrel
