// The description of one parameter of a non-realtime effect, in text, for a
// user interface: its name, default and bounds, what it does and its unit.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

struct ParameterDescriptor {
  std::string name;
  int32_t kind = 0;  // 0 for a float value
  std::string defaultText;
  std::string minimumText;
  std::string maximumText;
  std::string description;
  std::string unitText;
};

}  // namespace ostrel
