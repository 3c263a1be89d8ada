/*
 * Builds the sampler's flat parameter list and copies values both ways between it and the settings
 * held in each layer's voices. createParameters appends every parameter and records its position
 * in an index structure, which the other functions use instead of names or fixed numbers.
 * applyParametersToSampler writes parameters out to the voices, and setParametersFromSampler reads
 * them back from a sampler. The two directions must mirror each other: a setting that is applied
 * but not read back would be overwritten by the parameter's old value at the next apply.
 */
#include "music_dsp/processors/sampler_processor_utilities.h"

#include <algorithm>

#include "music_dsp/dsp/filter_type.h"
#include "music_dsp/instruments/sampler_description.h"
#include "music_dsp/processors/decibels.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SamplerProcessorUtilities {
namespace {

using Instruments::VoicingMode;
using Instruments::Sampler::SamplerEnvelopeSettings;
using Instruments::Sampler::SamplerLayerSettings;
using Instruments::Sampler::SamplerPitchSettings;
using Instruments::Sampler::SamplerVoiceSettings;
using Scaling = Parameter::ScalingMode;

// What differs between a layer's envelopes when their parameters are created. The settings are
// held by reference, so the object passed in must outlive the appendEnvelope call.
struct EnvelopeDefaults {
  const char* name;
  float amountMin;
  const SamplerEnvelopeSettings& settings;
};

// Appends the nine parameters of one envelope, with defaults taken from the given settings, and
// returns their positions in the list.
SamplerEnvelopeParameterIndices appendEnvelope(Parameters& p, int layer,
                                               const EnvelopeDefaults& envelope) {
  // For layer 2, envelope "Filter" and base "Decay ms" this gives "L2 Filter Env Decay ms". The
  // layer and envelope parts keep names unique, which matters because saved values are looked up
  // by name.
  const auto name = [&](const char* base) {
    return layerParameterName(layer, std::string(envelope.name) + " Env " + base);
  };
  const SamplerEnvelopeSettings& d = envelope.settings;
  SamplerEnvelopeParameterIndices i;
  i.amount = appendFloatParameter(p, name("Amount"), envelope.amountMin, 1.0f,
                                  d.amount.getTargetValue(), Scaling::Linear, 1.0f);
  i.velocitySensitivity = appendFloatParameter(p, name("Velocity Sensitivity"), 0.0f, 1.0f,
                                               d.velocitySensitivity, Scaling::Linear, 1.0f);
  i.attackMs =
      appendFloatParameter(p, name("Attack ms"), 0.0f, 20000.0f, d.times.attack, Scaling::Power, 2.5f);
  i.attackCurvature = appendFloatParameter(p, name("Attack Curvature"), 0.0f, 1.0f,
                                           d.attackCurvature, Scaling::Linear, 1.0f);
  i.decayMs =
      appendFloatParameter(p, name("Decay ms"), 1.5f, 20000.0f, d.times.decay, Scaling::Power, 2.5f);
  i.decayCurvature = appendFloatParameter(p, name("Decay Curvature"), 0.0f, 1.0f, d.decayCurvature,
                                          Scaling::Linear, 1.0f);
  i.sustainLevel = appendFloatParameter(p, name("Sustain Level"), 0.0f, 1.0f, d.times.sustain,
                                        Scaling::Linear, 1.0f);
  i.releaseMs = appendFloatParameter(p, name("Release ms"), 1.5f, 20000.0f, d.times.release,
                                     Scaling::Power, 2.5f);
  i.releaseCurvature = appendFloatParameter(p, name("Release Curvature"), 0.0f, 1.0f,
                                            d.releaseCurvature, Scaling::Linear, 1.0f);
  return i;
}

// Appends all parameters of one layer. The layer number counts from 1 and serves only to form the
// names; the positions are returned to the caller.
SamplerLayerParameterIndices appendLayer(Parameters& p, int layer) {
  const auto name = [layer](const char* base) { return layerParameterName(layer, base); };
  SamplerLayerParameterIndices i;
  i.voicingMode = appendChoiceParameter(
      p, name("Voicing Mode"), 3, static_cast<int>(VoicingMode::Poly),
      [](int choice) {
        return Instruments::Sampler::voicingModeName(static_cast<VoicingMode>(choice));
      },
      // Unlike the description, a text that names no mode gives Mono here.
      [](const std::string& text) {
        // These numbers are later cast to VoicingMode by applyParametersToSampler, so they have to
        // follow the order of that enum, as the cast in the lambda above does.
        if (text == "Legato") return 1;
        if (text == "Poly") return 2;
        return 0;
      });
  i.polyphony = appendIntParameter(p, name("Polyphony"), 1, 16, 6);
  i.usingOneShot = appendBoolParameter(p, name("Using One Shot"), false);
  i.octave = appendIntParameter(p, name("Octave"), -4, 4, 0);
  i.pitch = appendIntParameter(p, name("Pitch"), -11, 11, 0);
  i.finetune = appendFloatParameter(p, name("Finetune"), -1.0f, 1.0f, 0.0f, Scaling::Linear, 1.0f);
  i.gain = appendFloatParameter(p, name("Gain"), 0.0f, 1.0f, 1.0f, Scaling::Power, 2.5f);
  // The plain range of -1 to 1 is what the parameter shows; the voices receive the normalised
  // position instead, see applyLayer.
  i.pan = appendFloatParameter(p, name("Pan"), -1.0f, 1.0f, 0.0f, Scaling::Linear, 1.0f);
  i.filterBypass = appendBoolParameter(p, name("Filter Bypass"), true);
  i.filterFrequency = appendFloatParameter(p, name("Filter Frequency"), 20.0f, 20000.0f, 20000.0f,
                                           Scaling::Logarithmic, 1.0f);
  i.filterKeyTracking = appendFloatParameter(p, name("Filter Frequency Key Tracking"), 0.0f, 1.0f,
                                             0.0f, Scaling::Linear, 1.0f);
  i.filterResonance = appendFloatParameter(p, name("Filter Resonance"), 0.1f, 20.0f, 1.0f,
                                           Scaling::Linear, 1.0f);
  i.filterMode = appendChoiceParameter(
      p, name("Filter Mode"), 3, 0,
      [](int choice) { return DSP::filterTypeToString(static_cast<DSP::FilterType>(choice)); },
      [](const std::string& text) { return static_cast<int>(DSP::filterTypeFromString(text)); });
  // A named local, because EnvelopeDefaults keeps a reference to it through both calls below.
  const auto modulation = Instruments::Sampler::defaultSamplerModulationEnvelope();
  i.ampEnvelope = appendEnvelope(p, layer, {"Amp", 0.0f, DSP::defaultSamplerAmpEnvelope});
  // Filter and pitch amounts reach down to -1, so these envelopes can also pull their target
  // downwards, while the amp amount starts at 0.
  i.filterEnvelope = appendEnvelope(p, layer, {"Filter", -1.0f, modulation});
  i.pitchEnvelope = appendEnvelope(p, layer, {"Pitch", -1.0f, modulation});
  return i;
}

// The const and non-const forms let the apply functions work on a read-only list while the set
// functions change it.
const Parameter& at(const Parameters& p, std::int32_t index) {
  return p[static_cast<std::size_t>(index)];
}
Parameter& at(Parameters& p, std::int32_t index) { return p[static_cast<std::size_t>(index)]; }
float plain(const Parameters& p, std::int32_t index) { return at(p, index).getPlainValue(); }

// Copies one envelope from the parameters to a voice; setEnvelope is its inverse, and a field
// added to one belongs in the other. The amount goes through setTargetValue, while the remaining
// fields are assigned directly.
void applyEnvelope(const Parameters& p, const SamplerEnvelopeParameterIndices& i,
                   SamplerEnvelopeSettings& envelope) {
  envelope.amount.setTargetValue(plain(p, i.amount));
  envelope.velocitySensitivity = plain(p, i.velocitySensitivity);
  envelope.times.attack = plain(p, i.attackMs);
  envelope.times.decay = plain(p, i.decayMs);
  envelope.times.sustain = plain(p, i.sustainLevel);
  envelope.times.release = plain(p, i.releaseMs);
  envelope.attackCurvature = plain(p, i.attackCurvature);
  envelope.decayCurvature = plain(p, i.decayCurvature);
  envelope.releaseCurvature = plain(p, i.releaseCurvature);
}

// Writes one layer's parameters into a single voice. Polyphony and voicing mode are absent because
// they belong to the layer, and applyParametersToSampler sets them there.
void applyLayer(const Parameters& p, const SamplerLayerParameterIndices& i,
                SamplerVoiceSettings& voice) {
  voice.filter.bypass = at(p, i.filterBypass).getBoolValue();
  voice.filter.cutoff.setTargetValue(plain(p, i.filterFrequency));
  voice.filter.keyTracking.setTargetValue(plain(p, i.filterKeyTracking));
  voice.filter.resonance.setTargetValue(plain(p, i.filterResonance));
  voice.filter.mode = at(p, i.filterMode).getChoiceValue();
  applyEnvelope(p, i.ampEnvelope, voice.ampEnvelope);
  applyEnvelope(p, i.filterEnvelope, voice.filterEnvelope);
  applyEnvelope(p, i.pitchEnvelope, voice.pitchEnvelope);
  voice.oneShot = at(p, i.usingOneShot).getBoolValue();
  voice.pitch.octave = at(p, i.octave).getIntValue();
  voice.pitch.semitones = at(p, i.pitch).getIntValue();
  voice.pitch.finetune = plain(p, i.finetune);
  voice.pitch.gain.setTargetValue(plain(p, i.gain));
  // The voice's pan runs from 0 to 1, so the normalised value is passed: plain -1 gives 0, plain 0
  // gives 0.5 and plain 1 gives 1. Passing the plain value would put the centre at the left end.
  voice.pitch.pan.setTargetValue(at(p, i.pan).getNormalisedValue());
}

// Master settings have no place of their own in the sampler; each voice carries a copy in its
// masterPitch, and this fills one of them.
void applyMaster(const Parameters& p, const SamplerParameterIndices& i,
                 SamplerPitchSettings& master) {
  master.octave = at(p, i.masterOctave).getIntValue();
  master.semitones = at(p, i.masterSemitones).getIntValue();
  master.finetune = plain(p, i.masterFinetune);
  // The parameter is in decibels but the voice wants a linear gain, so 0 dB is stored as 1.
  // setParametersFromSampler converts back.
  master.gain.setTargetValue(decibelsToGain(plain(p, i.masterGainDb)));
  master.pan.setTargetValue(at(p, i.masterPan).getNormalisedValue());
}

void setEnvelope(const SamplerEnvelopeSettings& envelope, const SamplerEnvelopeParameterIndices& i,
                 Parameters& p) {
  at(p, i.amount).setPlainValue(envelope.amount.getTargetValue());
  at(p, i.velocitySensitivity).setPlainValue(envelope.velocitySensitivity);
  at(p, i.attackMs).setPlainValue(envelope.times.attack);
  at(p, i.decayMs).setPlainValue(envelope.times.decay);
  at(p, i.sustainLevel).setPlainValue(envelope.times.sustain);
  at(p, i.releaseMs).setPlainValue(envelope.times.release);
  at(p, i.attackCurvature).setPlainValue(envelope.attackCurvature);
  at(p, i.decayCurvature).setPlainValue(envelope.decayCurvature);
  at(p, i.releaseCurvature).setPlainValue(envelope.releaseCurvature);
}

// Reads a layer back into its parameters. The layer must have at least one voice, as at(0) throws
// otherwise; the caller skips layers without any.
void setLayer(const SamplerLayerSettings& layer, const SamplerLayerParameterIndices& i,
              Parameters& p) {
  // The first voice stands for the whole layer, since applyParametersToSampler gives every voice
  // the same values. Where a loaded layer's voices differ, the next apply brings them all to the
  // settings of the first.
  const SamplerVoiceSettings& voice = *layer.voices.at(0);
  at(p, i.usingOneShot).setPlainValue(voice.oneShot);
  at(p, i.octave).setPlainValue(voice.pitch.octave);
  at(p, i.pitch).setPlainValue(voice.pitch.semitones);
  at(p, i.finetune).setPlainValue(voice.pitch.finetune);
  at(p, i.gain).setPlainValue(voice.pitch.gain.getTargetValue());
  // The inverse of applyLayer: the voice's 0 to 1 pan is already a normalised position, so 0.5
  // returns the parameter to plain 0.
  at(p, i.pan).setNormalisedValue(voice.pitch.pan.getTargetValue());
  at(p, i.filterBypass).setPlainValue(voice.filter.bypass);
  at(p, i.filterFrequency).setPlainValue(voice.filter.cutoff.getTargetValue());
  at(p, i.filterKeyTracking).setPlainValue(voice.filter.keyTracking.getTargetValue());
  at(p, i.filterResonance).setPlainValue(voice.filter.resonance.getTargetValue());
  at(p, i.filterMode).setPlainValue(static_cast<int>(voice.filter.mode));
  setEnvelope(voice.ampEnvelope, i.ampEnvelope, p);
  setEnvelope(voice.filterEnvelope, i.filterEnvelope, p);
  setEnvelope(voice.pitchEnvelope, i.pitchEnvelope, p);
  // These two come from the layer and not from the voice.
  at(p, i.polyphony).setPlainValue(static_cast<int>(layer.polyphony));
  at(p, i.voicingMode).setPlainValue(static_cast<int>(layer.voicingMode));
}

// Number of layers that have parameters of their own. The limit works both ways: it keeps loops
// inside the sampler's layer list and inside the fixed set of layer indices.
std::size_t parameterLayerCount(const SamplerLayerSettingsList& layers) {
  return std::min<std::size_t>(layers.size(), kNumParameterLayers);
}

}  // namespace

