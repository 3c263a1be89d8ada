/*
 * Implements a time signature whose denominator has to be a power of two, with conversions between
 * bars and quarter-note beats. The constructor and the setter share one check, so the conversions
 * never divide by a zero denominator. Parsing tries a fraction and then a JSON pair; the helpers
 * turn any exception into an empty optional, and fromString throws only when both have failed.
 */
#include "music_dsp/core/time_signature.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

void requirePowerOfTwo(std::int32_t value) {
  // Two's-complement arithmetic, done unsigned so that the lowest int is defined.
  const auto bits = static_cast<std::uint32_t>(value);
  // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
  // Zero would pass that test, so it is refused separately.
  if (bits == 0 || (bits & (bits - 1u)) != 0) {
    throw std::runtime_error("Denominator " + std::to_string(value) + "is not a power of 2");
  }
}

std::optional<TimeSignature> parseFraction(const std::string& text) {
  try {
    const auto slash = text.find('/');
    // Without a slash the whole text is used for both parts, so "8" reads as 8/8 and "3" fails on
    // its denominator.
    const std::string numerator = slash == std::string::npos ? text : text.substr(0, slash);
    const std::string denominator = slash == std::string::npos ? text : text.substr(slash + 1);
    return TimeSignature(std::stoi(numerator), std::stoi(denominator));
  } catch (const std::exception&) {
    // Covers text that is not a number, values too large for an int and a refused denominator
    // alike, so the caller can still try JSON.
    return std::nullopt;
  }
}

// Integers as they are, fractions truncated toward zero, booleans as 1 and 0;
// anything else, or a value outside the 32-bit range, is refused.
std::int32_t elementToInt(const nlohmann::json& element) {
  double value = 0.0;
  if (element.is_boolean()) {
    return element.get<bool>() ? 1 : 0;
  } else if (element.is_number_integer() && !element.is_number_unsigned()) {
    // The JSON parser stores non-negative integers as unsigned, so parsed text reaches this branch
    // only with negative ones. The others go through double, which holds every 32-bit integer
    // exactly.
    const auto integer = element.get<std::int64_t>();
    if (integer < std::numeric_limits<std::int32_t>::min() ||
        integer > std::numeric_limits<std::int32_t>::max()) {
      throw std::out_of_range("time signature value outside the 32-bit range");
    }
    return static_cast<std::int32_t>(integer);
  } else if (element.is_number()) {
    // Truncation comes before the range check, so 2147483647.5 still fits.
    value = std::trunc(element.get<double>());
  } else {
    throw std::invalid_argument("time signature value is not a number");
  }
  // The range has to be checked before the cast, since converting a double such as 1e300 to an int
  // is undefined. The negated form would refuse NaN too.
  if (!(value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max())) {
    throw std::out_of_range("time signature value outside the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

std::optional<TimeSignature> parseJsonPair(const std::string& text) {
  try {
    const auto value = nlohmann::json::parse(text);
    // A plain number has size 1 and null has size 0. An object with two members gets past this
    // line, but at(0) then throws.
    if (value.size() != 2) return std::nullopt;
    return TimeSignature(elementToInt(value.at(0)), elementToInt(value.at(1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

TimeSignature::TimeSignature(std::int32_t numerator_, std::int32_t denominator_)
    : numerator(numerator_) {
  setDenominator(denominator_);
}

void TimeSignature::setDenominator(std::int32_t value) {
  // Throws before the member is touched, so a failed call keeps the previous denominator.
  requirePowerOfTwo(value);
  denominator = value;
}

float TimeSignature::barsToBeats(float bars) const {
  // The factor 4 / denominator is the length of one count in quarter notes: two bars of 6/8 give 2
  // * 6 * 0.5 = 6 beats.
  return bars * static_cast<float>(numerator) * (4.0f / static_cast<float>(denominator));
}

float TimeSignature::beatsToBars(float beats) const {
  return beats / (static_cast<float>(numerator) * (4.0f / static_cast<float>(denominator)));
}

std::string TimeSignature::toString() const {
  return std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string TimeSignature::toJsonString() const {
  // fromString reads this form back through the JSON parser, and the one from toString through the
  // fraction parser.
  return "[" + std::to_string(numerator) + ", " + std::to_string(denominator) + "]";
}

TimeSignature TimeSignature::fromString(const std::string& text) {
  // JSON lists fall through to the second parser because std::stoi cannot start at a bracket.
  if (auto parsed = parseFraction(text)) return *parsed;
  if (auto parsed = parseJsonPair(text)) return *parsed;
  throw std::runtime_error("Cannot parse valid time signature from string '" + text +
                           "': string should be a fractional representation of a time signature "
                           "(i.e. \"4/4\") or JSON list (i.e. [4, 4]).");
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
