/*
 * Builds a sampler from its JSON description and writes one back. Reading goes from the outside
 * in: each layer reads its samples and voice settings, creates its voices from them, and is
 * assembled with a note range, name and voicing settings. An absent optional key keeps the default
 * already in the settings, while a value of the wrong kind throws and abandons the whole read.
 * Writing mirrors the same keys, taking the first voice as the layer's settings, so a key added on
 * one side belongs on the other too.
 */
#include "music_dsp/instruments/sampler_description.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/dsp/filter_type.h"
#include "music_dsp/instruments/midi_keyboard_state.h"
#include "music_dsp/instruments/sample_playback.h"
#include "music_dsp/instruments/sampler_clip.h"
#include "music_dsp/instruments/voice_polyphony_manager.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

using nlohmann::json;

// A value that should be an object but is not throws the library's type
// error instead of reading as an object without keys.
const json& asObject(const json& value) {
  (void)value.get_ref<const json::object_t&>();
  return value;
}

// A value that is not an array throws here, where iterating it directly could pass quietly.
const json::array_t& asArray(const json& value) { return value.get_ref<const json::array_t&>(); }

// A number with a fraction is cut to an integer, as the library does; one
// that no 32-bit integer holds is refused rather than converted.
std::int32_t toInt32(const json& value, const char* key) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds are open and one beyond the integer limits because the fraction is cut
    // afterwards: 2147483647.5 still fits as 2147483647. The negated test refuses NaN too.
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
      throw std::out_of_range(std::string("Sampler description: \"") + key +
                              "\" does not fit a 32-bit integer");
    }
  }
  return value.get<std::int32_t>();
}

template <typename T>
void readKey(const json& object, const char* key, T& field) {
  const auto it = object.find(key);
  // Leaving the field untouched is what preserves defaults, so callers fill it before reading. A
  // key present with null is not absent, and converting null to a number, flag or string throws.
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, std::int32_t>) {
    field = toInt32(*it, key);
  } else {
    field = it->get<T>();
  }
}

void readSmoothed(const json& object, const char* key, SmoothedValue& field) {
  const auto it = object.find(key);
  // Sets current and target together so that a loaded value applies at once instead of gliding
  // from the default.
  if (it != object.end()) field.setCurrentAndTargetValue(it->get<float>());
}

// The object under the key, or null when it is absent.
const json* findObject(const json& object, const char* key) {
  const auto it = object.find(key);
  // Null means only that the key is absent; a value of another kind throws, so a mistyped section
  // is not mistaken for a missing one.
  return it == object.end() ? nullptr : &asObject(*it);
}

void readRange(const json& object, std::int32_t& lower, std::int32_t& upper) {
  readKey(object, "lower", lower);
  readKey(object, "upper", upper);
}

// Overwrites only what the text names. The amp, filter and pitch envelopes can thus start from
// different defaults and keep them through a partial description.
void readEnvelope(const json& object, SamplerEnvelopeSettings& envelope) {
  readSmoothed(object, "amount", envelope.amount);
  readKey(object, "velocity_sensitivity", envelope.velocitySensitivity);
  readKey(object, "attack_ms", envelope.times.attack);
  readKey(object, "attack_curvature", envelope.attackCurvature);
  readKey(object, "decay_ms", envelope.times.decay);
  readKey(object, "decay_curvature", envelope.decayCurvature);
  readKey(object, "sustain_level", envelope.times.sustain);
  readKey(object, "release_ms", envelope.times.release);
  readKey(object, "release_curvature", envelope.releaseCurvature);
}

SamplerSampleSettings readSample(const json& object, File::IResourceLoader* loader) {
  asObject(object);
  SamplerSampleSettings sample;
  const json* clip = findObject(object, "sampler_clip");
  // The clip reader takes text, so the nested object is written out and parsed again. A missing
  // clip becomes an empty object, leaving it to the audio loading to accept or refuse it.
  sample.clip = readSamplerClip(clip ? dumpJson(*clip) : "{}", loader);
  // Required: an absent key reads as null, which the library refuses.
  const auto base = object.find("base_midi_note");
  sample.baseMidiNote = toInt32(base == object.end() ? json() : *base, "base_midi_note");
  // Note and velocity limits are optional one by one: giving only a lower note keeps the default
  // upper one.
  if (const json* zone = findObject(object, "zone")) {
    if (const json* notes = findObject(*zone, "midi_note_range")) {
      readRange(*notes, sample.zone.midi_note_lower, sample.zone.midi_note_upper);
    }
    if (const json* velocities = findObject(*zone, "normalised_velocity_range")) {
      readKey(*velocities, "lower", sample.zone.velocity_lower);
      readKey(*velocities, "upper", sample.zone.velocity_upper);
    }
  }
  return sample;
}

