// Builds a DDSP effect from its settings document, and the effect's decoder
// from its description.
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
// The whole chain of "ddsp_effect_config" with the decoder of
// "ddsp_decoder", loaded through the loader, unprepared; run at
// "resampled_internal_sample_rate" when "use_resampled_ddsp_effect" is true.
// Throws the JSON library's errors for a text that is not JSON or a
// "use_resampled_ddsp_effect" that is not a boolean, and
// std::invalid_argument for a missing key, a decoder that cannot be built or
// does not fit the configuration, or settings with which the chain could
// never run. Nothing is left half built.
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
