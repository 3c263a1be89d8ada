// One case of an effect case file: a named effect set-up whose effect
// description is kept as YAML text together with its kind.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel {

struct YamlCaseInfo {
  // What effectText describes.
  static constexpr int32_t kEffect = 0;
  static constexpr int32_t kCascadeEffect = 1;
  static constexpr int32_t kParallelEffect = 2;
  // A case that names none of the three.
  static constexpr int32_t kNoEffect = -1;

  std::string caseName;
  std::vector<std::string> input;
  std::vector<std::string> output;
  std::map<std::string, std::string> metadata;
  std::string effectText;
  int32_t effectKind = kNoEffect;
  // 2 for a case of a version-2 document, 1 for the version-1 case.
  int32_t version = 0;
};

// The emission of node[key], as yaml-cpp writes it (no final line break).
std::string yamlNodeToText(const std::string& key, const YAML::Node& node);

}  // namespace ostrel

namespace YAML {

// A version-2 case; needs a map holding "case_name".
template <>
struct convert<ostrel::YamlCaseInfo> {
  static bool decode(const Node& node, ostrel::YamlCaseInfo& record);
};

}  // namespace YAML
