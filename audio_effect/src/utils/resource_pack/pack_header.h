// The layout of a resource pack and the records its reader keeps.
//
// Offset 0: one enciphered block of magic, version and entry count; 16: the
// plain block of CRC-32, total length and key-size byte; 32: one enciphered
// index record per entry; then the name units and the data units, back to
// back. All integers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel {

namespace pack_layout {
constexpr char kMagic[8] = {'K', 'I', 'V', 'O', 'C', 'o', 'r', 'e'};
constexpr std::size_t kBlockBytes = 16;
constexpr std::size_t kHeaderOffset = 0;
constexpr std::size_t kPlainOffset = 16;
constexpr std::size_t kCrcOffset = 16;
constexpr std::size_t kLengthOffset = 20;
constexpr std::size_t kEncModeOffset = 24;
constexpr std::size_t kIndexOffset = 32;
constexpr std::size_t kRecordBytes = 16;
// The entry of the key-size byte that selects a 256-bit key; any other value
// selects 128 bits.
constexpr std::uint8_t kEncMode256 = 1;
// Packs are read in pieces of this size when their CRC is checked.
constexpr std::size_t kCrcChunkBytes = 0x400000;

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
}  // namespace pack_layout

// One entry of the index, as deciphered: where its name unit and data unit lie
// in the pack and how many bytes each takes.
struct PackIndexRecord {
  std::uint32_t nameOffset = 0;
  std::uint32_t nameLength = 0;
  std::uint32_t dataOffset = 0;
  std::uint32_t dataLength = 0;
};

// What a successful parse leaves: the header fields, the index and the names,
// each name mapped to the first entry that carries it.
struct PackHeader {
  std::array<char, 8> magic{};
  std::int32_t version = 0;
  std::uint32_t count = 0;
  std::uint32_t crc = 0;
  std::vector<PackIndexRecord> records;
  std::map<std::string, std::uint32_t> names;
};

}  // namespace ostrel
