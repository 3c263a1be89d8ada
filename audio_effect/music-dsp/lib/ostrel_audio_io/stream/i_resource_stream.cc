#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

// Defined here so that the interface's type information lives in the library.
IResourceStream::~IResourceStream() = default;

}  // namespace ostrel
