#include "music_dsp/instruments/ddsp_effect_factory.h"

#include <stdexcept>

#include "ferrolin/core/thrustor.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/instruments/ddsp_ferrolin_decoder.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

std::unique_ptr<IDDSPEffect> DDSPEffectFactory::build(
    const std::string& settings, std::shared_ptr<File::IResourceLoader> /*resourceLoader*/) {
  const nlohmann::json json = parseJsonText(settings);
  DDSPSettings::requireKey(json, "ddsp_effect_config");
  DDSPSettings::requireKey(json, "ddsp_decoder");
  throw std::runtime_error("DDSP effects are not available in this build");
}

std::unique_ptr<IDDSPDecoder> DDSPEffectFactory::buildDDSPDecoder(
    const std::string& settings, File::IResourceLoader& resourceLoader) {
  return buildDDSPFerrolinDecoder<ferrolin::Thrustor>(settings, resourceLoader);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
