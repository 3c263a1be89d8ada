/*
 * Adapts an IResourceStream to plain function callbacks: the stream pointer travels as the user
 * argument, which each callback casts back, and nothing here owns it.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/decoder_io.h"

namespace ostrel {
namespace {

size_t readStream(void* user, void* buffer, size_t bytes) {
  return static_cast<size_t>(static_cast<IResourceStream*>(user)->read(buffer, bytes));
}

bool seekStream(void* user, int64_t offset, SeekOrigin origin) {
  // The stream's whence is 0 for start, 1 for current position and 2 for end.
  const int32_t whence = origin == SeekOrigin::kStart ? 0 : origin == SeekOrigin::kCurrent ? 1 : 2;
  return static_cast<IResourceStream*>(user)->seek(offset, whence) >= 0;
}

int64_t tellStream(void* user) { return static_cast<IResourceStream*>(user)->tell(); }

}  // namespace

DecoderIo decoderIoFor(IResourceStream* stream) {
  DecoderIo io;
  io.read = readStream;
  io.seek = seekStream;
  io.tell = tellStream;
  io.user = stream;
  return io;
}

}  // namespace ostrel
