/*
 * Turns a voice's note, velocity and settings into the figures a sample player and a subtractive
 * stage run on, and decides which MIDI events and sample zones match. The update functions read
 * each smoothed setting through presentValue, which does not move it. Stepping is separate:
 * advanceVoiceSmoothers, skipVoiceSmoothers and setVoiceSmootherSampleRate walk one shared list of
 * smoothers, so a caller steps the settings and then pushes them to the player and stage.
 */
#include "music_dsp/instruments/sample_playback.h"

#include <cmath>

#include "music_dsp/dsp/future.h"
#include "music_dsp/instruments/sampler_voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

const SamplerSampleSettings* SampleCollection::findSample(int note, float velocity) const {
  const SamplerZone* zone = zones.findZone(note, velocity);
  // The zone's offset in the zone list is used as the sample's index, so zones and samples must
  // stay in the same order and be changed together.
  return zone == nullptr ? nullptr : &samples[static_cast<std::size_t>(zone - zones.begin())];
}

SamplerEnvelopeSettings defaultSamplerModulationEnvelope() {
  SamplerEnvelopeSettings envelope;
  envelope.times = {0.0f, 600.0f, 1.0f, 0.0f, 50.0f};
  // With an amount of zero the envelope term in samplerVoiceFrequency vanishes, so these times are
  // not heard as pitch movement until an amount is set.
  envelope.amount = SmoothedValue(0.0f);
  return envelope;
}

std::array<double, 128> buildMidiNoteFrequencyTable() {
  std::array<double, 128> table{};
  for (int n = 0; n < 128; ++n) table[static_cast<std::size_t>(n)] = midiNoteToFrequency(n);
  return table;
}

// The shared constant table holds the same equal-temperament values.
const std::array<double, 128>& midiNoteFrequencies = DSP::midiNoteFrequencyTable;

double midiNoteFrequencyFromTable(int note) {
  // A note outside 0 to 127 takes the nearest end of the table: 140 reads entry 127. Octave and
  // semitone shifts are applied afterwards and may still go beyond that range.
  return midiNoteFrequencies[static_cast<std::size_t>(clampValue(note, 0, 127))];
}

// Note 69 is 440 Hz and 12 notes double it, so 81 gives 880. Fractional notes work too.
double midiNoteToFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

double frequencyToMidiNote(double frequency) { return 12.0 * std::log2(frequency / 440.0) + 69.0; }

bool layerAcceptsEvent(const Core::MidiEvent& event, const MidiNoteRange& range) {
  // MIDI messages from 0xB0 up, such as control change and pitch bend, carry no note number in
  // data1, so the note range cannot apply to them.
  if (event.type >= 0xB0) return true;
  return range.lower <= event.data1 && event.data1 <= range.upper;
}

bool sampleCollectionAcceptsEvent(const Core::MidiEvent& event, const SampleCollection& samples) {
  if (event.type >= 0xB0) return true;
  const float v = static_cast<float>(event.data2) / 127.0f;
  for (const auto& sample : samples) {
    const SamplerZone& zone = sample.zone;
    if (event.data1 < zone.midi_note_lower || event.data1 > zone.midi_note_upper) continue;
    // Types below 0x90 are note offs and skip the velocity test, as a release velocity need not
    // resemble the one that started the note. The lower bound is exclusive and the upper
    // inclusive, so of two zones meeting at 0.5 only the lower one takes exactly 0.5.
    if (event.type < 0x90 || (zone.velocity_lower < v && v <= zone.velocity_upper)) return true;
  }
  return false;
}

float samplerVoiceFrequency(int note, int octave, int semitones, float finetune, float envelope,
                            float amount, float velocitySensitivity, float velocity) {
  // The exponent counts octaves. Envelope 0.5 with amount 0.25 and no velocity sensitivity adds 8
  // * 0.125 = 1 octave, so note 69 sounds at 880 Hz. Sensitivity 0 ignores velocity, and 1 scales
  // the sweep fully by it.
  const float exponent = static_cast<float>(octave) +
                         (static_cast<float>(semitones) + finetune) / 12.0f +
                         8.0f * envelope * amount * lerp(1.0f, velocity, velocitySensitivity);
  return static_cast<float>(midiNoteFrequencyFromTable(note) *
                            static_cast<double>(std::exp2(exponent)));
}

