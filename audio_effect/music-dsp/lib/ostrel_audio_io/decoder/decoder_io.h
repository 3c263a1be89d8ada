// The read, seek and tell callbacks through which the WAV and MP3 decoding
// libraries pull bytes from a resource stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

enum class SeekOrigin { kStart, kCurrent, kEnd };

struct DecoderIo {
  size_t (*read)(void* user, void* buffer, size_t bytes) = nullptr;
  // True when the stream accepted the seek.
  bool (*seek)(void* user, int64_t offset, SeekOrigin origin) = nullptr;
  int64_t (*tell)(void* user) = nullptr;
  void* user = nullptr;
};

// Callbacks that forward to the stream, which must outlive their use.
DecoderIo decoderIoFor(IResourceStream* stream);

}  // namespace ostrel
