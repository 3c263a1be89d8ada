/*
 * Shifts the pitch of a stereo frame in the frequency domain. Each channel is transformed and its
 * spectrum moved by one or two shifter stages, then a single phase driver picks the output phases
 * of both channels before the inverse transforms. The driver carries phases from frame to frame,
 * so frames must arrive in stream order, with a reset between unrelated streams.
 */
#include "music_dsp/instruments/pitch/correction/stereo_pitch_corrector_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

namespace {

// Called from the initialiser list because the buffers are sized there: a negative size cast to
// size_t would ask for a huge allocation before the constructor body could refuse it.
int32_t checkedFrameSize(int frameSize, int hop) {
  if (hop < 1 || frameSize < 2 * PitchCorrectorEngine::kEnvelopeHalfWidth) {
    throw std::invalid_argument("a stereo pitch corrector needs a hop of at least 1 and a frame "
                                "of at least 22 samples, not frame " +
                                std::to_string(frameSize) + ", hop " + std::to_string(hop));
  }
  return frameSize;
}

}  // namespace

// A frame of 2048 gives 1025 bins, and the phase and magnitude arrays hold 2050 values, left
// channel first. Some sizes are read from other members, so the declaration order in the class
// matters.
StereoPitchCorrectorEngine::StereoPitchCorrectorEngine(int frameSize, int hop)
    : n(checkedFrameSize(frameSize, hop)),
      h(hop),
      numBins(frameSize / 2 + 1),
      left(static_cast<std::size_t>(frameSize), 0.0f),
      right(left.size(), 0.0f),
      xl(static_cast<std::size_t>(numBins)),
      xr(xl.size()),
      yl(xl.size()),
      yr(xl.size()),
      magnitudes(2 * xl.size(), 0.0f),
      phases(magnitudes.size(), 0.0f),
      outputPhases(magnitudes.size(), 0.0f),
      driver(PitchCorrectorEngine::kTolerance, kTwoPi / static_cast<float>(frameSize), numBins),
      secondStage(numBins, PitchCorrectorEngine::kEnvelopeHalfWidth, false),
      firstStage(numBins, PitchCorrectorEngine::kEnvelopeHalfWidth, true),
      intermediate(static_cast<std::size_t>(frameSize)) {
  fft.init(frameSize);
}

void StereoPitchCorrectorEngine::setFundamental(float cyclesPerSample) {
  firstStage.setHoldHalfWidth(holdHalfWidthFor(cyclesPerSample, n, firstStage.holdHalfWidth()));
}

// The two stages multiply to the full ratio: with ratio 1.5 and formantRatio 1.2 the first shifts
// by 1.25 and the second by 1.2.
void StereoPitchCorrectorEngine::shiftChannel(const std::vector<std::complex<float>>& from,
                                              std::vector<std::complex<float>>& to) {
  if (std::fabs(formantRatio - 1.0f) > 1e-4f) {
    firstStage.shift(from, intermediate, ratio / formantRatio);
    secondStage.shift(intermediate, to, formantRatio);
  } else {
    firstStage.shift(from, to, ratio);
  }
}

void StereoPitchCorrectorEngine::processFrame(const DSP::StereoSample* in, DSP::StereoSample* out,
                                              int length) {
  // A wrong length gives silence and leaves the stages and the driver as they were.
  if (length != n) {
    if (out != nullptr && length > 0) std::fill_n(out, length, DSP::StereoSample{});
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    left[i] = in[i].left;
    right[i] = in[i].right;
  }
  for (auto [samples, spectrum] : {std::pair{&left, &xl}, std::pair{&right, &xr}}) {
    if (withinSampleBound(samples->data(), n)) {
      fft.forwardReal(samples->data(), spectrum->data());
    } else {
      // A rejected channel enters as silence while the other is still processed.
      std::fill(spectrum->begin(), spectrum->end(), std::complex<float>{});
    }
  }
  shiftChannel(xl, yl);
  shiftChannel(xr, yr);

  const auto bins = static_cast<std::size_t>(numBins);
  analyseBins(yl.data(), bins, phases.data(), magnitudes.data());
  analyseBins(yr.data(), bins, phases.data() + bins, magnitudes.data() + bins);

  const auto hop = static_cast<float>(h);
  const kivocore::span<const float> allPhases(phases), allMagnitudes(magnitudes);
  const kivocore::span<float> allOutput(outputPhases);
  // A component moved from 0.1 to 0.2 rad per sample still shows its old phase advance, 25.6 rad
  // over a hop of 256. Dividing the hop by the ratio 2 matches that: 0.2 * 128 = 25.6.
  driver.process(hop / ratio, hop, allPhases.first(bins), allMagnitudes.first(bins),
                 allPhases.subspan(bins), allMagnitudes.subspan(bins), allOutput.first(bins),
                 allOutput.subspan(bins));
  synthesiseBins(magnitudes.data(), outputPhases.data(), bins, yl.data());
  synthesiseBins(magnitudes.data() + bins, outputPhases.data() + bins, bins, yr.data());
  fft.inverseReal(yl.data(), left.data());
  fft.inverseReal(yr.data(), right.data());
  for (int32_t i = 0; i < n; ++i) out[i] = {left[i], right[i]};
}

void StereoPitchCorrectorEngine::reset() {
  for (auto* v : {&left, &right, &magnitudes, &phases, &outputPhases}) {
    std::fill(v->begin(), v->end(), 0.0f);
  }
  for (auto* v : {&xl, &xr, &yl, &yr, &intermediate}) {
    std::fill(v->begin(), v->end(), std::complex<float>{});
  }
  firstStage.reset();
  // setFundamental feeds the current width back in, so one left from the old stream would
  // influence the next.
  firstStage.setHoldHalfWidth(PitchCorrectorEngine::kEnvelopeHalfWidth);
  secondStage.reset();
  driver.reset();
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
