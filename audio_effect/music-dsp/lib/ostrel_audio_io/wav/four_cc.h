// The four-character codes that name RIFF chunks, compared as one
// little-endian 32-bit number.
#pragma once

#include <cstdint>

// Holds a chunk code as four bytes in file order and converts it to and from a number whose lowest
// byte is the first character. Comparisons go through that number, so equality and order agree.
struct FourCC {
  uint8_t bytes[4] = {0, 0, 0, 0};

  constexpr FourCC() = default;
  // Takes the first four characters of the text; a shorter text leaves zeros.
  constexpr explicit FourCC(const char* text) {
    // Stops at the terminator, so "fmt" without its space would end in a zero byte and differ from
    // "fmt ".
    for (int i = 0; i < 4 && text != nullptr && text[i] != '\0'; ++i) {
      bytes[i] = static_cast<uint8_t>(text[i]);
    }
  }
  static constexpr FourCC fromValue(uint32_t value) {
    FourCC code;
    for (int i = 0; i < 4; ++i) code.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return code;
  }
  // "RIFF" is 52 49 46 46 in hex and gives 0x46464952.
  constexpr uint32_t value() const {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }

  friend constexpr bool operator==(FourCC a, FourCC b) { return a.value() == b.value(); }
  friend constexpr bool operator!=(FourCC a, FourCC b) { return a.value() != b.value(); }
  // The last character weighs most, so "data" ranks above "LIST": 0x61746164 against 0x5453494c.
  friend constexpr bool operator<(FourCC a, FourCC b) { return a.value() < b.value(); }
  friend constexpr bool operator>(FourCC a, FourCC b) { return a.value() > b.value(); }
};

inline constexpr FourCC kRiffCode("RIFF");
inline constexpr FourCC kWaveCode("WAVE");
inline constexpr FourCC kFmtCode("fmt ");
inline constexpr FourCC kDataCode("data");
inline constexpr FourCC kCueCode("cue ");
inline constexpr FourCC kListCode("LIST");
inline constexpr FourCC kAdtlCode("adtl");
inline constexpr FourCC kLablCode("labl");
inline constexpr FourCC kLtxtCode("ltxt");
inline constexpr FourCC kRgnCode("rgn ");
