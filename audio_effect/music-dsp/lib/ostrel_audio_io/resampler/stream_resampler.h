// Converts sample rates between blocks of any length: push blocks at one rate,
// pull blocks of any length at the other. Types 0-2 use the speex back end
// (quality 10, 4, 0), type 3 the one-shot linear back end.
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/resampler_impl.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/ring_buffer.h"

namespace ostrel {

class StreamResampler {
 public:
  // Throws std::invalid_argument for a type outside 0..3 or a channel count
  // below 1.
  StreamResampler(int type, int num_channels, int max_frames = 0, int reserved = 0);
  ~StreamResampler();
  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // Straight to the back end, bypassing the ring.
  int resampleInterleaved(const float* input, float* output, int frames, float ratio,
                          bool last_block);
  int resamplePlanar(const float* const* input, float* const* output, int frames, float ratio,
                     bool last_block);

  bool pushInterleaved(const float* input, int frames, float ratio, bool last_block);
  bool pushPlanar(const float* const* input, int frames, float ratio, bool last_block);
  int getAvailableFrames() const;
  // False when fewer frames were available; those that were are still copied.
  bool popInterleaved(float* output, int frames);
  bool popPlanar(float* const* output, int frames);
  int getNumChannels() const { return numChannels; }
  // Pushes the back end's latency in zero frames so the delayed tail arrives.
  void flush(float ratio);
  // Resets the back end; the ring keeps its contents.
  void reset();

  int kindOf() const { return kind; }
  ResamplerImpl& backEnd() { return *resampler; }
  int ringCapacity() const { return ring->getCapacity(); }

 private:
  std::unique_ptr<ResamplerImpl> resampler;
  int kind = -1;
  int numChannels;
  std::unique_ptr<RingBuffer<float>> ring;
  std::vector<float> inputScratch;
  std::vector<float> outputScratch;
};

}  // namespace ostrel
