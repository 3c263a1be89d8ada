// Named values of three kinds (float, 32-bit integer, string), each stored
// with a type tag beside the type-erased value.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>

class OptionMap {
 public:
  enum Tag : int32_t { kFloat = 0, kInt = 1, kString = 2 };

  void setFloat(const std::string& name, float value);
  void setInt(const std::string& name, int32_t value);
  void setString(const std::string& name, std::string value);

  // 0 for an unknown name; ostrel::bad_any_cast when the value is of another
  // kind.
  float getFloat(const std::string& name) const;
  int32_t getInt(const std::string& name) const;
  // The empty string for an unknown name; otherwise the value as text (floats
  // with "%f").
  std::string getString(const std::string& name) const;

 private:
  struct Entry {
    Tag tag;
    std::any value;
  };
  template <typename T>
  T get(const std::string& name) const;

  std::map<std::string, Entry> entries_;
};
