// Clip and sequenced-clip settings in JSON: the readers that build clips
// from them (loading the material through the clip factory) and the writers
// that produce them again from a clip's URIs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/core/clip.h"
#include "music_dsp/core/sequenced.h"
#include "music_dsp/file/i_resource_loader.h"

namespace Quillmar {
namespace MusicDSP {

// Strict JSON. The loader serves URI keys only and may be null otherwise.
// The JSON library's parse and type errors, the factory's errors and the
// clip's range check leave as they are.
Core::Clip clipFromJson(const std::string& settings, File::IResourceLoader* loader);
// "" stands for "{}". Without "timeline_end_beats" a looping clip ends at
// 2^31 beats, any other at the timeline start plus its length.
std::unique_ptr<Core::Sequenced<Core::Clip>> sequencedClipFromJson(const std::string& settings,
                                                                   File::IResourceLoader* loader);

// The key's number (or boolean) when the object holds it; the JSON library's
// type error for a value of another type.
std::optional<double> getOptionalDouble(const nlohmann::json& object, const std::string& key);
std::optional<bool> getOptionalBool(const nlohmann::json& object, const std::string& key);

namespace ClipSerialisation {

// Compact, keys sorted. Throws std::invalid_argument when the clip has no
// URI at all.
std::string serialiseClip(const Core::Clip& clip);
std::string serialiseSequencedClip(const Core::Sequenced<Core::Clip>& sequencedClip);

}  // namespace ClipSerialisation
}  // namespace MusicDSP
}  // namespace Quillmar
