/*
 * Does the phase propagation of the mono vocoder for two channels at once, so that the phase
 * relation between left and right survives along with that between bins. Both channels lie in one
 * array, left first, and share one heap, so the louder channel at a bin tends to set the phase and
 * the other follows. The driver packs the separate spans into that layout, runs the integrator,
 * saves the frame as history and unpacks the result. Frames must arrive in order, since each one
 * advances from the output phases of the one before.
 */
#include "music_dsp/instruments/pitch/correction/phase_vocoder_stereo.h"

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
    throw std::invalid_argument("a stereo phase vocoder needs at least one bin, not " +
                                std::to_string(bins));
  }
  return bins;
}

}  // namespace

// Each of the 2 * bins entries is pushed at most twice, as a seed and when assigned from another
// entry, so 4 * bins is the most a frame can need and the heap has room to spare.
StereoPhaseVocoder::StereoPhaseVocoder(float tolerance_, float binSpacing, int bins)
    : heap_(6 * static_cast<std::size_t>(checkedBins(bins))),
      tolerance(tolerance_),
      numBins(bins),
      done(2 * static_cast<std::size_t>(bins), 0),
      omega(binSpacing) {}

// Entry `to` (bin `bin` of channel `channel`) takes the phase of the already
// assigned entry `from` plus their analysis phase difference, and joins the
// heap with its own magnitude.
void StereoPhaseVocoder::assignFrom(int32_t from, int32_t to, int32_t bin, int32_t channel,
                                    const float* magnitudes, const float* phases,
                                    float* outputPhases) {
  outputPhases[to] = principalArgument(outputPhases[from] + (phases[to] - phases[from]));
  // locked is a member set by integrate for the current frame, so this must not run before
  // integrate has computed it. A quieter entry still gets its phase but spreads it no further.
  if (magnitudes[to] > locked) heap_.push(key({magnitudes[to], bin, false, channel}));
  done[to] = 1;
  --remaining;
}

void StereoPhaseVocoder::integrate(float analysisHop, float synthesisHop,
                                   const float* magnitudes, const float* phases,
                                   const float* previousMagnitudes, const float* previousPhases,
                                   const float* previousOutputPhases, float* outputPhases) {
  const int32_t entries = 2 * numBins;
  float largest = 0.0f;
  for (int32_t i = 0; i < entries; ++i) {
    // One maximum over both channels makes the levels common to them: a channel far quieter than
    // the other can fall below the threshold as a whole and get random phases.
    largest = std::max(largest, std::max(previousMagnitudes[i], magnitudes[i]));
  }
  const float threshold = tolerance * largest;
  locked = PhaseVocoder::kLockTolerance * largest;

  heap_.clear();
  remaining = 0;
  for (int32_t channel = 0; channel < 2; ++channel) {
    for (int32_t k = 0; k < numBins; ++k) {
      // With 513 bins, bin 10 is entry 10 on the left and entry 523 on the right.
      const int32_t i = channel * numBins + k;
      if (std::max(previousMagnitudes[i], magnitudes[i]) > threshold) {
        // The seed is ranked by its previous magnitude, because it carries the previous frame's
        // output phase forward.
        if (previousMagnitudes[i] > locked) heap_.push(key({previousMagnitudes[i], k, true, channel}));
        assert(heap_.error_flag == decltype(heap_)::Error::NONE);
        done[i] = 0;
        ++remaining;
      } else {
        outputPhases[i] = randomPhase();
        done[i] = 1;
      }
    }
  }

  while (remaining > 0 && !heap_.empty()) {
    const Element e = element(heap_.top());
    heap_.pop();
    const int32_t b = e.bin;
    const int32_t i = e.channel * numBins + b;
    if (e.fromPreviousFrame) {
      // The entry was already reached from a neighbour or from the other channel, and that phase
      // stands.
      if (done[i]) continue;
      // The frequency comes from the bin number b, not the entry index i, which for the right
      // channel is offset by numBins.
      const float w = instantaneousFrequency(static_cast<float>(b) * omega, analysisHop,
                                             phases[i] - previousPhases[i]);
      outputPhases[i] = principalArgument(previousOutputPhases[i] + synthesisHop * w);
      done[i] = 1;
      --remaining;
    }
    for (const int32_t m : {b + 1, b - 1}) {
      // The range check is on the bin, before the channel offset is added; otherwise the last left
      // bin would spread into the first right one.
      if (m < 0 || m >= numBins) continue;
      const int32_t j = e.channel * numBins + m;
      if (!done[j]) assignFrom(i, j, m, e.channel, magnitudes, phases, outputPhases);
    }
    // Only a seed crosses to the other channel, at its own bin. An entry assigned within this
    // frame spreads along its own channel only.
    if (e.fromPreviousFrame) {
      const int32_t other = 1 - e.channel;
      const int32_t o = other * numBins + b;
      if (!done[o]) assignFrom(i, o, b, other, magnitudes, phases, outputPhases);
    }
  }
  // What is left lies below the locking level: per bin, the channel that
  // was louder advances by its own frequency, as its seed would have done
  // had it come to the top, and the other keeps their phase difference.
  for (int32_t k = 0; remaining > 0 && k < numBins; ++k) {
    const int32_t l = k, r = numBins + k;
    if (done[l] && done[r]) continue;
    // If just one channel is left at this bin, it leads and advances alone. If both are left, the
    // larger previous magnitude leads and a tie goes to the left: 0.02 against 0.03 makes the
    // right channel lead.
    const int32_t lead = !done[l] && (done[r] || previousMagnitudes[l] >= previousMagnitudes[r]) ? l : r;
    const float w = instantaneousFrequency(static_cast<float>(k) * omega, analysisHop,
                                           phases[lead] - previousPhases[lead]);
    outputPhases[lead] = principalArgument(previousOutputPhases[lead] + synthesisHop * w);
    done[lead] = 1;
    --remaining;
    const int32_t follow = lead == l ? r : l;
    // True only when both channels were left. The follower takes the lead's new phase plus the
    // analysed difference, so the stereo image at this bin is kept.
    if (!done[follow]) {
      outputPhases[follow] =
          principalArgument(outputPhases[lead] + (phases[follow] - phases[lead]));
      done[follow] = 1;
      --remaining;
    }
  }
}

