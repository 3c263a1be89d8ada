/*
 * Forwards seeks and reads to one decoder and tracks the position in frames. The position moves
 * only by what the decoder reports as done, so a failed seek or an empty read leaves it unchanged.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/stream_source_impl.h"

#include <limits>
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

StreamSourceImpl::StreamSourceImpl(std::unique_ptr<AudioDecoder> decoder,
                                   std::shared_ptr<IResourceStream> stream)
    : decoder_(std::move(decoder)) {
  // The result is judged through isOpen, which the creator must also ask before using the source.
  decoder_->open(std::move(stream));
  if (!decoder_->isOpen()) log_printf(OSTREL_LOG_ERROR, "[ERROR] failed to open memory");
}

bool StreamSourceImpl::seek(uint64_t frame) {
  const bool done = decoder_->seek(frame);
  if (done) position_ = frame;
  return done;
}

uint64_t StreamSourceImpl::read(float* output, uint64_t frames) {
  const uint64_t channels = decoder_->getNumChannels();
  if (output == nullptr || channels == 0 || frames == 0) return 0;
  // Keeps the byte size of the request within size_t: with a 64-bit size_t and 2 channels the
  // limit is 2^61 - 1 frames.
  const uint64_t maxFrames = std::numeric_limits<size_t>::max() / sizeof(float) / channels;
  const uint64_t n = frames < maxFrames ? frames : maxFrames;
  const int64_t samples = decoder_->read(kivocore::span<float>(output, n * channels));
  // The decoder counts samples, not frames: 2048 stereo samples are 1024 frames. A negative result
  // counts as nothing read.
  const uint64_t got = samples > 0 ? static_cast<uint64_t>(samples) / channels : 0;
  position_ += got;
  return got;
}

}  // namespace ostrel
