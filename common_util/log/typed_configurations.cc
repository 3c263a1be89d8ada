/*
 * Turns a list of textual settings into three maps, once, in the constructor, and answers later
 * queries from them. build parses each entry's text and setValue files the result by level; the
 * queries go through lookup, which tries the level, then ALL, then a fallback. Building and
 * lookups take the same non-recursive mutex, so neither may call a locking method of the same
 * object.
 */
#include "common_util/log/typed_configurations.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kivolog {
namespace {

// Text of white space alone gives an empty string. The unsigned char casts matter because
// std::isspace is undefined for a negative char.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

bool parseBoolValue(const std::string& text) {
  const std::string value = trimmed(text);
  return value == "TRUE" || value == "true" || value == "1";
}

uint32_t parseUnsignedValue(const std::string& text) {
  const std::string value = trimmed(text);
  bool valid = !value.empty();
  for (char c : value) {
    if (c < '0' || c > '9') valid = false;
  }
  // Signs are not digits, so "-1" ends here like empty text does. Despite its wording, the report
  // does not stop the program.
  if (!valid) {
    std::fprintf(stderr,
                 "ASSERTION FAILURE FROM LOGGING (LINE: 466) [valid] WITH MESSAGE "
                 "\"Configuration value not a valid integer [%s]\"\n",
                 value.c_str());
    return 0;
  }
  return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

namespace base {

TypedConfigurations::TypedConfigurations(Configurations* configurations)
    : configurations_(configurations) {
  build(configurations_);
}

// If the first entry is Debug = false, ALL gets false, so a level without its own entry reads
// false too.
template <typename T>
void TypedConfigurations::setValue(Level level, const T& value, std::map<Level, T>& map) {
  if (map.empty()) {
    map.emplace(Level::All, value);
    return;
  }
  auto all = map.find(Level::All);
  if (all != map.end() && all->second == value) return;
  map[level] = value;
}

void TypedConfigurations::build(Configurations* configurations) {
  std::lock_guard<std::mutex> guard(lock());
  if (configurations == nullptr) return;
  for (const Configuration* entry : configurations->list()) {
    switch (entry->configurationType()) {
      case ConfigurationType::Enabled:
        setValue(entry->level(), parseBoolValue(entry->value()), enabledMap_);
        break;
      case ConfigurationType::Format:
        setValue(entry->level(), LogFormat(entry->level(), entry->value()), logFormatMap_);
        break;
      // A later, different width replaces the earlier one: 3 then 6 leaves 6.
      case ConfigurationType::MillisecondsWidth:
        // One width serves every level.
        setValue(Level::All,
                 MillisecondsWidth(static_cast<int>(parseUnsignedValue(entry->value()))),
                 millisecondsWidthMap_);
        break;
    }
  }
}

// The returned reference is used after the guard is gone; this holds because the maps gain entries
// only in build, run from the constructor.
template <typename T>
T& TypedConfigurations::lookup(std::map<Level, T>& map, Level level, T& fallback) {
  std::lock_guard<std::mutex> guard(lock());
  auto it = map.find(level);
  if (it == map.end()) it = map.find(Level::All);
  return it == map.end() ? fallback : it->second;
}

// A local fallback works here because the result is copied out as a bool; the queries returning
// references pass members.
bool TypedConfigurations::enabled(Level level) {
  bool disabled = false;
  return lookup(enabledMap_, level, disabled);
}

LogFormat& TypedConfigurations::logFormat(Level level) {
  return lookup(logFormatMap_, level, noFormat_);
}

const MillisecondsWidth& TypedConfigurations::millisecondsWidth(Level level) {
  return lookup(millisecondsWidthMap_, level, noWidth_);
}

}  // namespace base
}  // namespace kivolog
