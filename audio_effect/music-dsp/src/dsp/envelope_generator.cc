/*
 * Produces an envelope one sample per setGate call, moving through attack, decay, sustain, release
 * delay, release and idle. The constructor fills a table with one function per stage, linear or
 * curved, and setGate runs the entry for the current stage. Setters keep times in milliseconds and
 * as sample counts. startAttack and startRelease turn those counts into steps, so a new time or
 * curvature shapes a ramp from the next start, while the sustain level is read live.
 */
#include "music_dsp/dsp/envelope_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr float kAttackTop = 0.9999999f;
constexpr float kEpsilon = 1.1920929e-7f;

// Written as a negated equality so that NaN counts as a change and reaches the clamping in the
// setters.
bool changed(float stored, float value) { return !(stored == value); }

// Curvature 0 gives 100, 0.25 gives 1 and 1 gives 1e-6. A large ratio puts the aim far past the
// target, so the ramp is nearly straight; a small one bends it sharply.
float curvatureRatio(float curvature) {
  return clampValue(std::pow(10.0f, 2.0f - 8.0f * curvature), 1e-6f, 100.0f);
}

// Distance d over n samples; 0 for no samples.
float linearStep(float n, float d) { return n <= 0.0f ? 0.0f : clampValue(d / n, 0.0f, 1.0f); }

// The multiplier that takes a value from `from` to `to` in n curved steps
// aimed at `aim`.
float curvedCoefficient(float n, float from, float to, float aim) {
  if (n <= 0.0f) return 1.0f;
  // From 0 to 1 in 4 steps with aim 2, the distance to the aim must halve, so the multiplier is
  // 0.5^(1/4), about 0.841.
  return std::pow(clampValue((aim - to) / (aim - from), 0.0f, 1.0f), 1.0f / n);
}

// One curved step; a step that passes `to` lands on it.
float curvedStep(float v, float coefficient, float to, float aim) {
  // Continuing that example, the first step gives 2 - 2 * 0.841, about 0.318. The aim lies beyond
  // the target, so being nearer to the aim than the target is means it was passed.
  const float next = aim + (v - aim) * coefficient;
  return std::fabs(next - aim) < std::fabs(to - aim) ? to : next;
}

using State = EnvelopeGenerator::State;
using Params = EnvelopeParameters<float>;

float attackLinear(State& s, const Params& p, float) {
  // The value from before the step is returned, so a ramp's first output is its starting level.
  const float before = s.value;
  s.value = clampValue(s.value + s.increments.attack, 0.0f, 1.0f);
  if (s.value >= 1.0f) {
    // A decay of no samples has a zero step and would never end, so it is skipped.
    s.stage = p.sustain == 1.0f || p.decay <= 0.0f ? EnvelopeGenerator::kSustain
                                                   : EnvelopeGenerator::kDecay;
  }
  return before;
}

float attackCurved(State& s, const Params& p, float ratio) {
  const float before = s.value;
  s.value = curvedStep(s.value, s.coefficients.attack, 1.0f, 1.0f + ratio);
  // Tested just below 1 because rounding can leave a curved ramp slightly short of the top.
  if (s.value >= kAttackTop) {
    s.stage = p.sustain == 1.0f || p.decay <= 0.0f ? EnvelopeGenerator::kSustain
                                                   : EnvelopeGenerator::kDecay;
  }
  return before;
}

float decayLinear(State& s, const Params& p, float) {
  const float before = s.value;
  // The decay step is negative. Using the live sustain level as the floor also ends the stage if
  // that level is raised above the current value.
  s.value = clampValue(s.value + s.increments.decay, p.sustain, 1.0f);
  if (s.value <= p.sustain) s.stage = EnvelopeGenerator::kSustain;
  return before;
}

float decayCurved(State& s, const Params& p, float ratio) {
  const float before = s.value;
  s.value = curvedStep(s.value, s.coefficients.decay, p.sustain, p.sustain - ratio);
  if (s.value <= p.sustain + kEpsilon) s.stage = EnvelopeGenerator::kSustain;
  return before;
}

float sustain(State& s, const Params& p, float) {
  const float before = s.value;
  // A sustain level changed while holding is taken in one jump, heard on the next sample.
  s.value = p.sustain;
  return before;
}

