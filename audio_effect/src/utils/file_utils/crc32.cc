#include "audio_effect/src/utils/file_utils/crc32.h"

namespace ostrel {

void crc32_table(Crc32Table& table) {
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    std::uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    table[i] = r;
  }
}

std::uint32_t crc32_update(const Crc32Table& table, std::uint32_t crc,
                           kivocore::span<const std::uint8_t> data) {
  std::uint32_t r = ~crc;
  for (const std::uint8_t b : data) {
    r = (r >> 8) ^ table[(r ^ b) & 0xFFu];
  }
  return ~r;
}

}  // namespace ostrel
