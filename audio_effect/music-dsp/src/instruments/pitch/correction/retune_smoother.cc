/*
 * Smooths a sequence of values with a bell-shaped weighted average over the newest l of them, plus
 * a small pull towards the previous output. NaN marks a slot without a value.
 */
#include "music_dsp/instruments/pitch/correction/retune_smoother.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace {

// The weight peaks at 2 for i = half: length 5 gives 0.5, 1.5, 2, 1.5, 0.5. An even length gives
// its oldest value a weight of about 0.
void fillWeights(std::vector<float>& weights, std::int32_t length, std::int32_t half) {
  constexpr float kPi = 3.14159265358979f;
  for (std::int32_t i = 0; i < length; ++i) {
    weights[static_cast<std::size_t>(i)] =
        1.0f + std::cos(kPi * static_cast<float>(i - half) / static_cast<float>(half + 1));
  }
}

std::int32_t checkedCapacity(std::int32_t capacity) {
  if (capacity < 1) throw std::invalid_argument("RetuneSmoother: the capacity must be at least 1");
  return capacity;
}

}  // namespace

RetuneSmoother::RetuneSmoother(std::int32_t capacity)
    : c(checkedCapacity(capacity)),
      values(static_cast<std::size_t>(c) + 1, NAN),
      scratch(static_cast<std::size_t>(c) + 1, NAN),
      weights(static_cast<std::size_t>(c) + 1, 0.0f),
      l(c),
      h((c - 1) / 2),
      index(c) {
  fillWeights(weights, l, h);
}

float RetuneSmoother::process(float x) {
  index.advance(1);
  values[static_cast<std::size_t>(index.back(0))] = x;
  // The prior keeps den above zero, so with nothing but NaN in the window the previous output is
  // returned.
  float num = kPriorWeight * previous;
  float den = kPriorWeight;
  for (std::int32_t i = 0; i < l; ++i) {
    const float v = values[static_cast<std::size_t>(index.back(i))];
    if (std::isnan(v)) continue;
    num += weights[static_cast<std::size_t>(i)] * v;
    den += weights[static_cast<std::size_t>(i)];
  }
  previous = num / den;
  return previous;
}

// An out-of-range length is ignored. Otherwise the newest values keep their order, and going from
// 5 to 3 drops the two oldest.
void RetuneSmoother::setLength(std::int32_t n) {
  if (n < 1 || n > c) return;
  std::fill(scratch.begin(), scratch.end(), NAN);
  const RingIndex fresh(n);
  for (std::int32_t i = 0; i < std::min(n, l); ++i) {
    scratch[static_cast<std::size_t>(fresh.back(i))] = values[static_cast<std::size_t>(index.back(i))];
  }
  // The swap reuses both buffers, so changing the length does not allocate.
  values.swap(scratch);
  l = n;
  h = (n - 1) / 2;
  index = fresh;
  fillWeights(weights, l, h);
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
