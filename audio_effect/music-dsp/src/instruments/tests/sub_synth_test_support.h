// What the SubSynth tests share: the synth's own wavetable collection, built
// once per test program, a peak level, and a frequency read from rising
// zero crossings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "music_dsp/dsp/wavetable_collection.h"

namespace Quillmar {
namespace MusicDSP {
namespace Testing {

inline std::shared_ptr<const DSP::WavetableCollection> subSynthCollection() {
  static const auto tables = std::make_shared<const DSP::WavetableCollection>(20.0f, 22050.0f, 2.0f);
  return tables;
}

inline float peakLevel(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float p = 0.0f;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, std::abs(x[i]));
  return p;
}

// The frequency of x[from, to) from the first to the last rising zero
// crossing, each placed by linear interpolation; 0 with fewer than three.
inline double zeroCrossingFrequency(const std::vector<float>& x, std::size_t from, std::size_t to,
                                    double sampleRate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 3 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

}  // namespace Testing
}  // namespace MusicDSP
}  // namespace Quillmar
