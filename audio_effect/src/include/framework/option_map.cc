/*
 * Stores and reads back tagged values. Each setter replaces the whole entry, so tag and held type
 * change together; getString relies on that when it picks the type to read from the tag, while the
 * numeric getters check the held type directly.
 */
#include "audio_effect/src/include/framework/option_map.h"

#include <cstdio>
#include <utility>

#include "audio_effect/src/include/framework/bad_any_cast.h"

void OptionMap::setFloat(const std::string& name, float value) {
  entries_[name] = Entry{kFloat, value};
}

void OptionMap::setInt(const std::string& name, int32_t value) {
  entries_[name] = Entry{kInt, value};
}

void OptionMap::setString(const std::string& name, std::string value) {
  entries_[name] = Entry{kString, std::move(value)};
}

template <typename T>
T OptionMap::get(const std::string& name) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return T{};
  // The pointer form of any_cast yields null on a mismatch, so the exception thrown is this
  // library's own. Nothing is converted: getFloat on an entry set with setInt throws.
  const T* value = std::any_cast<T>(&it->second.value);
  if (value == nullptr) throw ostrel::bad_any_cast();
  return *value;
}

float OptionMap::getFloat(const std::string& name) const { return get<float>(name); }

int32_t OptionMap::getInt(const std::string& name) const { return get<int32_t>(name); }

std::string OptionMap::getString(const std::string& name) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::string();
  switch (it->second.tag) {
    case kFloat: {
      // Large enough for any finite float: the longest, -FLT_MAX, takes 47 characters and a
      // terminator.
      char text[64];
      std::snprintf(text, sizeof text, "%f", static_cast<double>(get<float>(name)));
      return text;
    }
    case kInt:
      return std::to_string(get<int32_t>(name));
    case kString:
      return get<std::string>(name);
  }
  return std::string();
}