float releaseDelay(State& s, const Params& p, float) {
  ++s.counter;
  if (static_cast<float>(s.counter) >= p.releaseDelay) {
    s.counter = 0;
    // A release of no samples has a zero step and could not reach zero, so it goes straight to
    // idle.
    s.stage = p.release <= 0.0f ? EnvelopeGenerator::kIdle : EnvelopeGenerator::kRelease;
  }
  return s.value;
}

float releaseLinear(State& s, const Params&, float) {
  const float before = s.value;
  s.value = clampValue(s.value + s.increments.release, 0.0f, 1.0f);
  // The clamp lands on exactly 0, which makes the equality test sound; the curved version needs a
  // tolerance instead.
  if (s.value == 0.0f) s.stage = EnvelopeGenerator::kIdle;
  return before;
}

float releaseCurved(State& s, const Params&, float ratio) {
  const float before = s.value;
  s.value = curvedStep(s.value, s.coefficients.release, 0.0f, -ratio);
  if (std::fabs(s.value) < kEpsilon) s.stage = EnvelopeGenerator::kIdle;
  return before;
}

float idle(State& s, const Params&, float) {
  s.value = 0.0f;
  return 0.0f;
}

// Stages of an unknown curve stand still.
float standStill(State&, const Params&, float) { return 0.0f; }

}  // namespace

EnvelopeGenerator::EnvelopeGenerator(const EnvelopeGeneratorSettings& settings)
    : curve(settings.curve) {
  const bool linear = curve == 0;
  const bool curved = curve == 1;
  stageFunctions[kAttack] = linear ? attackLinear : curved ? attackCurved : standStill;
  stageFunctions[kDecay] = linear ? decayLinear : curved ? decayCurved : standStill;
  stageFunctions[kSustain] = sustain;
  stageFunctions[kReleaseDelay] = releaseDelay;
  stageFunctions[kRelease] = linear ? releaseLinear : curved ? releaseCurved : standStill;
  stageFunctions[kIdle] = idle;
  // The setters come before reset and store values only; no steps are worked out until the gate
  // opens.
  setSustainLevel(settings.sustainLevel);
  setAttackMs(settings.attackMs);
  setDecayMs(settings.decayMs);
  setReleaseDelayMs(settings.releaseDelayMs);
  setReleaseMs(settings.releaseMs);
  setAttackCurvature(settings.attackCurvature);
  setDecayCurvature(settings.decayCurvature);
  setReleaseCurvature(settings.releaseCurvature);
  reset();
}

float EnvelopeGenerator::toSamples(float ms) const {
  const double count = static_cast<double>(ms) * sampleRate * 0.001;
  // Saturated, so that a huge time cannot overflow the count.
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Written to catch NaN too, which gives 0 samples. Otherwise fractions are dropped: 1.5 ms at
  // 44100 Hz is 66.15, so 66.
  if (!(count > -kMax)) return count > 0 ? static_cast<float>(kMax) : 0.0f;
  return static_cast<float>(static_cast<std::int32_t>(std::min(count, kMax)));
}

// Counts are derived again from the stored milliseconds, so repeated rate changes add no rounding
// error. The sustain entry is a level, not a count, and is left alone.
void EnvelopeGenerator::recomputeSampleCounts() {
  samples.attack = toSamples(milliseconds.attack);
  samples.decay = toSamples(milliseconds.decay);
  samples.releaseDelay = toSamples(milliseconds.releaseDelay);
  samples.release = toSamples(milliseconds.release);
}

void EnvelopeGenerator::setSampleRate(double hz) {
  if (!(hz > 0.0)) throw std::runtime_error("Sample rate must be > 0");
  sampleRate = hz;
  recomputeSampleCounts();
}

void EnvelopeGenerator::setTime(float& storedMs, float& count, float ms) {
  if (!changed(storedMs, ms)) return;
  // The argument order matters: max returns its first argument when the comparison with NaN fails,
  // so NaN becomes 0.
  storedMs = std::max(0.0f, ms);
  count = toSamples(storedMs);
}

void EnvelopeGenerator::setAttackMs(float ms) { setTime(milliseconds.attack, samples.attack, ms); }

void EnvelopeGenerator::setDecayMs(float ms) { setTime(milliseconds.decay, samples.decay, ms); }

void EnvelopeGenerator::setReleaseDelayMs(float ms) {
  setTime(milliseconds.releaseDelay, samples.releaseDelay, ms);
}

void EnvelopeGenerator::setReleaseMs(float ms) { setTime(milliseconds.release, samples.release, ms); }

