// The synthesis inputs of one DDSP model frame, as the model processor
// derives them from the decoder's output.
#pragma once

#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

struct DDSPSynthParams {
  float f0Hz = 0.0f;
  float amplitude = 0.0f;
  // One value per harmonic; sized once, by the record's owner.
  std::vector<float> harmonicDistribution;
  // One value per noise-filter bin; sized once, by the record's owner.
  std::vector<float> noiseMagnitudes;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
