// Turns a sampler description (the JSON text of a sampler's layers, their
// samples, voices, voicing and sound settings) into a ready sampler, and a
// sampler back into such a text.
#pragma once

#include <memory>
#include <string>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/sampler.h"
#include "music_dsp/instruments/sampler_layer.h"
#include "music_dsp/instruments/sampler_settings.h"
#include "music_dsp/instruments/voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

// Every key is optional except a sample's "base_midi_note"; layers past the
// 64th are ignored. Throws the JSON library's parse and type errors, the
// clip reader's and the loader's errors, std::out_of_range for an integer
// key holding a number no 32-bit integer can, and std::length_error for a
// "max_voices" outside 0..kMaxSamplerVoices; nothing is returned half built.
std::unique_ptr<ISampler> readSamplerDescription(const std::string& text,
                                                 File::IResourceLoader* loader);

// Compact text with sorted keys; a sampler without layers writes "{}". A
// layer without voices is written with the default voice settings. Throws
// std::invalid_argument for a sample whose clip has no URI.
std::string writeSamplerDescription(const ISampler& sampler);

// The most voices one layer may be built with.
constexpr int kMaxSamplerVoices = 1024;

// count voices sharing the collection, each with its own player, stage and
// copy of the settings (note and velocity 0). Throws std::length_error for a
// count outside 0..kMaxSamplerVoices.
SamplerVoiceList makeSamplerVoices(int count, std::shared_ptr<const SampleCollection> samples,
                                   const SamplerVoiceSettings& settings);

// "Mono", "Legato", "Poly"; "Unknown" for any other value.
std::string voicingModeName(VoicingMode mode);
// Exact names; any other text gives Poly.
VoicingMode voicingModeFromName(const std::string& name);

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