// Collects the settings that each voice of the layer will start with. The master pitch is not part
// of a description and keeps its defaults, as do note and velocity.
SamplerVoiceSettings readVoiceSettings(const json& layer) {
  SamplerVoiceSettings settings;
  readKey(layer, "one_shot", settings.oneShot);
  readKey(layer, "octave", settings.pitch.octave);
  readKey(layer, "semitones", settings.pitch.semitones);
  readKey(layer, "finetune", settings.pitch.finetune);
  readSmoothed(layer, "gain", settings.pitch.gain);
  readSmoothed(layer, "pan", settings.pitch.pan);
  if (const json* filter = findObject(layer, "filter")) {
    readKey(*filter, "bypass", settings.filter.bypass);
    readSmoothed(*filter, "cutoff_freq", settings.filter.cutoff);
    readSmoothed(*filter, "key_tracking", settings.filter.keyTracking);
    readSmoothed(*filter, "resonance", settings.filter.resonance);
    const auto mode = filter->find("mode");
    if (mode != filter->end()) {
      // The description names the filter type, while the settings store it as an integer;
      // layerJson makes the reverse conversion.
      settings.filter.mode =
          static_cast<std::int32_t>(DSP::filterTypeFromString(mode->get<std::string>()));
    }
  }
  if (const json* envelopes = findObject(layer, "envelopes")) {
    if (const json* amp = findObject(*envelopes, "amp")) readEnvelope(*amp, settings.ampEnvelope);
    if (const json* filter = findObject(*envelopes, "filter")) {
      readEnvelope(*filter, settings.filterEnvelope);
    }
    if (const json* pitch = findObject(*envelopes, "pitch")) {
      readEnvelope(*pitch, settings.pitchEnvelope);
    }
  }
  return settings;
}

std::unique_ptr<ISamplerLayer> readLayer(const json& layer, File::IResourceLoader* loader) {
  asObject(layer);
  // One collection is shared by the layer and its voices. It is filled before the voices are made,
  // because they receive it as const.
  auto samples = std::make_shared<SampleCollection>();
  const auto sampleList = layer.find("samples");
  if (sampleList != layer.end()) {
    for (const auto& sample : asArray(*sampleList)) samples->push_back(readSample(sample, loader));
  }

  // Used when the description does not say how many voices to create; makeSamplerVoices checks the
  // final count.
  std::int32_t maxVoices = 16;
  readKey(layer, "max_voices", maxVoices);
  std::string name;
  readKey(layer, "name", name);
  MidiNoteRange noteRange;
  if (const json* range = findObject(layer, "midi_note_range")) {
    readRange(*range, noteRange.lower, noteRange.upper);
  }

  // Passes a copy of the shared pointer, so this must come before samples is moved into the layer
  // below.
  auto voices = makeSamplerVoices(maxVoices, samples, readVoiceSettings(layer));

  SamplerLayerSettings layerSettings;
  const auto mode = layer.find("voicing_mode");
  // Names other than Mono and Legato give Poly and raise no error.
  if (mode != layer.end()) layerSettings.voicingMode = voicingModeFromName(mode->get<std::string>());
  readKey(layer, "polyphony", layerSettings.polyphony);

  return std::make_unique<SamplerLayer>(std::move(samples), std::move(voices),
                                        makeVoicePolyphonyManager(),
                                        std::make_unique<MidiKeyboardState>(), layerSettings,
                                        noteRange, std::move(name));
}

// Two overloads keep note bounds as integers in the text, while velocity bounds are written with
// fractions.
json rangeJson(double lower, double upper) { return json{{"lower", lower}, {"upper", upper}}; }
json rangeJson(std::int32_t lower, std::int32_t upper) {
  return json{{"lower", lower}, {"upper", upper}};
}

json envelopeJson(const SamplerEnvelopeSettings& envelope) {
  const auto d = [](float f) { return static_cast<double>(f); };
  // Smoothed values are saved by target, so a description written in the middle of a ramp records
  // where the value is heading, not a passing point.
  return json{{"amount", d(envelope.amount.getTargetValue())},
              {"velocity_sensitivity", d(envelope.velocitySensitivity)},
              {"attack_ms", d(envelope.times.attack)},
              {"attack_curvature", d(envelope.attackCurvature)},
              {"decay_ms", d(envelope.times.decay)},
              {"decay_curvature", d(envelope.decayCurvature)},
              {"sustain_level", d(envelope.times.sustain)},
              {"release_ms", d(envelope.times.release)},
              {"release_curvature", d(envelope.releaseCurvature)}};
}

json sampleJson(const SamplerSampleSettings& sample) {
  const SamplerZone& zone = sample.zone;
  return json{{"base_midi_note", sample.baseMidiNote},
              {"zone",
               {{"midi_note_range", rangeJson(zone.midi_note_lower, zone.midi_note_upper)},
                {"normalised_velocity_range",
                 rangeJson(static_cast<double>(zone.velocity_lower),
                           static_cast<double>(zone.velocity_upper))}}},
              {"sampler_clip", parseJsonText(SamplerClipSerialisation(sample.clip))}};
}

