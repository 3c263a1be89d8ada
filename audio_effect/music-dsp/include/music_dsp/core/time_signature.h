// A musical metre: beats per bar over the power-of-two note value of one beat,
// with conversions between bars and beats (quarter notes) and two text forms.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class TimeSignature {
 public:
  TimeSignature() = default;
  // Throws std::runtime_error when the denominator is not a power of two.
  TimeSignature(std::int32_t numerator, std::int32_t denominator);

  std::int32_t getNumerator() const { return numerator; }
  std::int32_t getDenominator() const { return denominator; }
  void setNumerator(std::int32_t value) { numerator = value; }
  // Throws std::runtime_error and keeps the old denominator when the value is
  // not a power of two.
  void setDenominator(std::int32_t value);

  bool operator==(const TimeSignature& other) const {
    return numerator == other.numerator && denominator == other.denominator;
  }
  bool operator!=(const TimeSignature& other) const { return !(*this == other); }

  float barsToBeats(float bars) const;
  float beatsToBars(float beats) const;

  // "6/8" and "[6, 8]".
  std::string toString() const;
  std::string toJsonString() const;
  // Reads either text form; throws std::runtime_error when neither parses.
  static TimeSignature fromString(const std::string& text);

 private:
  std::int32_t numerator = 4;
  std::int32_t denominator = 4;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
