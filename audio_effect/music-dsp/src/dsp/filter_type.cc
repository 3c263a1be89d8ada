/*
 * Converts filter types to and from their names through one table indexed by the enumerator value.
 */
#include "music_dsp/dsp/filter_type.h"

#include <array>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// The order must match the enumerator values, because both conversions cast between value and
// index.
const std::array<const char*, 11> kNames = {
    "LowPass", "HighPass", "BandPass", "NormalisedBandPass", "Bell",     "HighShelf",
    "LowShelf", "AllPass", "Notch",    "Morph",              "Undefined"};

}  // namespace

std::string filterTypeToString(FilterType type) {
  const auto value = static_cast<std::int32_t>(type);
  if (value < 0 || value >= static_cast<std::int32_t>(kNames.size())) return "Undefined";
  return kNames[static_cast<std::size_t>(value)];
}

// The match is exact, including case; text that is not in the table becomes AllPass, not
// Undefined.
FilterType filterTypeFromString(const std::string& text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == kNames[i]) return static_cast<FilterType>(i);
  }
  return FilterType::AllPass;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
