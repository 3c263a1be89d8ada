#include "music_dsp/dsp/first_order_filter.h"

#include <cmath>
#include <limits>

#include "music_dsp/dsp/frequency_warping.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

bool isShelf(FilterType type) {
  return type == FilterType::HighShelf || type == FilterType::LowShelf;
}

}  // namespace

FirstOrderFilter::FirstOrderFilter(FilterType type_) : type(type_) {}

void FirstOrderFilter::setSampleRate(double hz) {
  if (hz == sampleRate) return;
  sampleRate = hz;
  updateCoefficient();
}

void FirstOrderFilter::setCutoff(float hz) {
  if (hz == cutoff) return;
  cutoff = hz;
  updateCoefficient();
}

void FirstOrderFilter::setType(std::int32_t newType) {
  if (static_cast<FilterType>(newType) == type) return;
  type = static_cast<FilterType>(newType);
  updateCoefficient();
}

void FirstOrderFilter::setGain(float newGain) {
  if (newGain == gain) return;
  gain = newGain;
  if (type == FilterType::HighShelf) {
    k = std::sqrt(gain);
  } else if (type == FilterType::LowShelf) {
    k = 1.0f / std::sqrt(gain);
  } else {
    k = 1.0f;
  }
  updateCoefficient();
}

void FirstOrderFilter::updateCoefficient() {
  g = prewarp(hzToRadians(cutoff), sampleRate, false) / static_cast<float>(2.0 * sampleRate);
  if (isShelf(type)) g *= k;
}

float FirstOrderFilter::processSample(float x) {
  const float lp = (g * x + s) / (1.0f + g);
  const float hp = x - lp;
  const float y = g * hp + s;
  s = y + g * hp;
  // A non-finite state is cleared; so is a denormal one, which a decaying
  // input would otherwise leave circling at the smallest magnitudes, each
  // sample of silence then running on the processor's slow path.
  if (!(std::fabs(s) >= std::numeric_limits<float>::min()) || !std::isfinite(s)) s = 0.0f;
  switch (type) {
    case FilterType::LowPass: return lp;
    case FilterType::HighPass: return hp;
    case FilterType::HighShelf: return lp + k * k * hp;
    case FilterType::LowShelf: return hp + lp / (k * k);
    case FilterType::AllPass: return 2.0f * lp - x;
    default: return 0.0f;
  }
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
