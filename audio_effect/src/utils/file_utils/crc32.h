// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, register
// preset to all ones, final inversion), for checksums of stored packs.
#pragma once

#include <array>
#include <cstdint>

#include "common_util/span.h"

namespace ostrel {

using Crc32Table = std::array<std::uint32_t, 256>;

// Fills the 256-entry lookup table. Callers keep it in their own storage, so
// concurrent checksums share nothing.
void crc32_table(Crc32Table& table);

// Continues the checksum crc over data; start from 0. Updating with A and then
// with B gives the checksum of A followed by B.
std::uint32_t crc32_update(const Crc32Table& table, std::uint32_t crc,
                           kivocore::span<const std::uint8_t> data);

}  // namespace ostrel
