/*
 * Computes output phases for a frame whose synthesis hop differs from its analysis hop, keeping
 * partials continuous in time and neighbouring bins aligned. The integrator works from the loudest
 * bin outwards: a heap holds seeds from the previous frame and bins already assigned in this one,
 * and each popped entry passes its phase to its undone neighbours. The driver owns the history the
 * integrator needs and saves it after each frame, so frames must arrive in order.
 */
#include "music_dsp/instruments/pitch/correction/phase_vocoder.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

namespace {

int32_t checkedBins(int bins) {
  if (bins < 1) {
    throw std::invalid_argument("a phase vocoder needs at least one bin, not " +
                                std::to_string(bins));
  }
  return bins;
}

}  // namespace

// A bin enters the heap at most twice in a frame, once as a seed and once when a neighbour assigns
// it, hence two entries per bin.
PhaseVocoder::PhaseVocoder(float tolerance_, float binSpacing, int bins)
    : heap_(2 * static_cast<std::size_t>(checkedBins(bins))),
      tolerance(tolerance_),
      omega(binSpacing),
      numBins(bins),
      done(static_cast<std::size_t>(bins), 0) {}

void PhaseVocoder::integrate(float analysisHop, float synthesisHop, const float* magnitudes,
                             const float* phases, const float* previousMagnitudes,
                             const float* previousPhases, const float* previousOutputPhases,
                             float* outputPhases) {
  float largest = 0.0f;
  for (int32_t k = 0; k < numBins; ++k) {
    largest = std::max(largest, std::max(previousMagnitudes[k], magnitudes[k]));
  }
  // Both levels are relative to the loudest bin of the two frames. In full silence both are 0 and
  // no magnitude exceeds them, so every bin takes the random branch.
  const float threshold = tolerance * largest;
  const float locked = kLockTolerance * largest;

  heap_.clear();
  remaining = 0;
  for (int32_t k = 0; k < numBins; ++k) {
    const float m = std::max(previousMagnitudes[k], magnitudes[k]);
    if (m > threshold) {
      // A bin that is loud only in the current frame gets no seed, but still counts as remaining
      // and can be reached from a neighbour.
      if (previousMagnitudes[k] > locked) heap_.push(key({previousMagnitudes[k], k, true}));
      assert(heap_.error_flag == decltype(heap_)::Error::NONE);
      done[k] = 0;
      ++remaining;
    } else {
      // Marking the bin as done also keeps neighbours from overwriting the random phase or
      // spreading through it.
      outputPhases[k] = randomPhase();
      done[k] = 1;
    }
  }

  // The heap runs dry once every bin above the locking level is done (or
  // if the ordering was broken, by a NaN magnitude); the rest follow below.
  while (remaining > 0 && !heap_.empty()) {
    const Element e = element(heap_.top());
    heap_.pop();
    const int32_t b = e.bin;
    if (e.fromPreviousFrame) {
      // A neighbour got here first; the bin's own current-frame entry, if it was loud enough for
      // one, does the spreading.
      if (done[b]) continue;
      // The phase change over the analysis hop gives the bin's actual frequency, which then
      // advances the previous output phase over the synthesis hop.
      const float w =
          instantaneousFrequency(static_cast<float>(b) * omega, analysisHop,
                                 phases[b] - previousPhases[b]);
      outputPhases[b] = principalArgument(previousOutputPhases[b] + synthesisHop * w);
      done[b] = 1;
      --remaining;
    }
    for (const int32_t m : {b + 1, b - 1}) {
      if (m < 0 || m >= numBins || done[m]) continue;
      // Keeps the analysed phase difference between neighbours: with analysis phases 0.2 and 0.5
      // and an output phase of 1.0 at b, m gets 1.3.
      outputPhases[m] = principalArgument(outputPhases[b] + (phases[m] - phases[b]));
      if (magnitudes[m] > locked) heap_.push(key({magnitudes[m], m, false}));
      done[m] = 1;
      --remaining;
    }
  }
  // What is left lies below the locking level: each bin advances by its own
  // frequency, as its seed would have done had it come to the top.
  for (int32_t k = 0; remaining > 0 && k < numBins; ++k) {
    if (done[k]) continue;
    const float w = instantaneousFrequency(static_cast<float>(k) * omega, analysisHop,
                                           phases[k] - previousPhases[k]);
    outputPhases[k] = principalArgument(previousOutputPhases[k] + synthesisHop * w);
    done[k] = 1;
    --remaining;
  }
}

PhaseVocoderDriver::PhaseVocoderDriver(float tolerance, float binSpacing, int bins)
    : previousPhases(static_cast<std::size_t>(checkedBins(bins)), 0.0f),
      previousMagnitudes(static_cast<std::size_t>(bins), 0.0f),
      previousOutputPhases(static_cast<std::size_t>(bins), 0.0f),
      vocoder(tolerance, binSpacing, bins),
      numBins(bins) {}

// Returns false on a short span without touching the history. outputPhases must not share storage
// with phases, which are read again after the output is written.
bool PhaseVocoderDriver::process(float analysisHop, float synthesisHop,
                                 kivocore::span<const float> phases,
                                 kivocore::span<const float> magnitudes,
                                 kivocore::span<float> outputPhases) {
  const auto n = static_cast<std::size_t>(numBins);
  if (phases.size() < n || magnitudes.size() < n || outputPhases.size() < n) return false;
  // The first frame has nothing to advance from, so its phases pass through unchanged and become
  // the starting point.
  if (!hasPrevious) {
    std::copy_n(phases.data(), n, outputPhases.data());
    hasPrevious = true;
  } else {
    vocoder.integrate(analysisHop, synthesisHop, magnitudes.data(), phases.data(),
                      previousMagnitudes.data(), previousPhases.data(),
                      previousOutputPhases.data(), outputPhases.data());
  }
  std::copy_n(outputPhases.data(), n, previousOutputPhases.data());
  std::copy_n(phases.data(), n, previousPhases.data());
  std::copy_n(magnitudes.data(), n, previousMagnitudes.data());
  return true;
}

// Clearing hasPrevious is what makes the next frame pass through as a first one.
void PhaseVocoderDriver::reset() {
  std::fill(previousPhases.begin(), previousPhases.end(), 0.0f);
  std::fill(previousMagnitudes.begin(), previousMagnitudes.end(), 0.0f);
  std::fill(previousOutputPhases.begin(), previousOutputPhases.end(), 0.0f);
  hasPrevious = false;
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
