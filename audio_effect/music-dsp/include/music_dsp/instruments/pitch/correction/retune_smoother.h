// Smooths the per-frame log transposition ratio with a raised-cosine window
// centred (L - 1) / 2 frames back, tied to its previous output by a small
// prior; frames without a pitch (NaN) drop out of the window. The window
// length follows the retune speed; all storage is taken at construction.
#pragma once

#include <cstdint>
#include <vector>

#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

class RetuneSmoother {
 public:
  static constexpr float kPriorWeight = 0.2f;

  // The longest window; the smoother starts at it. Throws
  // std::invalid_argument for a capacity below 1.
  explicit RetuneSmoother(std::int32_t capacity);

  // The smoothed value after x (NaN for a frame without a pitch); the
  // previous output again while the window holds no value.
  float process(float x);
  // Keeps the newest min(n, length) values at their ages. A length outside
  // 1 .. capacity is ignored.
  void setLength(std::int32_t n);

  std::int32_t length() const { return l; }
  std::int32_t capacity() const { return c; }
  // The weight of the value i frames old: 1 + cos(pi (i - h) / (h + 1)).
  float weight(std::int32_t age) const { return weights[static_cast<std::size_t>(age)]; }

 private:
  using RingIndex = MusicDSP::Pitch::Detection::RingIndex;

  const std::int32_t c;
  std::vector<float> values;
  std::vector<float> scratch;
  std::vector<float> weights;
  std::int32_t l;
  std::int32_t h;
  float previous = 0.0f;
  RingIndex index;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
