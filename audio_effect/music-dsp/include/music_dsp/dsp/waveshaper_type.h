// The names of the distortion's thirteen waveshaper curves and of its four
// oversampling settings, as choice parameters and states store them.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {

enum class WaveshaperType : std::int32_t {
  Cubic = 0,
  Tanh = 1,
  Arctan = 2,
  ArctanTanh = 3,
  L1 = 4,
  L2 = 5,
  HardClip = 6,
  DeadZone = 7,
  FoldBackTriangle = 8,
  FoldBackSine = 9,
  FoldBackSinArctan = 10,
  BitCrush = 11,
  Decimate = 12,
};

enum class OversamplingFactor : std::int32_t { None = 0, X8 = 1, X16 = 2, X32 = 3 };

// Values outside 0..11 give "Decimate"; unknown texts give Decimate.
std::string waveshaperTypeToString(WaveshaperType type);
WaveshaperType waveshaperTypeFromString(const std::string& text);

// Values outside 0..2 give "X32"; unknown texts give X32.
std::string oversamplingFactorToString(OversamplingFactor factor);
OversamplingFactor oversamplingFactorFromString(const std::string& text);

// The oversampling ratio of a setting: 0 (none), 8, 16 or 32; any other
// value gives 0.
int oversamplingRatio(std::int32_t choice);

}  // namespace MusicDSP
}  // namespace Quillmar
