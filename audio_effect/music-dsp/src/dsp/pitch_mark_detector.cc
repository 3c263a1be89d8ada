#include "music_dsp/dsp/pitch_mark_detector.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr float kLeakRate = 1.0f / 4096.0f;
// The running sum is recomputed exactly from the window this often.
constexpr std::uint32_t kResumPeriod = 4096;

}  // namespace

PitchMarkDetector::PitchMarkDetector(int halfWidth_)
    : halfWidth(halfWidth_ > 0 ? halfWidth_ : 0),
      windowLength(2 * halfWidth + 1),
      window(static_cast<std::size_t>(windowLength), 0.0f),
      first(kLeakRate),
      second(kLeakRate) {}

void PitchMarkDetector::reset() {
  first.reset();
  second.reset();
  sampleCount = 0;
  windowIndex = 0;
  sum = 0.0;
  lastDifference = 0.0f;
  previousDifference = 0.0f;
  std::fill(window.begin(), window.end(), 0.0f);
}

bool PitchMarkDetector::process(float x) {
  const float a = second.process(first.process(std::isfinite(x) ? x : 0.0f));
  sum += static_cast<double>(a) - window[static_cast<std::size_t>(windowIndex)];
  window[static_cast<std::size_t>(windowIndex)] = a;
  // Once the window is full only the count's position within the resum
  // period matters; wrapping it there keeps it from ever overflowing.
  const auto length = static_cast<std::uint32_t>(windowLength);
  ++sampleCount;
  if (sampleCount < length) {
    windowIndex = (windowIndex + 1) % windowLength;
    return false;
  }
  if (sampleCount % kResumPeriod == 0) {
    sum = 0.0;
    for (float v : window) sum += v;
  }
  if (sampleCount >= length + kResumPeriod * 2) sampleCount -= kResumPeriod;
  const double mean = sum / windowLength;
  const float d = static_cast<float>(
      window[static_cast<std::size_t>((windowIndex + halfWidth + 1) % windowLength)] - mean);
  lastDifference = d;
  windowIndex = (windowIndex + 1) % windowLength;
  const bool mark = d > 0.0f && previousDifference < 0.0f;
  previousDifference = d;
  return mark;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
