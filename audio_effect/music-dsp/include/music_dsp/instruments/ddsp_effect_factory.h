// Builds a DDSP effect from its settings document. The neural effect chain
// is not part of this build: the factory checks the document's required keys
// and then refuses every configuration, so callers take their failure path
// and keep what they had.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/i_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

namespace DDSPSettings {
// Throws std::invalid_argument naming the key and the searched value unless
// the value is an object holding the key.
void requireKey(const nlohmann::json& value, const std::string& key);
}  // namespace DDSPSettings

namespace DDSPEffectFactory {
// Throws std::invalid_argument for a missing "ddsp_effect_config" or
// "ddsp_decoder", the JSON parse error for a text that is not JSON, and
// std::runtime_error "DDSP effects are not available in this build" for
// every complete document.
std::unique_ptr<IDDSPEffect> build(const std::string& settings,
                                   std::shared_ptr<File::IResourceLoader> resourceLoader);
}  // namespace DDSPEffectFactory

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
