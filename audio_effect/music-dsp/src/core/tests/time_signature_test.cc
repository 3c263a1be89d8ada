/*
 * Checks the rule on denominators, the bar and beat arithmetic, and the two text forms of a time
 * signature. fromString tries the fraction first and the JSON pair second, so each accepted or
 * refused text has to be judged against both parsers.
 */
#include "music_dsp/core/time_signature.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

// Repeats the message thrown by fromString word for word; the two must change together.
std::string parseErrorFor(const std::string& text) {
  return "Cannot parse valid time signature from string '" + text +
         "': string should be a fractional representation of a time signature (i.e. \"4/4\") or "
         "JSON list (i.e. [4, 4]).";
}

TEST(TimeSignature, DenominatorMustBeAPowerOfTwo) {
  EXPECT_EQ(TimeSignature(), TimeSignature(4, 4));
  try {
    TimeSignature(5, 12);
    FAIL() << "5/12 was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Denominator 12is not a power of 2");
  }
  // Only the denominator is checked, so a numerator of 0 or below is accepted.
  EXPECT_NO_THROW(TimeSignature(0, 4));
  EXPECT_NO_THROW(TimeSignature(-3, 4));
  EXPECT_THROW(TimeSignature(4, 0), std::runtime_error);
  EXPECT_THROW(TimeSignature(4, -4), std::runtime_error);

  TimeSignature signature(3, 8);
  EXPECT_THROW(signature.setDenominator(3), std::runtime_error);
  // The check comes before the assignment, so a refused value leaves the old 8 in place.
  EXPECT_EQ(signature.getDenominator(), 8);
  // Both have bars of three beats, yet equality goes by the numbers and not by the length.
  EXPECT_NE(TimeSignature(3, 4), TimeSignature(6, 8));
}

TEST(TimeSignature, BarsAndBeats) {
  EXPECT_FLOAT_EQ(TimeSignature(3, 4).barsToBeats(2.0f), 6.0f);
  EXPECT_FLOAT_EQ(TimeSignature(6, 8).beatsToBars(6.0f), 2.0f);
  EXPECT_FLOAT_EQ(TimeSignature(2, 2).barsToBeats(1.0f), 4.0f);
  EXPECT_EQ(TimeSignature(12, 8).toString(), "12/8");
  EXPECT_EQ(TimeSignature(12, 8).toJsonString(), "[12, 8]");
}

TEST(TimeSignature, ParsesBothTextForms) {
  // A lone "4" serves as both parts. std::stoi skips the space in "7/ 8" and stops at the letters
  // in "4/4abc", while a leading bracket makes it throw, which leads to the JSON parser.
  const struct {
    const char* text;
    TimeSignature expected;
  } cases[] = {
      {"4/4", {4, 4}},       {"3/8", {3, 8}},      {"7/ 8", {7, 8}},   {"[6, 8]", {6, 8}},
      {"4", {4, 4}},         {"8", {8, 8}},        {"4/4abc", {4, 4}}, {"[7.9, 4]", {7, 4}},
      {"[true, 1]", {1, 1}}, {"[-3, 2]", {-3, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeSignature::fromString(c.text), c.expected) << c.text;
  }
}

TEST(TimeSignature, RefusesWhatParsesAsNeither) {
  // "3" fails as 3/3, and as JSON it has only one element. The object has two members but cannot
  // be read by position.
  for (const char* text :
       {"3", "7/6", "[7, 6]", "[4, 4, 4]", "", "abc", "[\"4\", 4]", "[4, null]",
        "{\"a\": 4, \"b\": 4}", "[1e300, 4]", "[4, 4294967296]", "99999999999/4"}) {
    try {
      TimeSignature::fromString(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), parseErrorFor(text));
    }
  }
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
