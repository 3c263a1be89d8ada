/*
 * Filters a voice's stereo signal and shapes its loudness, working out cutoff, damping and gain
 * anew for each sample. The cutoff combines the smoothed setting with LFO modulation, key tracking
 * and the filter envelope, all added up in octaves; the amplitude envelope scales the filtered
 * signal. Modes, times and curvatures are taken from the settings once per render call, while
 * smoothed values move on every sample. prepare sets the rates and ends in a reset, so smoothers
 * start at their targets.
 */
#include "music_dsp/instruments/sub_synth_voice_subtractive_stage.h"

#include <algorithm>
#include <cmath>

#include "music_dsp/dsp/future.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {
namespace {

// Times and sustain are left at the defaults here, since render writes them from the settings
// before either envelope runs.
EnvelopeGeneratorSettings stageEnvelope(float attackCurve, float decayCurve, float releaseCurve) {
  EnvelopeGeneratorSettings s;
  s.curve = 1;
  s.attackCurvature = attackCurve;
  s.decayCurvature = decayCurve;
  s.releaseCurvature = releaseCurve;
  return s;
}

// Times and curvatures switch at a render call; the sustain level glides.
void applyEnvelopeSettings(DSP::SustainPedalEnvelope& envelope,
                           const SubSynthEnvelopeSettings& settings) {
  envelope.setAttackMs(settings.attackMs);
  envelope.setDecayMs(settings.decayMs);
  envelope.setSustainLevel(presentValue(settings.sustain));
  envelope.setReleaseMs(settings.releaseMs);
  envelope.setAttackCurvature(settings.attackCurvature);
  envelope.setDecayCurvature(settings.decayCurvature);
  envelope.setReleaseCurvature(settings.releaseCurvature);
}

}  // namespace

SubSynthVoiceSubtractiveStage::SubSynthVoiceSubtractiveStage()
    : filters{DSP::StateVariableFilter(DSP::FilterType::LowPass, true),
              DSP::StateVariableFilter(DSP::FilterType::LowPass, true)},
      ampEnvelope(stageEnvelope(0.31536f, 0.75f, 0.75f)),
      filterEnvelope(stageEnvelope(0.0f, 0.0f, 0.0f)) {}

// The one list of smoothed settings for setting rates, skipping to targets and stepping. A new
// smoothed setting has to be added here, or it would miss all three.
template <typename F>
void SubSynthVoiceSubtractiveStage::forEachSmoother(F f) {
  f(settings.cutoffFrequency);
  f(settings.keyTracking);
  f(settings.resonance);
  f(settings.ampEnvelope.sustain);
  f(settings.ampEnvelope.amount);
  f(settings.filterEnvelope.sustain);
  f(settings.filterEnvelope.amount);
}

void SubSynthVoiceSubtractiveStage::prepare(double rate) {
  sampleRate = rate;
  ampEnvelope.setSampleRate(rate);
  filterEnvelope.setSampleRate(rate);
  for (auto& filter : filters) filter.setSampleRate(rate);
  forEachSmoother([rate](SmoothedValue& v) { v.setSampleRate(rate); });
  // Comes last so that the filters and envelopes start clean at the new rate.
  reset();
}

void SubSynthVoiceSubtractiveStage::reset() {
  ampEnvelope.reset();
  filterEnvelope.reset();
  for (auto& filter : filters) filter.reset();
  forEachSmoother([](SmoothedValue& v) { v.skipToTarget(); });
}

void SubSynthVoiceSubtractiveStage::render(const SubtractiveStageRenderContext& context) {
  applyEnvelopeSettings(ampEnvelope, settings.ampEnvelope);
  applyEnvelopeSettings(filterEnvelope, settings.filterEnvelope);
  // Codes past the filter's types fall back to the nearest one.
  const auto type = static_cast<DSP::FilterType>(clampValue(settings.filterMode, 0, 9));
  for (auto& filter : filters) {
    // The type is set only when it differs, so an unchanged mode leaves the running filter alone.
    if (filter.getType() != type) filter.setType(type);
  }
  const float maxCutoff = static_cast<float>(kMaxCutoffRatio * sampleRate);
  // Distance from note 60 in octaves: note 72 gives 1, note 48 gives -1. Key tracking scales it
  // below.
  const float noteOffset = static_cast<float>(context.note - 60) / 12.0f;
  // Sensitivity 0 gives a factor of 1 at any velocity, and 1 gives the velocity itself. With 0.5
  // and a velocity of 0.6 the factor is 1 + 0.5 * (0.6 - 1) = 0.8.
  const float ampVelocity = 1.0f + settings.ampEnvelope.velocitySensitivity * (context.velocity - 1.0f);
  const float filterVelocity =
      1.0f + settings.filterEnvelope.velocitySensitivity * (context.velocity - 1.0f);
  for (std::int32_t i = 0; i < context.numSamples; ++i) {
    // Every smoother steps exactly once per sample, before its value is used, so both channels see
    // the same settings.
    forEachSmoother([](SmoothedValue& v) { v.getNextValue(); });
    // Repeated for each sample so that a gliding sustain level reaches the envelopes within the
    // block, not only at its start.
    ampEnvelope.setSustainLevel(presentValue(settings.ampEnvelope.sustain));
    filterEnvelope.setSustainLevel(presentValue(settings.filterEnvelope.sustain));
    const float ampGain =
        ampEnvelope.process(context.gate) * presentValue(settings.ampEnvelope.amount) * ampVelocity;
    const float filterAmount = presentValue(settings.filterEnvelope.amount) * filterVelocity;
    const float filterValue = filterEnvelope.process(context.gate);
    // One power of two for both octave offsets; it is the same product.
    const float octaves = 8.0f * context.modulation.at(FilterCutoff, i) +
                          presentValue(settings.keyTracking) * noteOffset +
                          8.0f * filterValue * filterAmount;
    // The power is worked out only when the sum changes, which spares the costly call on steady
    // notes. Modulation 0.125, key tracking 1 at note 72 and a filter amount of 0 give 1 + 1 + 0 =
    // 2 octaves, a factor of 4. The two stored values must change together.
    if (octaves != lastOctaves) {
      lastOctaves = octaves;
      octaveFactor = std::exp2(octaves);
    }
    // The comparison also takes a NaN cutoff to the ceiling.
    float cutoff = presentValue(settings.cutoffFrequency) * octaveFactor;
    if (!(cutoff < maxCutoff)) cutoff = maxCutoff;
    // Converts resonance to damping: 0.5 gives 1 and 2 gives 0.25. The resonance must not be 0.
    const float damping = 1.0f / (2.0f * presentValue(settings.resonance));
    for (auto& filter : filters) {
      filter.setCutoffFrequency(cutoff);
      filter.setResonance(damping);
    }
    // Each channel has its own filter because a filter carries state from sample to sample. The
    // gain comes after it, so the envelope does not alter the level entering the filter.
    context.output[i].left = filters[0].processSample(context.input[i].left) * ampGain;
    context.output[i].right = filters[1].processSample(context.input[i].right) * ampGain;
  }
}

void SubSynthVoiceSubtractiveStage::setSustainPedal(float value) {
  // Both envelopes share the pedal threshold, so loudness and filter hold or release together. A
  // controller byte of 64 divided by 127 is about 0.504 and holds; 63 gives about 0.496 and does
  // not.
  ampEnvelope.setReleaseHold(value >= 0.5f);
  filterEnvelope.setReleaseHold(value >= 0.5f);
}

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
