// Writes an effect or a cascade as a version-1 case (its chain as one
// command-list text) or a version-2 case (its chain as nested YAML), and writes
// case records back as case text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_case/audio_effect_serializer.h"
#include "audio_effect/src/audio_sdk/effect_case/yaml_case_info.h"

namespace ostrel {

class YAMLSerializer : public AudioEffectSerializer {
 public:
  explicit YAMLSerializer(int32_t version);

  // Fills the serializer's one document and answers all of it, so keys an
  // earlier call wrote stay. Versions other than 1 and 2 write nothing.
  std::string serialize(Effect& effect) override;
  std::string serialize(const std::shared_ptr<Effect>& effect) override;
  // A "metadata" block in key order in front of serialize's text.
  std::string serializeWithMetadata(Effect& effect,
                                    const std::map<std::string, std::string>& metadata);

  static std::string serializeCase(const YamlCaseInfo& record);
  static std::string serializeCaseList(const std::vector<YamlCaseInfo>& records);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// One command of a version-1 chain: the effect's name and its parameters up
// to, not including, one named "error".
std::string effectToYamlEntry(Effect& effect);
// The printf "%g" text of the value.
std::string formatFloatG(float value);
// Loads the effect's model file from the folder; false when the effect names
// none or the file is missing, empty or unreadable.
bool loadEffectModelFile(const std::string& folder, Effect& effect);

}  // namespace ostrel
