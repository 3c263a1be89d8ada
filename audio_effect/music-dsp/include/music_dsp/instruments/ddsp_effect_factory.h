// Builds a DDSP effect from its settings document, and the effect's decoder
// from its description. The effect chain is not assembled yet: the effect
// builder checks the document's required keys and then refuses every
// configuration, so callers take their failure path and keep what they had.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/ddsp_settings.h"
#include "music_dsp/instruments/i_ddsp_decoder.h"
#include "music_dsp/instruments/i_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

namespace DDSPEffectFactory {
// Throws std::invalid_argument for a missing "ddsp_effect_config" or
// "ddsp_decoder", the JSON parse error for a text that is not JSON, and
// std::runtime_error "DDSP effects are not available in this build" for
// every complete document.
std::unique_ptr<IDDSPEffect> build(const std::string& settings,
                                   std::shared_ptr<File::IResourceLoader> resourceLoader);

// The decoder of a "ddsp_decoder" description: "implementation" must be
// "ferrolin", and its "build_settings" name the network's "weights" and
// "layers" under "model_file_uris", loaded through the loader. Throws the
// JSON library's error for a text it cannot read and std::invalid_argument
// for anything else that keeps the decoder from being built.
std::unique_ptr<IDDSPDecoder> buildDDSPDecoder(const std::string& settings,
                                               File::IResourceLoader& resourceLoader);
}  // namespace DDSPEffectFactory

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