float keyTrackedCutoff(float cutoff, int note, float keyTracking) {
  // Note 60 is the pivot where the cutoff is unchanged. With tracking 1, a 1000 Hz cutoff becomes
  // 2000 at note 72 and 500 at note 48.
  return cutoff * std::exp2(keyTracking * static_cast<float>(note - 60) / 12.0f);
}

float presentValue(const SmoothedValue& value) {
  return value.isSmoothing() ? value.getCurrentValue() : value.getTargetValue();
}

void updateSamplePlayer(ISamplePlayer& player, const SamplerVoiceSettings& settings,
                        float pitchEnvelope) {
  const SamplerPitchSettings& layer = settings.pitch;
  const SamplerPitchSettings& master = settings.masterPitch;
  player.setFrequency(samplerVoiceFrequency(
      settings.note, layer.octave + master.octave, layer.semitones + master.semitones,
      layer.finetune + master.finetune, pitchEnvelope, presentValue(settings.pitchEnvelope.amount),
      settings.pitchEnvelope.velocitySensitivity, settings.velocity));
  player.setGain(presentValue(layer.gain) * presentValue(master.gain));
  // A master pan of 0.5 is neutral. A layer at 0.7 with a master at 0.6 ends at 0.8.
  player.setPan(presentValue(layer.pan) + (presentValue(master.pan) - 0.5f));
}

void updateSubtractiveStage(ISamplerVoiceSubtractiveStage& stage,
                            const SamplerVoiceSettings& settings) {
  const float v = settings.velocity;
  // With amount 0.8, velocity 0.5 and full sensitivity the amplitude is 0.4; with sensitivity 0 it
  // stays 0.8.
  stage.setAmplitude(presentValue(settings.ampEnvelope.amount) *
                     lerp(1.0f, v, settings.ampEnvelope.velocitySensitivity));
  stage.setFilterBypass(settings.filter.bypass);
  stage.setFilterMode(settings.filter.mode);
  stage.setResonance(presentValue(settings.filter.resonance));
  stage.setFilterEnvelopeAmount(presentValue(settings.filterEnvelope.amount) *
                                lerp(1.0f, v, settings.filterEnvelope.velocitySensitivity));
  stage.setCutoff(keyTrackedCutoff(presentValue(settings.filter.cutoff), settings.note,
                                   presentValue(settings.filter.keyTracking)));
  updateEnvelope(stage.getAmpEnvelope(), settings.ampEnvelope);
  updateEnvelope(stage.getFilterEnvelope(), settings.filterEnvelope);
}

void updatePitchEnvelope(DSP::EnvelopeGenerator& envelope, const SamplerVoiceSettings& settings) {
  updateEnvelope(envelope, settings.pitchEnvelope);
}

namespace {
template <typename Visit>
void forEachVoiceSmoother(SamplerVoiceSettings& s, Visit&& visit) {
  // A smoother added to the settings must be added here as well, or it will be neither stepped,
  // skipped nor given a sample rate.
  for (SmoothedValue* value : {&s.pitch.gain, &s.pitch.pan, &s.filter.cutoff, &s.filter.keyTracking,
                               &s.filter.resonance, &s.ampEnvelope.amount, &s.filterEnvelope.amount,
                               &s.pitchEnvelope.amount, &s.masterPitch.gain, &s.masterPitch.pan}) {
    visit(*value);
  }
}
}  // namespace

void advanceVoiceSmoothers(SamplerVoiceSettings& settings) {
  // One call is one step for each smoother, so the call rate sets how fast ramps run.
  forEachVoiceSmoother(settings, [](SmoothedValue& value) { value.getNextValue(); });
}

void skipVoiceSmoothers(SamplerVoiceSettings& settings) {
  forEachVoiceSmoother(settings, [](SmoothedValue& value) { value.skipToTarget(); });
}

void setVoiceSmootherSampleRate(SamplerVoiceSettings& settings, double sampleRate) {
  forEachVoiceSmoother(settings,
                       [sampleRate](SmoothedValue& value) { value.setSampleRate(sampleRate); });
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
