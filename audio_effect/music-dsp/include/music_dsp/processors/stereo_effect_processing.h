// The block steps the stereo effect processors share: bypass copies the
// input (any channel count), two-channel blocks run a per-sample stereo step,
// any other block is left silent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "music_dsp/core/block.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/parameters.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace StereoEffectProcessing {

// Gives every smoother the coefficient of the smoothing time at the rate.
template <std::size_t N>
void setSmoothingTime(std::array<DSP::ExponentialSmoother, N>& smoothers, float timeMs,
                      double sampleRate) {
  const float c = DSP::smootherCoefficient(timeMs, sampleRate);
  for (auto& smoother : smoothers) smoother.coefficient = c;
}

// Answers false when the block was bypassed or not stereo, true after
// stepping every sample: step(left, right) answers the output pair.
template <typename BeforeBlock, typename Step>
bool processStereoBlock(const Core::Block& input, Core::Block& output, bool bypassed,
                        BeforeBlock beforeBlock, Step step) {
  const int n = GainProcessing::blockLength(input, output);
  if (bypassed) {
    GainProcessing::copyExistingChannels(input, output, n);
    return false;
  }
  if (input.audio.getNumChannels() != 2 || output.audio.getNumChannels() < 2) return false;
  beforeBlock();
  const float* inL = input.audio.getReadPointer(0, 0);
  const float* inR = input.audio.getReadPointer(1, 0);
  float* outL = output.audio.getWritePointer(0, 0);
  float* outR = output.audio.getWritePointer(1, 0);
  for (int i = 0; i < n; ++i) {
    const auto y = step(inL[i], inR[i]);
    outL[i] = y.first;
    outR[i] = y.second;
  }
  return true;
}

// Applies the changes and answers the samples to process: 0 when "Bypass"
// copied the input (any channel count) or when the blocks are not stereo,
// in which case the output is left as it is.
inline int beginBlock(Parameters& parameters, std::int32_t bypassIndex, const Core::Block& input,
                      Core::Block& output) {
  applyBlockParameterChanges(parameters, input.parameter_changes);
  const int n = GainProcessing::blockLength(input, output);
  if (parameters[bypassIndex].getBoolValue()) {
    GainProcessing::copyExistingChannels(input, output, n);
    return 0;
  }
  if (input.audio.getNumChannels() != 2 || output.audio.getNumChannels() != 2) return 0;
  return n;
}

// out[i] = step(inL[i], inR[i]) for i < n, with step answering a pair.
template <typename Step>
void forEachSample(const Core::Block& input, Core::Block& output, int n, Step step) {
  const float* inL = input.audio.getReadPointer(0, 0);
  const float* inR = input.audio.getReadPointer(1, 0);
  float* outL = output.audio.getWritePointer(0, 0);
  float* outR = output.audio.getWritePointer(1, 0);
  for (int i = 0; i < n; ++i) {
    const std::pair<float, float> y = step(inL[i], inR[i]);
    outL[i] = y.first;
    outR[i] = y.second;
  }
}

}  // namespace StereoEffectProcessing
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