// integrate sets all of this up afresh on every call; the history that matters between frames
// lives in the driver.
void StereoPhaseVocoder::reset() {
  std::fill(done.begin(), done.end(), uint8_t{0});
  heap_.clear();
  remaining = 0;
}

StereoPhaseVocoderDriver::StereoPhaseVocoderDriver(float tolerance, float binSpacing, int bins)
    : previousPhases(2 * static_cast<std::size_t>(checkedBins(bins)), 0.0f),
      previousMagnitudes(2 * static_cast<std::size_t>(bins), 0.0f),
      previousOutputPhases(2 * static_cast<std::size_t>(bins), 0.0f),
      currentPhases(2 * static_cast<std::size_t>(bins), 0.0f),
      currentMagnitudes(2 * static_cast<std::size_t>(bins), 0.0f),
      outputPhases(2 * static_cast<std::size_t>(bins), 0.0f),
      vocoder(tolerance, binSpacing, bins),
      numBins(bins) {}

// Returns false on a short span before any state changes. The inputs are copied first and the
// outputs written last, so an output span may share storage with an input span.
bool StereoPhaseVocoderDriver::process(float analysisHop, float synthesisHop,
                                       kivocore::span<const float> leftPhases,
                                       kivocore::span<const float> leftMagnitudes,
                                       kivocore::span<const float> rightPhases,
                                       kivocore::span<const float> rightMagnitudes,
                                       kivocore::span<float> leftOutputPhases,
                                       kivocore::span<float> rightOutputPhases) {
  const auto n = static_cast<std::size_t>(numBins);
  if (leftPhases.size() < n || leftMagnitudes.size() < n || rightPhases.size() < n ||
      rightMagnitudes.size() < n || leftOutputPhases.size() < n || rightOutputPhases.size() < n) {
    return false;
  }
  std::copy_n(leftPhases.data(), n, currentPhases.data());
  std::copy_n(rightPhases.data(), n, currentPhases.data() + n);
  std::copy_n(leftMagnitudes.data(), n, currentMagnitudes.data());
  std::copy_n(rightMagnitudes.data(), n, currentMagnitudes.data() + n);
  if (!hasPrevious) {
    // All six vectors have 2 * bins elements, so these whole-vector assignments copy without
    // allocating.
    outputPhases = currentPhases;
    hasPrevious = true;
  } else {
    vocoder.integrate(analysisHop, synthesisHop, currentMagnitudes.data(), currentPhases.data(),
                      previousMagnitudes.data(), previousPhases.data(),
                      previousOutputPhases.data(), outputPhases.data());
  }
  // The history is saved only after integrate has read the previous frame from it.
  previousOutputPhases = outputPhases;
  previousPhases = currentPhases;
  previousMagnitudes = currentMagnitudes;
  std::copy_n(outputPhases.data(), n, leftOutputPhases.data());
  std::copy_n(outputPhases.data() + n, n, rightOutputPhases.data());
  return true;
}

void StereoPhaseVocoderDriver::reset() {
  for (auto* v : {&previousPhases, &previousMagnitudes, &previousOutputPhases, &currentPhases,
                  &currentMagnitudes, &outputPhases}) {
    std::fill(v->begin(), v->end(), 0.0f);
  }
  vocoder.reset();
  hasPrevious = false;
}

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