// The result is also the key under which the value is saved, so a change to this format would
// leave older states' layer values unread.
std::string layerParameterName(int layerNumber, const std::string& name) {
  return "L" + std::to_string(layerNumber) + " " + name;
}

// Creates the list with its defaults: the master parameters first, then the same group for each of
// the kNumParameterLayers layers, whether or not a sampler has that many.
SamplerParameters createParameters() {
  SamplerParameters result;
  Parameters& p = result.parameters;
  SamplerParameterIndices& i = result.indices;
  i.masterOctave = appendIntParameter(p, "Master Octave", -4, 4, 0);
  i.masterSemitones = appendIntParameter(p, "Master Semitones", -11, 11, 0);
  i.masterFinetune =
      appendFloatParameter(p, "Master Finetune", -1.0f, 1.0f, 0.0f, Scaling::Linear, 1.0f);
  i.masterGainDb =
      appendFloatParameter(p, "Master Gain dB", -20.0f, 20.0f, 0.0f, Scaling::Linear, 1.0f);
  i.masterPan = appendFloatParameter(p, "Master Pan", -1.0f, 1.0f, 0.0f, Scaling::Linear, 1.0f);
  for (int layer = 0; layer < kNumParameterLayers; ++layer) {
    // Array positions count from 0 but names from 1, so layers[0] holds the parameters called "L1
    // ...".
    i.layers[static_cast<std::size_t>(layer)] = appendLayer(p, layer + 1);
  }
  return result;
}