void EnvelopeGenerator::setSustainLevel(float level) {
  if (!changed(samples.sustain, level)) return;
  samples.sustain = std::isnan(level) ? 0.0f : clampValue(level, 0.0f, 1.0f);
}

void EnvelopeGenerator::setCurvature(float& stored, float& ratio, float c) {
  if (!changed(stored, c)) return;
  stored = std::isnan(c) ? 0.0f : clampValue(c, 0.0f, 1.0f);
  // Derived from the clamped value, so the ratio stays within the range the curves expect.
  ratio = curvatureRatio(stored);
}

void EnvelopeGenerator::setAttackCurvature(float c) { setCurvature(attackCurvature, attackRatio, c); }

void EnvelopeGenerator::setDecayCurvature(float c) { setCurvature(decayCurvature, decayRatio, c); }

void EnvelopeGenerator::setReleaseCurvature(float c) {
  setCurvature(releaseCurvature, releaseRatio, c);
}

void EnvelopeGenerator::setFromParameters(const EnvelopeParameters<float>& ms,
                                          float attackCurvature_, float decayCurvature_,
                                          float releaseCurvature_) {
  setAttackMs(ms.attack);
  setDecayMs(ms.decay);
  setSustainLevel(ms.sustain);
  setReleaseDelayMs(ms.releaseDelay);
  setReleaseMs(ms.release);
  setAttackCurvature(attackCurvature_);
  setDecayCurvature(decayCurvature_);
  setReleaseCurvature(releaseCurvature_);
}

void EnvelopeGenerator::reset() {
  state.stage = kIdle;
  state.value = 0.0f;
  state.counter = 0;
}

void EnvelopeGenerator::startRelease() {
  state.stage = kReleaseDelay;
  if (samples.releaseDelay <= 0.0f) state.stage = kRelease;
  // Measured from the present level, so a release begun partway through an attack still takes its
  // full time: 0.5 over 100 samples steps by -0.005. The delay stage leaves the value unchanged,
  // so these steps still fit when it ends.
  state.increments.release = -linearStep(samples.release, state.value);
  state.coefficients.release = curvedCoefficient(samples.release, state.value, 0.0f, -releaseRatio);
  if (samples.releaseDelay <= 0.0f && samples.release <= 0.0f) {
    state.stage = kIdle;
    state.value = 0.0f;
  }
}

void EnvelopeGenerator::startAttack() {
  state.stage = kAttack;
  // Restarting during a release climbs from the current level without a jump: from 0.4 over 60
  // samples the step is 0.01.
  state.increments.attack = linearStep(samples.attack, 1.0f - state.value);
  state.coefficients.attack = curvedCoefficient(samples.attack, state.value, 1.0f, 1.0f + attackRatio);
  // Decay is prepared here from the peak of 1, where attack ends.
  state.increments.decay = -linearStep(samples.decay, 1.0f - samples.sustain);
  state.coefficients.decay =
      curvedCoefficient(samples.decay, 1.0f, samples.sustain, samples.sustain - decayRatio);
  // With no attack the level jumps to 1, and the same setGate call then runs the next stage.
  if (samples.attack <= 0.0f) {
    state.stage = kDecay;
    state.value = 1.0f;
    if (samples.decay <= 0.0f) state.stage = kSustain;
  }
}

float EnvelopeGenerator::setGate(float gate) {
  // A gate below 0.5 acts in these stages alone, so a closed gate does not restart a release
  // already under way.
  const bool moving = state.stage == kAttack || state.stage == kDecay || state.stage == kSustain;
  if (moving && gate < 0.5f) {
    startRelease();
  } else if (!moving && gate >= 0.5f) {
    startAttack();
  }
  // Chosen after any stage change above, so the function called gets the ratio of its own stage.
  const float ratio = state.stage == kAttack    ? attackRatio
                      : state.stage == kDecay   ? decayRatio
                      : state.stage == kRelease ? releaseRatio
                                                : 0.0f;
  return stageFunctions[state.stage](state, samples, ratio);
}

// True when another setGate call with the same gate would return the same value and leave the
// state as it is. The value pointer is written only then, and must be valid.
bool EnvelopeGenerator::isSteady(float gate, float* value) const {
  const bool sustaining = gate >= 0.5f && state.stage == kSustain && state.value == samples.sustain;
  const bool idling = gate < 0.5f && state.stage == kIdle && state.value == 0.0f;
  if (!sustaining && !idling) return false;
  *value = state.value;
  return true;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
