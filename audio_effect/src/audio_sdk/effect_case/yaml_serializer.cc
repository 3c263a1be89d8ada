/*
 * Builds case text from live effects and from stored records. For live effects, serialize fills a
 * YAML document kept in the shared Impl: version 1 flattens the chain into one string of command
 * entries, while version 2 builds nested nodes by recursion. The static functions work on records
 * instead and assemble their text line by line, with indentation carrying the structure. Loading a
 * model file into an effect is a separate helper that uses none of this state.
 */
#include "audio_effect/src/audio_sdk/effect_case/yaml_serializer.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/utils/ae_string_utils.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {

// Both the name and the type must agree. A cascade under another name is written as a plain
// effect, and another type named "cascade" gives null here.
CascadeEffect* asCascade(Effect& effect) {
  return std::strcmp(effect.getName(), "cascade") == 0 ? dynamic_cast<CascadeEffect*>(&effect)
                                                       : nullptr;
}

// Floats go into the document as text with 7 significant digits, so that
// documents read the same whatever yaml-cpp's own float precision is.
std::string formatFloat7(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

YAML::Node effectNode(Effect& effect) {
  YAML::Node node;
  node["effect_name"] = std::string(effect.getName());
  // Without parameters the key is left out altogether, instead of appearing with a null value.
  if (!effect.getParameterList().empty()) {
    YAML::Node parameters;
    for (const Parameter* parameter : effect.getParameterList()) {
      parameters[parameter->getName()] = formatFloat7(parameter->getValue());
    }
    node["parameter"] = parameters;
  }
  return node;
}

// Keeps the children's order and recurses into nested cascades. A chain of noise_suppression and a
// cascade of aec and agc becomes two items, the second holding its own two-item list. With no
// children the node stays null.
YAML::Node chainNode(CascadeEffect& cascade) {
  YAML::Node chain;
  for (int32_t i = 0; i < cascade.getEffectCount(); ++i) {
    const std::shared_ptr<Effect> child = cascade.getEffect(i);
    YAML::Node item;
    if (CascadeEffect* nested = asCascade(*child)) {
      item["cascade_effect"] = chainNode(*nested);
    } else {
      item["effect"] = effectNode(*child);
    }
    chain.push_back(item);
  }
  return chain;
}

// A key or value as yaml-cpp would emit the string alone: plain when that
// reads back the same, quoted otherwise.
std::string scalarText(const std::string& text) {
  YAML::Emitter emitter;
  emitter << text;
  return emitter.c_str();
}

}  // namespace

struct YAMLSerializer::Impl {
  YAML::Node document;
  const std::string caseName = "serialized";
  int32_t version;
};

YAMLSerializer::YAMLSerializer(int32_t version) : impl_(std::make_shared<Impl>()) {
  impl_->version = version;
}

std::string YAMLSerializer::serialize(Effect& effect) {
  YAML::Node& document = impl_->document;
  CascadeEffect* cascade = asCascade(effect);
  if (impl_->version == 1) {
    document["case_name"] = impl_->caseName;
    document["version"] = 1;
    if (cascade) {
      std::string chain;
      for (int32_t i = 0; i < cascade->getEffectCount(); ++i) {
        // An entry already ends with a line break, so this one leaves a blank line between two
        // commands.
        if (i > 0) chain += "\n";
        chain += effectToYamlEntry(*cascade->getEffect(i));
      }
      // Stored as a single string, so the emitter quotes and escapes it as needed and a reader
      // gets the same text back.
      document["cascade_effect"] = chain;
    }
  } else if (impl_->version == 2) {
    document["case_name"] = impl_->caseName;
    document["version"] = 2;
    if (cascade) {
      document["cascade_effect"] = chainNode(*cascade);
    } else {
      document["effect"] = effectNode(effect);
    }
  }
  std::stringstream text;
  text << document;
  return text.str();
}