// Overwrites the sampler's settings with the parameter values. SamplerProcessor calls it on reset
// and for each block it renders, so a change made directly in a voice lasts only until the next
// call.
void SamplerProcessorUtilityMethods::applyParametersToSampler(const SamplerParameters& parameters,
                                                              SamplerLayerSettingsList& layers) {
  const Parameters& p = parameters.parameters;
  for (std::size_t l = 0; l < parameterLayerCount(layers); ++l) {
    const SamplerLayerParameterIndices& i = parameters.indices.layers[l];
    SamplerLayerSettings& layer = *layers.at(l);
    layer.voicingMode = static_cast<VoicingMode>(at(p, i.voicingMode).getChoiceValue());
    layer.polyphony = at(p, i.polyphony).getIntValue();
    // All voices of the layer get the same settings, so a note sounds alike whichever voice plays
    // it.
    for (SamplerVoiceSettings* voice : layer.voices) applyLayer(p, i, *voice);
  }
  // A separate loop over all layers, because the master settings also reach layers beyond the last
  // one with parameters of its own, which the loop above leaves out.
  for (SamplerLayerSettings* layer : layers) {
    for (SamplerVoiceSettings* voice : layer->voices) {
      applyMaster(p, parameters.indices, voice->masterPitch);
    }
  }
}