json layerJson(const ISamplerLayer& layer) {
  const auto d = [](float f) { return static_cast<double>(f); };
  const MidiNoteRange& range = layer.getMidiNoteRange();
  const SamplerLayerSettings& layerSettings = layer.getLayerSettings();
  // A layer without voices has no settings of its own: it is written with
  // those its voices would have started from, so the text reads back.
  const SamplerVoiceSettings defaults;
  // makeSamplerVoices starts the voices with equal settings, so the first stands for them all. If
  // voices are later given differing settings, only those of the first are saved.
  const SamplerVoiceSettings& voice =
      layerSettings.voices.empty() ? defaults : *layerSettings.voices.at(0);

  json object{
      {"name", layer.getName()},
      {"max_voices", layer.getMaxVoices()},
      {"midi_note_range", rangeJson(range.lower, range.upper)},
      {"octave", voice.pitch.octave},
      {"semitones", voice.pitch.semitones},
      {"finetune", d(voice.pitch.finetune)},
      {"gain", d(voice.pitch.gain.getTargetValue())},
      {"pan", d(voice.pitch.pan.getTargetValue())},
      {"filter",
       {{"bypass", voice.filter.bypass},
        {"cutoff_freq", d(voice.filter.cutoff.getTargetValue())},
        {"key_tracking", d(voice.filter.keyTracking.getTargetValue())},
        {"resonance", d(voice.filter.resonance.getTargetValue())},
        {"mode", DSP::filterTypeToString(static_cast<DSP::FilterType>(voice.filter.mode))}}},
      {"envelopes",
       {{"amp", envelopeJson(voice.ampEnvelope)},
        {"filter", envelopeJson(voice.filterEnvelope)},
        {"pitch", envelopeJson(voice.pitchEnvelope)}}},
      {"one_shot", voice.oneShot},
      {"voicing_mode", voicingModeName(layerSettings.voicingMode)},
      {"polyphony", layerSettings.polyphony}};

  const SampleCollection* samples = layer.getSampleCollection();
  // An absent list and an empty one read back alike, so the key is written only when there are
  // samples.
  if (samples != nullptr && !samples->empty()) {
    json list = json::array();
    for (const auto& sample : *samples) list.push_back(sampleJson(sample));
    object["samples"] = std::move(list);
  }
  return object;
}

}  // namespace

std::unique_ptr<ISampler> readSamplerDescription(const std::string& text,
                                                 File::IResourceLoader* loader) {
  const json description = parseJsonText(text);
  SamplerLayerList layers(Sampler::kMaxLayers);
  // Text without this key gives a sampler with no layers, which is also how
  // writeSamplerDescription records an empty one.
  if (description.contains("layers")) {
    const auto& list = asArray(description.at("layers"));
    // Layers past the limit are dropped without an error, which keeps the list within its slots
    // and the Sampler constructor from throwing.
    const std::size_t n = std::min(list.size(), Sampler::kMaxLayers);
    for (std::size_t i = 0; i < n; ++i) layers.takeNextFreeSlot() = readLayer(list[i], loader);
  }
  return makeSampler(std::move(layers));
}

std::string writeSamplerDescription(const ISampler& sampler) {
  json description = json::object();
  const auto& layers = sampler.getLayers();
  if (!layers.empty()) {
    json list = json::array();
    for (const auto& layer : layers) list.push_back(layerJson(*layer));
    description["layers"] = std::move(list);
  }
  return dumpJson(description);
}

// Creates the voices of one layer. They share the samples, but each gets its own player, stage and
// copy of the settings, so they can sound different notes at once. A count of 0 is valid and gives
// an empty list.
SamplerVoiceList makeSamplerVoices(int count, std::shared_ptr<const SampleCollection> samples,
                                   const SamplerVoiceSettings& settings) {
  // A count no list can hold is refused before anything is allocated; a
  // description asking for millions of voices would otherwise exhaust memory.
  if (count < 0 || count > kMaxSamplerVoices) {
    throw std::length_error("Sampler voices: a layer holds 0 to " +
                            std::to_string(kMaxSamplerVoices) + " voices, not " +
                            std::to_string(count));
  }
  SamplerVoiceList voices(static_cast<std::size_t>(count));
  SamplerVoiceSettings voiceSettings = settings;
  // Voices start with a neutral note and velocity, whatever the settings passed in hold.
  voiceSettings.note = 0;
  voiceSettings.velocity = 0.0f;
  for (int i = 0; i < count; ++i) {
    voices.takeNextFreeSlot() = std::make_unique<SamplerVoice>(
        samples, std::make_unique<SamplePlayer>(), std::make_unique<SamplerVoiceSubtractiveStage>(),
        voiceSettings);
  }
  return voices;
}

std::string voicingModeName(VoicingMode mode) {
  switch (mode) {
    case VoicingMode::Mono: return "Mono";
    case VoicingMode::Legato: return "Legato";
    case VoicingMode::Poly: return "Poly";
  }
  // Reached only by a value outside the three modes. Its text reads back as Poly through
  // voicingModeFromName.
  return "Unknown";
}

// The match is exact and case-sensitive, so "mono" gives Poly, as does an empty name.
VoicingMode voicingModeFromName(const std::string& name) {
  if (name == "Mono") return VoicingMode::Mono;
  if (name == "Legato") return VoicingMode::Legato;
  return VoicingMode::Poly;
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