// The pointer is dereferenced unchecked, so it must not be null.
std::string YAMLSerializer::serialize(const std::shared_ptr<Effect>& effect) {
  return serialize(*effect);
}

std::string YAMLSerializer::serializeWithMetadata(
    Effect& effect, const std::map<std::string, std::string>& metadata) {
  std::string block;
  if (!metadata.empty()) {
    block = "metadata: ";
    for (const auto& [key, value] : metadata) {
      // Key and value are quoted separately where needed. The block is plain text in front of the
      // document and is not stored in it, so a later serialize call does not repeat it.
      block += "\n  " + scalarText(key) + ": " + scalarText(value);
    }
    block += "\n";
  }
  return block + serialize(effect);
}

std::string YAMLSerializer::serializeCase(const YamlCaseInfo& record) {
  std::string text = "case_name: " + record.caseName;
  text += "\nversion: " + std::to_string(record.version);
  if (!record.metadata.empty()) {
    text += "\nmetadata:";
    for (const auto& [key, value] : record.metadata) text += "\n  " + key + ": " + value;
  }
  switch (record.effectKind) {
    case YamlCaseInfo::kEffect:
      text += "\neffect: \n";
      break;
    case YamlCaseInfo::kCascadeEffect:
      text += "\ncascade_effect: \n";
      break;
    case YamlCaseInfo::kParallelEffect:
      text += "\nparallel_effect: \n";
      break;
    default:
      break;
  }
  // Two spaces of indentation place the effect text beneath the key written above: "- effect: aec"
  // becomes "  - effect: aec".
  for (const std::string& piece : splitString(record.effectText, "\n")) {
    text += "  " + piece + "\n";
  }
  return text;
}

std::string YAMLSerializer::serializeCaseList(const std::vector<YamlCaseInfo>& records) {
  std::string text;
  for (const YamlCaseInfo& record : records) {
    // The case is cut into lines again so that the first can take the "- " marker and the rest two
    // spaces, which keeps its keys aligned in one list item.
    const std::vector<std::string> pieces = splitString(serializeCase(record), "\n");
    for (size_t i = 0; i < pieces.size(); ++i) {
      text += (i == 0 ? "- " : "  ") + pieces[i] + "\n";
    }
  }
  return text;
}

std::string effectToYamlEntry(Effect& effect) {
  std::string entry = std::string("- effect: ") + effect.getName();
  bool wroteHeader = false;
  for (const Parameter* parameter : effect.getParameterList()) {
    // Stops rather than skips, so parameters listed after "error" are left out as well.
    if (parameter->getName() == "error") break;
    // The header waits for the first parameter that is really written; an effect with none gets
    // just its name line.
    if (!wroteHeader) {
      entry += "\n  parameter:";
      wroteHeader = true;
    }
    entry += "\n    " + parameter->getName() + ": " + formatFloatG(parameter->getValue());
  }
  return entry + "\n";
}

std::string formatFloatG(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

bool loadEffectModelFile(const std::string& folder, Effect& effect) {
  const std::string name = effect.getModelFileName();
  if (name.empty()) return false;
  // An empty folder names the model relative to the working folder.
  const bool needsSlash = !folder.empty() && folder.back() != '/';
  const std::string path = folder + (needsSlash ? "/" : "") + name;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // Covers an empty file and also a failed tellg, which answers -1.
    if (size < 1) return false;
    file.seekg(0, std::ios::beg);
    // Shared ownership lets the effect keep the bytes after this function returns without copying
    // them.
    std::shared_ptr<char[]> data(new char[static_cast<size_t>(size)]);
    // A short read fails the stream, so the effect is handed complete data or nothing.
    if (!file.read(data.get(), size)) return false;
    file.close();
    effect.loadModelShared(data, static_cast<size_t>(size));
    return true;
  } catch (const std::exception& error) {
    log_printf(OSTREL_LOG_ERROR, "Cannot read model file: %s", error.what());
    return false;
  }
}

}  // namespace ostrel
