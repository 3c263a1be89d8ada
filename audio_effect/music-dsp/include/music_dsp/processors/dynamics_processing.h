// The block loop the dynamics processors share: bypass copies, two-channel
// blocks run a per-sample stereo step, any other block stays silent.
#pragma once

#include "music_dsp/core/block.h"
#include "music_dsp/processors/gain_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace DynamicsProcessing {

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

}  // namespace DynamicsProcessing
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
