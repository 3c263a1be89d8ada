/*
 * Parses model-pack names into (model, major, minor) tuples held in a sorted set, and rebuilds a
 * name from a tuple on lookup. Numbers are stored, not their text, so "v01.2" comes back as
 * "v1.2".
 */
#include "audio_effect/src/audio_sdk/model_file_registry/model_file_registry.h"

namespace {

// A version number: one to nine decimal digits, else -1.
int32_t parseNumber(const std::string& text) {
  // Nine digits reach at most 999999999, which fits int32_t, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return -1;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

ModelFileRegistry& ModelFileRegistry::instance() {
  // Never deleted, so it stays usable while other statics are destroyed.
  static ModelFileRegistry* registry = new ModelFileRegistry();
  return *registry;
}

int32_t ModelFileRegistry::registerFile(const std::string& fileName) {
  static const std::string kExtension = ".model";
  // The version starts after the last "_v", so a model name may itself hold
  // a 'v' or an '_' ("violin", "a_b").
  const size_t marker = fileName.rfind("_v");
  if (marker == std::string::npos || marker == 0) return -1;
  // The length is tested first because the subtraction would wrap around for a shorter name.
  if (fileName.size() < kExtension.size() ||
      fileName.compare(fileName.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
    return -1;
  }
  const size_t versionStart = marker + 2;
  const size_t extensionStart = fileName.size() - kExtension.size();
  const size_t dot = fileName.find('.', versionStart);
  // In "voice_v1.model" the first dot already belongs to the extension, so there is no minor
  // number.
  if (dot == std::string::npos || dot >= extensionStart) return -1;
  const int32_t major = parseNumber(fileName.substr(versionStart, dot - versionStart));
  const int32_t minor = parseNumber(fileName.substr(dot + 1, extensionStart - dot - 1));
  if (major < 0 || minor < 0) return -1;
  entries_.emplace(fileName.substr(0, marker), major, minor);
  return 0;
}

std::string ModelFileRegistry::findFile(const std::string& modelName, int32_t major) const {
  auto it = entries_.find(Entry{modelName, major, 0});
  if (it == entries_.end()) return "";
  auto best = it;
  for (; it != entries_.end() && std::get<0>(*it) == modelName; ++it) {
    if (std::get<2>(*it) > std::get<2>(*best)) best = it;
  }
  return std::get<0>(*best) + "_v" + std::to_string(std::get<1>(*best)) + "." +
         std::to_string(std::get<2>(*best)) + ".model";
}
