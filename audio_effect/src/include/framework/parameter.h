// A named float setting of an effect with a nominal range. An effect declares
// its parameters as members with the registering constructors, which append
// the member's address to the effect's parameter list in declaration order.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

class Parameter {
 public:
  explicit Parameter(std::string name);
  Parameter(std::string name, float value);
  Parameter(std::string name, float value, float minimum, float maximum);

  // The same three forms, appending this parameter's address to list. The
  // list keeps non-owning pointers, valid while the owning effect lives.
  Parameter(std::vector<Parameter*>& list, std::string name);
  Parameter(std::vector<Parameter*>& list, std::string name, float value);
  Parameter(std::vector<Parameter*>& list, std::string name, float value, float minimum,
            float maximum);

  Parameter(const Parameter&) = default;
  Parameter& operator=(const Parameter&) = default;

  float getValue() const { return value_; }
  // Stores the value as given: the range is descriptive and never enforced.
  Parameter& operator=(float value) {
    value_ = value;
    return *this;
  }
  std::string getName() const { return name_; }
  void getRange(float* minimum, float* maximum) const;

  // Same name and values closer than FLT_EPSILON.
  bool operator==(const Parameter& other) const;
  bool operator!=(const Parameter& other) const { return !(*this == other); }

 private:
  float value_;
  std::string name_;
  float minimum_;
  float maximum_;
};

// A float combined in place with a parameter's value.
float& operator+=(float& lhs, const Parameter& rhs);
float& operator-=(float& lhs, const Parameter& rhs);
float& operator*=(float& lhs, const Parameter& rhs);
float& operator/=(float& lhs, const Parameter& rhs);

}  // namespace ostrel