// Fills the parameters from a sampler, as when one has just been loaded. Layers the sampler lacks
// are not touched, so their parameters keep the values they had.
void SamplerProcessorUtilityMethods::setParametersFromSampler(
    const SamplerLayerSettingsList& layers, SamplerParameters& parameters) {
  if (layers.empty()) return;
  Parameters& p = parameters.parameters;
  for (std::size_t l = 0; l < parameterLayerCount(layers); ++l) {
    // A layer built without voices has no settings to show.
    if (layers.at(l)->voices.empty()) continue;
    setLayer(*layers.at(l), parameters.indices.layers[l], p);
  }
  // Any voice would do for the master settings once they have been applied, as each holds the same
  // copy; the first voice of the first layer is taken. If that layer has no voices, the master
  // parameters stay as they are, even when later layers have some.
  const SamplerLayerSettings& first = *layers.at(0);
  if (first.voices.empty()) return;
  const SamplerPitchSettings& master = first.voices.at(0)->masterPitch;
  const SamplerParameterIndices& i = parameters.indices;
  at(p, i.masterOctave).setPlainValue(static_cast<int>(master.octave));
  at(p, i.masterSemitones).setPlainValue(static_cast<int>(master.semitones));
  at(p, i.masterFinetune).setPlainValue(master.finetune);
  // Undoes the conversion in applyMaster, so a gain of 1 shows as 0 dB.
  at(p, i.masterGainDb).setPlainValue(gainToDecibels(master.gain.getTargetValue()));
  at(p, i.masterPan).setNormalisedValue(master.pan.getTargetValue());
}

}  // namespace SamplerProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
