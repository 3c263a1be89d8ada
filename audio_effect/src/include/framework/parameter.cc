/*
 * Builds parameters through one four-argument constructor that the shorter forms delegate to, so
 * omitted arguments get their defaults in one place. The list-taking forms also register the
 * finished object by address.
 */
#include "audio_effect/src/include/framework/parameter.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace ostrel {

Parameter::Parameter(std::string name) : Parameter(std::move(name), 0.0f, 0.0f, 0.0f) {}

// The range collapses to the value: 0.5 alone gives a minimum and maximum of 0.5.
Parameter::Parameter(std::string name, float value)
    : Parameter(std::move(name), value, value, value) {}

Parameter::Parameter(std::string name, float value, float minimum, float maximum)
    : value_(value), name_(std::move(name)), minimum_(minimum), maximum_(maximum) {}

Parameter::Parameter(std::vector<Parameter*>& list, std::string name)
    : Parameter(std::move(name)) {
  // The list holds this object's address, so the parameter must not move afterwards; copying it
  // does not register the copy.
  list.push_back(this);
}

Parameter::Parameter(std::vector<Parameter*>& list, std::string name, float value)
    : Parameter(std::move(name), value) {
  list.push_back(this);
}

Parameter::Parameter(std::vector<Parameter*>& list, std::string name, float value,
                     float minimum, float maximum)
    : Parameter(std::move(name), value, minimum, maximum) {
  list.push_back(this);
}

void Parameter::getRange(float* minimum, float* maximum) const {
  if (minimum != nullptr) *minimum = minimum_;
  if (maximum != nullptr) *maximum = maximum_;
}

bool Parameter::operator==(const Parameter& other) const {
  // The tolerance is absolute: from 1.0 upwards distinct floats are at least FLT_EPSILON apart, so
  // only equal values pass. The range is not compared.
  return std::fabs(value_ - other.value_) < FLT_EPSILON && name_ == other.name_;
}

float& operator+=(float& lhs, const Parameter& rhs) { return lhs += rhs.getValue(); }
float& operator-=(float& lhs, const Parameter& rhs) { return lhs -= rhs.getValue(); }
float& operator*=(float& lhs, const Parameter& rhs) { return lhs *= rhs.getValue(); }
float& operator/=(float& lhs, const Parameter& rhs) { return lhs /= rhs.getValue(); }

}  // namespace ostrel
