/*
 * Feeds blocks through one of two resampling back ends and queues the result in a ring, from which
 * callers take as many frames as they want. Both push methods and flush end in pushInterleaved,
 * which converts into scratch memory, enlarges the ring if needed and stores the output. Planar
 * calls add a copy on the way in or out. The direct resample calls use the same back end object,
 * so they share its state with the pushed stream but leave the ring alone.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/stream_resampler.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/d_speex.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/d_src.h"

namespace ostrel {

namespace {
// Counted in samples for the ring but in frames for the scratch buffers, so a stereo ring starts
// with room for 512 frames.
constexpr int kInitialFrames = 1024;

// Doubling keeps reallocations rare when block sizes creep up: 1024 entries with 1501 needed
// become 2048. A buffer that is large enough is left as it is.
void GrowByDoubling(std::vector<float>& buffer, size_t needed) {
  size_t size = buffer.empty() ? 1 : buffer.size();
  while (size < needed) size *= 2;
  if (size != buffer.size()) buffer.resize(size);
}
}  // namespace

StreamResampler::StreamResampler(int type, int num_channels, int max_frames, int reserved)
    : numChannels(num_channels) {
  if (num_channels < 1) {
    throw std::invalid_argument("StreamResampler: channel count must be at least 1, got " +
                                std::to_string(num_channels));
  }
  if (type >= 0 && type <= 2) {
    resampler = std::make_unique<Resamplers::D_Speex>(type, num_channels, max_frames, reserved);
    kind = 2;
  } else if (type == 3) {
    resampler = std::make_unique<Resamplers::D_SRC>(type, num_channels, max_frames, reserved);
    kind = 3;
  } else {
    throw std::invalid_argument("StreamResampler: unknown resampler type " + std::to_string(type));
  }
  ring = std::make_unique<RingBuffer<float>>(kInitialFrames);
  inputScratch.assign(static_cast<size_t>(num_channels) * kInitialFrames, 0.0f);
  outputScratch.assign(static_cast<size_t>(num_channels) * kInitialFrames, 0.0f);
}

StreamResampler::~StreamResampler() = default;

int StreamResampler::resampleInterleaved(const float* input, float* output, int frames,
                                         float ratio, bool last_block) {
  return resampler->processInterleaved(input, output, frames, ratio, last_block);
}

int StreamResampler::resamplePlanar(const float* const* input, float* const* output, int frames,
                                    float ratio, bool last_block) {
  return resampler->processPlanar(input, output, frames, ratio, last_block);
}

bool StreamResampler::pushInterleaved(const float* input, int frames, float ratio,
                                      bool last_block) {
  if (frames <= 0) return true;
  const size_t capacity = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 1;
  GrowByDoubling(outputScratch, capacity * numChannels);
  const int generated =
      resampler->processInterleaved(input, outputScratch.data(), frames, ratio, last_block);
  // No output is a success with nothing to store; a negative count is passed on as a failure.
  if (generated <= 0) return generated == 0;
  // Whole frames go in, so getAvailableFrames divides without a remainder. Unread samples take up
  // space too, so the ring may have to double more than once.
  const int samples = generated * numChannels;
  while (ring->getWritable() < samples) ring = ring->grownCopy(2 * ring->getCapacity());
  return ring->write(outputScratch.data(), samples) == samples;
}

bool StreamResampler::pushPlanar(const float* const* input, int frames, float ratio,
                                 bool last_block) {
  if (frames <= 0) return true;
  // This needs its own buffer, because pushInterleaved reads it while writing to outputScratch.
  GrowByDoubling(inputScratch, static_cast<size_t>(frames) * numChannels);
  interleaveSamples(input, inputScratch.data(), frames, numChannels);
  return pushInterleaved(inputScratch.data(), frames, ratio, last_block);
}

int StreamResampler::getAvailableFrames() const { return ring->getReadable() / numChannels; }

bool StreamResampler::popInterleaved(float* output, int frames) {
  const int wanted = frames * numChannels;
  return ring->read(output, wanted) == wanted;
}

bool StreamResampler::popPlanar(float* const* output, int frames) {
  if (frames <= 0) return true;
  // outputScratch can be reused here because a push has copied its result into the ring before it
  // returns.
  GrowByDoubling(outputScratch, static_cast<size_t>(frames) * numChannels);
  const bool complete = popInterleaved(outputScratch.data(), frames);
  deinterleaveSamples(outputScratch.data(), output, frames, numChannels);
  return complete;
}

void StreamResampler::flush(float ratio) {
  const int latency = resampler->getLatency();
  if (latency == 0) return;
  // Latency counts input frames, so at ratio 1.5 a latency of 40 adds about 60 output frames.
  const std::vector<float> zeros(static_cast<size_t>(latency) * numChannels, 0.0f);
  pushInterleaved(zeros.data(), latency, ratio, false);
}

void StreamResampler::reset() { resampler->reset(); }

}  // namespace ostrel
