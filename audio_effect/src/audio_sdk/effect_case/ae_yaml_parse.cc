/*
 * Turns case text into case records with yaml-cpp. Stream and file input is first read whole into
 * a string, so parse is the one place where text is interpreted. It loads the tree, settles the
 * document's version, and then either fills one record by hand for version 1 or lets yaml-cpp call
 * the decode function at the bottom for version 2. Errors travel as exceptions up to parse, which
 * turns them into a false answer.
 */
#include "audio_effect/src/audio_sdk/effect_case/ae_yaml_parse.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

std::string yamlNodeToText(const std::string& key, const YAML::Node& node) {
  std::stringstream text;
  text << node[key];
  return text.str();
}

namespace {

// A map's own "version"; a sequence's first element's; 1 otherwise.
int readVersion(const YAML::Node& root) {
  const YAML::Node version = root.IsMap() ? root["version"] : root[0]["version"];
  return version ? version.as<int>() : 1;
}

int documentVersion(const YAML::Node& root) {
  // An empty document, an empty sequence or a lone scalar has size 0 and counts as version 1, so
  // readVersion never indexes element 0 of nothing.
  if (!root.IsMap() && root.size() == 0) return 1;
  int version = 1;
  try {
    version = readVersion(root);
  } catch (...) {
    log_printf(OSTREL_LOG_ERROR, "[AEYAMLParse]: get exception");
    // Rethrown so that parse can refuse the document; a version such as "two" is therefore logged
    // here and again there.
    throw;
  }
  if (!root.IsMap()) {
    log_printf(OSTREL_LOG_INFO, "audio effect yaml configuration version is %d ", version);
  }
  return version;
}

}  // namespace

struct AEYAMLParse::Impl {
  YAML::Node document;
  std::vector<YamlCaseInfo> cases;
};

AEYAMLParse::AEYAMLParse() : impl_(std::make_shared<Impl>()) {}

bool AEYAMLParse::parse(const std::string& text) {
  try {
    impl_->document = YAML::Load(text);
    const YAML::Node& root = impl_->document;
    const int version = documentVersion(root);
    std::vector<YamlCaseInfo>& cases = impl_->cases;
    if (version == 1) {
      cases.resize(1);
      YamlCaseInfo& record = cases[0];
      record.caseName = "a_generated_name";
      record.version = 1;
      const YAML::Node chain = root.IsMap() ? root["cascade_effect"] : YAML::Node();
      // The chain must be a scalar: as<std::string>() throws on a nested list, which makes parse
      // answer false. Without that key, or for a bare list, the whole input text is the chain.
      record.effectText = root.IsMap() && chain ? chain.as<std::string>() : text;
      if (root.IsMap()) {
        if (const YAML::Node metadata = root["metadata"]) {
          record.metadata = metadata.as<std::map<std::string, std::string>>();
        }
      }
      record.effectKind = YamlCaseInfo::kCascadeEffect;
    } else if (version == 2) {
      if (root.IsMap()) {
        cases.resize(1);
        cases[0] = root.as<YamlCaseInfo>();
      } else if (root.IsSequence()) {
        cases.resize(root.size());
        // The first element's version governs the whole sequence, so later cases may omit theirs.
        // A false from decode becomes an exception inside as(), which fails the parse.
        for (size_t i = 0; i < root.size(); ++i) cases[i] = root[i].as<YamlCaseInfo>();
      }
    }
    return true;
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "Bad YAML File");
    return false;
  }
}

bool AEYAMLParse::parseStream(std::istream& stream) {
  std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  return parse(text);
}

bool AEYAMLParse::loadFile(const std::string& path) {
  std::string text;
  try {
    std::ifstream file(path);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;
  }
  // Opening a missing file does not throw; it just reads as no characters and so ends up here too.
  // A file holding a single line break has content and goes on to parse.
  if (text.empty()) {
    log_printf(OSTREL_LOG_ERROR, "[AEYAMLParse]: file content is empty, maybe is a bad file");
    return false;
  }
  return parse(text);
}

const std::vector<YamlCaseInfo>& AEYAMLParse::getCases() const { return impl_->cases; }

}  // namespace ostrel

namespace YAML {

bool convert<ostrel::YamlCaseInfo>::decode(const Node& node, ostrel::YamlCaseInfo& record) {
  using ostrel::YamlCaseInfo;
  if (!node.IsMap()) return false;
  const Node name = node["case_name"];
  if (!name) throw InvalidNode("case_name");
  record.caseName = name.as<std::string>();
  // Set without looking at the node, because a case inside a sequence need not carry its own
  // version key.
  record.version = 2;
  if (const Node metadata = node["metadata"]) {
    record.metadata = metadata.as<std::map<std::string, std::string>>();
  }
  if (const Node input = node["input"]) record.input = input.as<std::vector<std::string>>();
  if (const Node output = node["output"]) record.output = output.as<std::vector<std::string>>();
  static const struct {
    const char* key;
    int32_t kind;
  } kEffectKeys[] = {{"effect", YamlCaseInfo::kEffect},
                     {"cascade_effect", YamlCaseInfo::kCascadeEffect},
                     {"parallel_effect", YamlCaseInfo::kParallelEffect}};
  // Table order decides when a case holds more than one of these keys: with both "effect" and
  // "cascade_effect" present, the effect is taken and the chain is ignored.
  for (const auto& entry : kEffectKeys) {
    if (node[entry.key]) {
      record.effectKind = entry.kind;
      record.effectText = ostrel::yamlNodeToText(entry.key, node);
      return true;
    }
  }
  // A case without an effect is still accepted, with its effect text left as it was; callers have
  // to check the kind.
  record.effectKind = YamlCaseInfo::kNoEffect;
  log_printf(OSTREL_LOG_ERROR, "There is no effect specified");
  return true;
}

}  // namespace YAML
