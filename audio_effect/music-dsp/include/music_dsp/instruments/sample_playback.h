// The per-sample pieces of sample playback below the sampler voice: note
// frequencies, the tests by which a layer and its samples take a MIDI event,
// and the translation of a voice's settings into its player, stage and
// pitch envelope.
#pragma once

#include <array>
#include <cstdint>

#include "music_dsp/core/midi_event.h"
#include "music_dsp/dsp/envelope_generator.h"
#include "music_dsp/instruments/sampler_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

class ISamplePlayer;
class ISamplerVoiceSubtractiveStage;

// 440 * 2^((n - 69) / 12) for n = 0 .. 127.
std::array<double, 128> buildMidiNoteFrequencyTable();
extern const std::array<double, 128>& midiNoteFrequencies;
// The note clamped to 0 .. 127.
double midiNoteFrequencyFromTable(int note);
double midiNoteToFrequency(double note);
double frequencyToMidiNote(double frequency);

struct MidiNoteRange {
  std::int32_t lower = 0;
  std::int32_t upper = 127;
};

// Controllers and every other message from 0xB0 up pass; notes within the
// range (both bounds inclusive) pass.
bool layerAcceptsEvent(const Core::MidiEvent& event, const MidiNoteRange& range);
// Controllers pass; a note needs a sample whose zone holds it and, unless
// it is a note-off, its velocity.
bool sampleCollectionAcceptsEvent(const Core::MidiEvent& event, const SampleCollection& samples);

// The note's frequency moved by octaves, semitones, finetune and a pitch
// envelope of up to 8 octaves at full amount, its depth scaled by the
// velocity as far as the sensitivity says.
float samplerVoiceFrequency(int note, int octave, int semitones, float finetune,
                            float envelope, float amount, float velocitySensitivity,
                            float velocity);
// Middle C keeps the cutoff.
float keyTrackedCutoff(float cutoff, int note, float keyTracking);

// The smoothed value's current value while it glides, else its target.
float presentValue(const SmoothedValue& value);

void updateSamplePlayer(ISamplePlayer& player, const SamplerVoiceSettings& settings,
                        float pitchEnvelope);
void updateSubtractiveStage(ISamplerVoiceSubtractiveStage& stage,
                            const SamplerVoiceSettings& settings);
template <typename Envelope>
void updateEnvelope(Envelope& envelope, const SamplerEnvelopeSettings& settings) {
  envelope.setAttackMs(settings.times.attack);
  envelope.setDecayMs(settings.times.decay);
  envelope.setSustainLevel(settings.times.sustain);
  envelope.setReleaseDelayMs(settings.times.releaseDelay);
  envelope.setReleaseMs(settings.times.release);
  envelope.setAttackCurvature(settings.attackCurvature);
  envelope.setDecayCurvature(settings.decayCurvature);
  envelope.setReleaseCurvature(settings.releaseCurvature);
}
void updatePitchEnvelope(DSP::EnvelopeGenerator& envelope, const SamplerVoiceSettings& settings);

// The ten smoothed fields: layer gain and pan, cutoff, key tracking,
// resonance, the three envelope amounts, master gain and pan.
void advanceVoiceSmoothers(SamplerVoiceSettings& settings);
void skipVoiceSmoothers(SamplerVoiceSettings& settings);
void setVoiceSmootherSampleRate(SamplerVoiceSettings& settings, double sampleRate);

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
