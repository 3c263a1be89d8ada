/*
 * Translates note values to display names and back through one table, where a value's number is
 * the index of its name.
 */
#include "music_dsp/core/note_value.h"

#include <array>

namespace Quillmar {
namespace MusicDSP {
namespace {

// The order must match the numbering of Value. An entry missing at the end would still compile but
// leave a null pointer, which both functions below would use as text.
constexpr std::array<const char*, NoteValue::kNumNamedValues> kNames = {
    "32nd Note Triplet", "32nd Note",
    "32nd Note Dotted",  "16th Note Triplet",
    "16th Note",         "16th Note Dotted",
    "8th Note Triplet",  "8th Note",
    "8th Note Dotted",   "Quarter Note Triplet",
    "Quarter Note",      "Quarter Note Dotted",
    "Half Note Triplet", "Half Note",
    "Half Note Dotted",  "Whole Note",
    "1.5 Notes",         "2 Notes",
    "2.5 Notes",         "3 Notes",
    "3.5 Notes",         "4 Notes",
    "5 Notes",           "6 Notes",
    "7 Notes",           "8 Notes",
    "9 Notes",           "10 Notes",
    "12 Notes",          "14 Notes",
    "16 Notes",          "18 Notes",
    "24 Notes",          "32 Notes",
    "64 Notes",
};

}  // namespace

std::string NoteValue::toString(NoteValue value) {
  const auto index = static_cast<std::int32_t>(static_cast<Value>(value));
  if (index >= 0 && index < kNumNamedValues) return kNames[static_cast<std::size_t>(index)];
  return "Undefined";
}

// The match is exact, including case. Unknown text falls back to WholeNote, so "quarter note"
// gives a whole note; only the text "Undefined" gives Undefined.
NoteValue NoteValue::fromString(const std::string& text) {
  for (std::int32_t i = 0; i < kNumNamedValues; ++i) {
    if (text == kNames[static_cast<std::size_t>(i)]) return NoteValue(i);
  }
  if (text == "Undefined") return Undefined;
  return WholeNote;
}

}  // namespace MusicDSP
}  // namespace Quillmar
