// Produces the noise part of a DDSP frame: white noise at the decoder's own
// frame size, shaped by a filter whose magnitude response is the frame's
// noise magnitudes, then resampled to the effect's frame length.
#pragma once

#include <memory>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/interpolating_resampler.h"
#include "music_dsp/dsp/noise_oscillator.h"
#include "music_dsp/instruments/ddsp_time_varying_fir_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPFilteredNoiseSynth {
 public:
  IDDSPFilteredNoiseSynth() = default;
  virtual ~IDDSPFilteredNoiseSynth() = default;
  IDDSPFilteredNoiseSynth(const IDDSPFilteredNoiseSynth&) = delete;
  IDDSPFilteredNoiseSynth& operator=(const IDDSPFilteredNoiseSynth&) = delete;

  virtual void prepare(int frameLength, int modelFrameSize, int numMagnitudes) = 0;
  // Writes one frame of frame-length samples.
  virtual void process(kivocore::span<const float> magnitudes, kivocore::span<float> output) = 0;
  virtual int getLatencySamples() = 0;
  virtual void reset() = 0;
};

class DDSPFilteredNoiseSynth final : public IDDSPFilteredNoiseSynth {
 public:
  // Throws std::invalid_argument for a missing filter.
  explicit DDSPFilteredNoiseSynth(std::unique_ptr<IDDSPTimeVaryingFIRFilter> filter);

  // Allocates, and resets. Throws std::invalid_argument for a frame length
  // below 1 and passes the filter's refusals.
  void prepare(int frameLength, int modelFrameSize, int numMagnitudes) override;
  // Writes min(output size, frame length) samples. Allocates nothing.
  void process(kivocore::span<const float> magnitudes, kivocore::span<float> output) override;
  // In samples of the frame length: the filter's delay of N - 1 model
  // samples scaled to the output rate, plus the resampler's.
  int getLatencySamples() override { return latency; }
  // Clears the filter's tail and the resampler; the noise runs on.
  void reset() override;

  int getResamplingLatency() const { return resamplingLatency; }
  double getResamplingRatio() const { return resampler.getRatio(); }

 private:
  const std::unique_ptr<DSP::NoiseOscillator> noise;
  const std::unique_ptr<IDDSPTimeVaryingFIRFilter> filter;
  DSP::InterpolatingResampler resampler;
  std::vector<float> noiseBuffer;
  std::vector<float> outputBuffer;
  int frameLength = 0;
  int modelFrameSize = 0;
  int resamplingLatency = 0;
  int latency = 0;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
