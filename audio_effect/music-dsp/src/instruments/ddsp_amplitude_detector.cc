/*
 * Follows the level of a signal by smoothing its absolute value. Rise and fall share one
 * coefficient, recomputed whenever the sample rate or the time constant changes, so the two can be
 * set in either order.
 */
#include "music_dsp/instruments/ddsp_amplitude_detector.h"

#include <algorithm>
#include <cmath>

#include "common_util/finite_samples.h"
#include "music_dsp/instruments/ddsp_smoothing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

void DDSPAmplitudeDetector::prepare(double sampleRate_) {
  sampleRate = sampleRate_;
  updateCoefficient();
}

void DDSPAmplitudeDetector::setEnvelopeTimeConstant(float ms) {
  timeConstantMs = ms;
  updateCoefficient();
}

void DDSPAmplitudeDetector::updateCoefficient() {
  const float c = ddspSmoothingCoefficient(timeConstantMs, sampleRate);
  follower.attackCoefficient = c;
  follower.releaseCoefficient = c;
}

int DDSPAmplitudeDetector::process(kivocore::span<const float> input,
                                   kivocore::span<float> output) {
  // Spans of different lengths are allowed: only the shorter length is processed, and the count
  // returned says how much of the output was written.
  const std::size_t n = std::min(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) {
    output[i] = follower.process(std::fabs(kivocore::finiteSample(input[i])));
  }
  return static_cast<int>(n);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
