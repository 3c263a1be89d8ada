/*
 * Converts waveshaper and oversampling choices to and from text, and oversampling choices to their
 * factors. Names are found by casting between enum values and array positions, so the arrays must
 * keep the enumerators' order.
 */
#include "music_dsp/dsp/waveshaper_type.h"

#include <array>

namespace Quillmar {
namespace MusicDSP {
namespace {

const std::array<const char*, 13> kWaveshaperNames = {
    "Cubic",    "Tanh",         "Arctan",           "ArctanTanh",        "L1",
    "L2",       "HardClip",     "DeadZone",         "FoldBackTriangle",  "FoldBackSine",
    "FoldBackSinArctan", "BitCrush", "Decimate"};

const std::array<const char*, 4> kOversamplingNames = {"None", "X8", "X16", "X32"};

}  // namespace

std::string waveshaperTypeToString(WaveshaperType type) {
  const auto value = static_cast<std::int32_t>(type);
  // The last name doubles as the fallback: 12 and any value out of range give Decimate. The parser
  // likewise searches only the first 12 names and returns Decimate for the rest, unknown text
  // included.
  if (value < 0 || value > 11) return "Decimate";
  return kWaveshaperNames[static_cast<std::size_t>(value)];
}

WaveshaperType waveshaperTypeFromString(const std::string& text) {
  for (std::size_t i = 0; i < 12; ++i) {
    if (text == kWaveshaperNames[i]) return static_cast<WaveshaperType>(i);
  }
  return WaveshaperType::Decimate;
}

std::string oversamplingFactorToString(OversamplingFactor factor) {
  const auto value = static_cast<std::int32_t>(factor);
  if (value < 0 || value > 2) return "X32";
  return kOversamplingNames[static_cast<std::size_t>(value)];
}

OversamplingFactor oversamplingFactorFromString(const std::string& text) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (text == kOversamplingNames[i]) return static_cast<OversamplingFactor>(i);
  }
  return OversamplingFactor::X32;
}

// Choice 0 and unknown choices give 0, not 1, so callers must handle that before multiplying or
// dividing by the result.
int oversamplingRatio(std::int32_t choice) {
  switch (choice) {
    case 1: return 8;
    case 2: return 16;
    case 3: return 32;
    default: return 0;
  }
}

}  // namespace MusicDSP
}  // namespace Quillmar
