#include "audio_effect/src/audio_algorithm/time_scaler/whole_signal_framing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio_effect/src/audio_algorithm/time_scaler/time_scaler.h"

namespace ostrel {
namespace {

constexpr uint64_t kFrame = TimeScaler::kFrameLength;
constexpr uint64_t kHop = TimeScaler::kAnalysisHop;
// The lead offsets tried, and the output samples looked at, are this far
// apart: the coverage changes smoothly with both.
constexpr uint64_t kLeadStep = 32;
constexpr uint64_t kSampleStep = 16;

using Window = std::array<double, kFrame>;

Window makeWindow() {
  Window w{};
  for (uint64_t m = 0; m < kFrame; ++m) {
    w[m] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(m) / static_cast<double>(kFrame));
  }
  return w;
}

double hann(uint64_t m) {
  static const Window window = makeWindow();
  return window[m];
}

// Share of the window weight at output sample t that holds signal.
double coverageAt(uint64_t t, uint64_t frames, uint64_t rs, const WholeSignalFraming& framing) {
  const uint64_t s = t + framing.drop;  // in the scaler's output stream
  double signal = 0.0;
  double all = 0.0;
  const uint64_t firstFrame = s >= kFrame ? (s - kFrame) / rs + 1 : 0;
  for (uint64_t j = firstFrame; j * rs <= s; ++j) {
    const uint64_t m = s - j * rs;  // position in frame j, below kFrame
    const double weight = hann(m);
    all += weight;
    const uint64_t p = j * kHop + m;  // the input stream sample it shows
    if (p >= framing.lead && p - framing.lead < frames) signal += weight;
  }
  return all > 0.0 ? signal / all : 1.0;
}

WholeSignalFraming framingFor(uint64_t offset, uint64_t rs) {
  const double moved =
      std::round(static_cast<double>(offset) * static_cast<double>(rs) / static_cast<double>(kHop));
  return {kFrame / 2 + offset, kFrame / 2 + static_cast<uint64_t>(moved)};
}

}  // namespace

double leastEndCoverage(uint64_t frames, uint64_t synthesisHop, const WholeSignalFraming& framing) {
  const double alpha = static_cast<double>(synthesisHop) / static_cast<double>(kHop);
  const auto length = static_cast<uint64_t>(std::llround(static_cast<double>(frames) * alpha));
  double least = 1.0;
  for (uint64_t t = 0; t < length; t += kSampleStep) {
    // Only the first and the last frame's length of output.
    if (t >= kFrame && t + kFrame < length) t = length - kFrame;
    least = std::min(least, coverageAt(t, frames, synthesisHop, framing));
  }
  if (length > 0) least = std::min(least, coverageAt(length - 1, frames, synthesisHop, framing));
  return least;
}

WholeSignalFraming frameWholeSignal(uint64_t frames, uint64_t synthesisHop) {
  WholeSignalFraming best = framingFor(0, synthesisHop);
  if (synthesisHop <= kHop || frames == 0) return best;
  double bestCoverage = leastEndCoverage(frames, synthesisHop, best);
  for (uint64_t offset = kLeadStep; offset < kHop; offset += kLeadStep) {
    const WholeSignalFraming framing = framingFor(offset, synthesisHop);
    const double coverage = leastEndCoverage(frames, synthesisHop, framing);
    if (coverage > bestCoverage) {
      best = framing;
      bestCoverage = coverage;
    }
  }
  return best;
}

}  // namespace ostrel
