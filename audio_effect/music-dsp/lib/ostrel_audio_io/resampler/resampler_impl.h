// The back end of a StreamResampler: converts blocks at ratio = output rate /
// input rate. Output buffers must hold ceil(frames * ratio) frames.
#pragma once

namespace ostrel {

class ResamplerImpl {
 public:
  virtual ~ResamplerImpl() = default;
  virtual int processPlanar(const float* const* input, float* const* output, int frames,
                            float ratio, bool last_block) = 0;
  virtual int processInterleaved(const float* input, float* output, int frames, float ratio,
                                 bool last_block) = 0;
  virtual int getNumChannels() const = 0;
  // Delay in input frames.
  virtual int getLatency() const = 0;
  virtual void reset() = 0;
};

// Planar <-> interleaved copies used by the resamplers: one channel is a
// straight copy, two are handled pairwise, others sample by sample.
void interleaveSamples(const float* const* planar, float* interleaved, int frames, int channels);
void deinterleaveSamples(const float* interleaved, float* const* planar, int frames, int channels);

}  // namespace ostrel
