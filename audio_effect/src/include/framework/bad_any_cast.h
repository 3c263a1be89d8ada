// Thrown when a type-erased value of the effect layer is read as another type
// than the one it holds.
#pragma once

#include <typeinfo>

namespace ostrel {

class bad_any_cast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad any_cast"; }
};

}  // namespace ostrel
