/*
 * Shifts the pitch of one windowed frame in the frequency domain. processFrame transforms the
 * frame, stretches its spectrum in one or two stages, splits the result into magnitudes and
 * phases, lets the phase vocoder rebuild phases that continue from the previous frame, and
 * transforms back. Successive calls must be successive frames one hop apart, because the phase
 * driver carries state between them. The free functions at the top guard against unusable samples,
 * ratios and fundamentals.
 */
#include "music_dsp/instruments/pitch/correction/pitch_corrector_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common_util/finite_samples.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// A NaN fails too, since it never equals anything.
bool withinSampleBound(const float* samples, int count) {
  bool ok = true;
  for (int i = 0; i < count; ++i) ok &= kivocore::finiteSample(samples[i]) == samples[i];
  return ok;
}

float acceptedCorrectionRatio(float value, float previous) {
  if (!(std::isfinite(value) && value > 0.0f)) return previous;
  return std::clamp(value, kMinCorrectionRatio, kMaxCorrectionRatio);
}

int holdHalfWidthFor(float fundamental, int frameSize, int previous) {
  if (!(std::isfinite(fundamental) && fundamental > 0.0f)) return previous;
  const float spacing = std::min(fundamental, 0.5f) * static_cast<float>(frameSize);
  return std::clamp(static_cast<int>(std::lround(0.75f * spacing)), 1,
                    PitchCorrectorEngine::kEnvelopeHalfWidth);
}

namespace {

// The smallest frame, twice the half width, gives half width + 1 bins, just what the envelope
// estimator requires.
int32_t checkedBins(int frameSize, int hop) {
  if (hop < 1 || frameSize < 2 * PitchCorrectorEngine::kEnvelopeHalfWidth) {
    throw std::invalid_argument("a pitch corrector needs a hop of at least 1 and a frame of at "
                                "least 22 samples, not frame " +
                                std::to_string(frameSize) + ", hop " + std::to_string(hop));
  }
  return frameSize / 2 + 1;
}

}  // namespace

// The other buffers take their size from x, so x must stay declared before them.
PitchCorrectorEngine::PitchCorrectorEngine(int frameSize, int hop, bool formantPreservation)
    : x(static_cast<std::size_t>(checkedBins(frameSize, hop))),
      y(x.size()),
      z(x.size()),
      phases(x.size(), 0.0f),
      magnitudes(x.size(), 0.0f),
      outputPhases(x.size(), 0.0f),
      n(frameSize),
      h(hop),
      driver(kTolerance, kTwoPi / static_cast<float>(frameSize), static_cast<int>(x.size())),
      secondStage(static_cast<int>(x.size()), kEnvelopeHalfWidth, false),
      firstStage(static_cast<int>(x.size()), kEnvelopeHalfWidth, formantPreservation),
      intermediate(static_cast<std::size_t>(frameSize)) {
  fft.init(frameSize);
}

void PitchCorrectorEngine::setFundamental(float cyclesPerSample) {
  firstStage.setHoldHalfWidth(holdHalfWidthFor(cyclesPerSample, n, firstStage.holdHalfWidth()));
}

void PitchCorrectorEngine::processFrame(const float* in, float* out, int length) {
  if (length != n) {
    if (out != nullptr && length > 0) std::fill_n(out, length, 0.0f);
    return;
  }
  if (withinSampleBound(in, n)) {
    fft.forwardReal(in, x.data());
  } else {
    // A rejected frame becomes silence but still runs through the later stages, so the phase
    // history moves on with the stream.
    std::fill(x.begin(), x.end(), std::complex<float>{});
  }
  if (std::fabs(formantRatio - 1.0f) > 1e-4f) {
    // With formant preservation the first stage moves only the harmonics, and the second moves
    // harmonics and envelope together. A ratio of 1.5 and a formant ratio of 1.2 split into 1.25
    // and 1.2.
    firstStage.shift(x, intermediate, ratio / formantRatio);
    secondStage.shift(intermediate, y, formantRatio);
  } else {
    firstStage.shift(x, y, ratio);
  }
  const std::size_t bins = y.size();
  analyseBins(y.data(), bins, phases.data(), magnitudes.data());
  const auto hop = static_cast<float>(h);
  // A partial moved from w to ratio * w still turned by only w * h between frames, which is what
  // the new frequency covers in h / ratio samples.
  driver.process(hop / ratio, hop, phases, magnitudes, outputPhases);
  synthesiseBins(magnitudes.data(), outputPhases.data(), bins, z.data());
  fft.inverseReal(z.data(), out);
}

void PitchCorrectorEngine::reset() {
  for (auto* v : {&x, &y, &z, &intermediate}) std::fill(v->begin(), v->end(), std::complex<float>{});
  for (auto* v : {&phases, &magnitudes, &outputPhases}) std::fill(v->begin(), v->end(), 0.0f);
  firstStage.reset();
  // The stage's own reset leaves the hold width alone. ratio and formantRatio are kept.
  firstStage.setHoldHalfWidth(kEnvelopeHalfWidth);
  secondStage.reset();
  driver.reset();
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
