#include "music_dsp/instruments/ddsp_effect_factory.h"

#include <stdexcept>

#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

void DDSPSettings::requireKey(const nlohmann::json& value, const std::string& key) {
  if (value.is_object() && value.contains(key)) return;
  throw std::invalid_argument("DDSPEffectFactory unable to retrieve required JSON key `" + key +
                              "` from the following settings: " + dumpJson(value));
}

std::unique_ptr<IDDSPEffect> DDSPEffectFactory::build(
    const std::string& settings, std::shared_ptr<File::IResourceLoader> /*resourceLoader*/) {
  const nlohmann::json json = parseJsonText(settings);
  DDSPSettings::requireKey(json, "ddsp_effect_config");
  DDSPSettings::requireKey(json, "ddsp_decoder");
  throw std::runtime_error("DDSP effects are not available in this build");
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
