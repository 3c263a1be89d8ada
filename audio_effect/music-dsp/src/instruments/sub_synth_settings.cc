/*
 * Carries new settings into the live settings of a voice without breaking running glides. Plain
 * fields such as times, modes and switches are assigned directly, while smoothed ones receive only
 * a new target and keep their present value. The envelope overload is reused by the two larger
 * groups, and a field left out of these functions would keep its old value in the voice.
 */
#include "music_dsp/instruments/sub_synth_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {
namespace {

// Assigning the whole SmoothedValue would also overwrite the glide's present value and its rate,
// and so could make a sounding note jump.
void copyTarget(SmoothedValue& to, const SmoothedValue& from) {
  to.setTargetValue(from.getTargetValue());
}

}  // namespace

void copySettingTargets(SubSynthEnvelopeSettings& to, const SubSynthEnvelopeSettings& from) {
  to.attackMs = from.attackMs;
  to.decayMs = from.decayMs;
  copyTarget(to.sustain, from.sustain);
  to.releaseMs = from.releaseMs;
  copyTarget(to.amount, from.amount);
  to.velocitySensitivity = from.velocitySensitivity;
  to.attackCurvature = from.attackCurvature;
  to.decayCurvature = from.decayCurvature;
  to.releaseCurvature = from.releaseCurvature;
}

void copySettingTargets(SubSynthOscillatorGroupSettings& to,
                        const SubSynthOscillatorGroupSettings& from) {
  for (int k = 0; k < 3; ++k) {
    to.waveform[k] = from.waveform[k];
    to.oscillatorOn[k] = from.oscillatorOn[k];
    to.octave[k] = from.octave[k];
    to.semitones[k] = from.semitones[k];
    to.fine[k] = from.fine[k];
    copyTarget(to.pulseWidth[k], from.pulseWidth[k]);
  }
  to.noiseType = from.noiseType;
  // Level and pan have four entries, one more than the waveform oscillators, so they need a loop
  // of their own.
  for (int k = 0; k < 4; ++k) {
    copyTarget(to.level[k], from.level[k]);
    copyTarget(to.pan[k], from.pan[k]);
  }
  copySettingTargets(to.pitchEnvelope, from.pitchEnvelope);
}

void copySettingTargets(SubSynthSubtractiveStageSettings& to,
                        const SubSynthSubtractiveStageSettings& from) {
  // The mode cannot glide, so it switches as soon as the stage next reads it; cutoff, key tracking
  // and resonance move gradually.
  to.filterMode = from.filterMode;
  copyTarget(to.cutoffFrequency, from.cutoffFrequency);
  copyTarget(to.keyTracking, from.keyTracking);
  copyTarget(to.resonance, from.resonance);
  copySettingTargets(to.ampEnvelope, from.ampEnvelope);
  copySettingTargets(to.filterEnvelope, from.filterEnvelope);
}

// An envelope has just these two smoothed fields. They need the rate so that their glides take the
// right time; the other fields are plain values.
void setSmootherSampleRate(SubSynthEnvelopeSettings& settings, double sampleRate) {
  settings.sustain.setSampleRate(sampleRate);
  settings.amount.setSampleRate(sampleRate);
}

// Ends both glides at once by moving the present values to their targets.
void skipSmoothersToTarget(SubSynthEnvelopeSettings& settings) {
  settings.sustain.skipToTarget();
  settings.amount.skipToTarget();
}

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
