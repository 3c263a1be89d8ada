// Note lengths that tempo-synchronised parameters lock delay times and
// modulation rates to, with their names.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {

class NoteValue {
 public:
  enum Value : std::int32_t {
    ThirtySecondNoteTriplet = 0,
    ThirtySecondNote = 1,
    ThirtySecondNoteDotted = 2,
    SixteenthNoteTriplet = 3,
    SixteenthNote = 4,
    SixteenthNoteDotted = 5,
    EighthNoteTriplet = 6,
    EighthNote = 7,
    EighthNoteDotted = 8,
    QuarterNoteTriplet = 9,
    QuarterNote = 10,
    QuarterNoteDotted = 11,
    HalfNoteTriplet = 12,
    HalfNote = 13,
    HalfNoteDotted = 14,
    WholeNote = 15,
    OneAndAHalfNotes = 16,
    TwoNotes = 17,
    TwoAndAHalfNotes = 18,
    ThreeNotes = 19,
    ThreeAndAHalfNotes = 20,
    FourNotes = 21,
    FiveNotes = 22,
    SixNotes = 23,
    SevenNotes = 24,
    EightNotes = 25,
    NineNotes = 26,
    TenNotes = 27,
    TwelveNotes = 28,
    FourteenNotes = 29,
    SixteenNotes = 30,
    EighteenNotes = 31,
    TwentyFourNotes = 32,
    ThirtyTwoNotes = 33,
    SixtyFourNotes = 34,
    Undefined = 35,
  };
  // The number of named values (0 to 34).
  static constexpr std::int32_t kNumNamedValues = 35;

  constexpr NoteValue(Value value = Undefined) noexcept : value_(value) {}
  // Any integer is held as given; values outside 0..35 read as "Undefined".
  constexpr explicit NoteValue(std::int32_t value) noexcept : value_(static_cast<Value>(value)) {}
  constexpr operator Value() const noexcept { return value_; }

  // The name of the table; "Undefined" for 35 and every unknown value.
  static std::string toString(NoteValue value);
  // The value whose name equals the text exactly; "Undefined" gives 35, any
  // other text "Whole Note".
  static NoteValue fromString(const std::string& text);

 private:
  Value value_;
};

}  // namespace MusicDSP
}  // namespace Quillmar
