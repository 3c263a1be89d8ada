// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, register
// preset to all ones, final inversion), for checksums of stored packs.
#pragma once

#include <array>
#include <cstdint>

#include "common_util/span.h"

#if defined(__x86_64__) || defined(_M_X64)
#define KIVO_CRC32_HAS_PCLMUL 1
#endif

namespace ostrel {

using Crc32Table = std::array<std::uint32_t, 256>;

// Fills the 256-entry lookup table. Callers keep it in their own storage, so
// concurrent checksums share nothing.
void crc32_table(Crc32Table& table);

// Continues the checksum crc over data; start from 0. Updating with A and then
// with B gives the checksum of A followed by B. Runs the fastest form below
// that the CPU offers, chosen on the first call.
std::uint32_t crc32_update(const Crc32Table& table, std::uint32_t crc,
                           kivocore::span<const std::uint8_t> data);

// The portable form: eight bytes per step through eight derived tables
// (slicing by 8), the ragged ends a byte at a time through table.
std::uint32_t crc32_update_plain(const Crc32Table& table, std::uint32_t crc,
                                 kivocore::span<const std::uint8_t> data);

#if defined(KIVO_CRC32_HAS_PCLMUL)
// Folds 64 bytes per step with carry-less multiplies and reduces the
// remainder the portable way. Call only where cpuFeatures().pclmul holds.
std::uint32_t crc32_update_PCLMUL(const Crc32Table& table, std::uint32_t crc,
                                  kivocore::span<const std::uint8_t> data);
#endif

}  // namespace ostrel
