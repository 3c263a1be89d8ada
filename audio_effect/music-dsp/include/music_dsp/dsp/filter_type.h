// The response types of the music-DSP filters and their fixed names, which
// description files and processor states store.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

enum class FilterType : std::int32_t {
  LowPass = 0,
  HighPass = 1,
  BandPass = 2,
  NormalisedBandPass = 3,
  Bell = 4,
  HighShelf = 5,
  LowShelf = 6,
  AllPass = 7,
  Notch = 8,
  Morph = 9,
  Undefined = 10,
};

// Values outside 0..10 give "Undefined".
std::string filterTypeToString(FilterType type);
// Case-sensitive; an unknown text gives AllPass.
FilterType filterTypeFromString(const std::string& text);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
