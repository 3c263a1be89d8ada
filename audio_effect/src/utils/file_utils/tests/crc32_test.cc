/*
 * Checks the CRC-32 table, known checksums, chaining and the agreement of all kernels with a plain
 * bytewise loop. The fixture fills a fresh table before each test, because the update functions
 * take it as an argument.
 */
#include "audio_effect/src/utils/file_utils/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common_util/cpu_features.h"

namespace ostrel {
namespace {

// strlen leaves the terminating zero out of the checksum.
kivocore::span<const std::uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

class Crc32Test : public ::testing::Test {
 protected:
  void SetUp() override { crc32_table(table_); }
  Crc32Table table_{};
};

TEST_F(Crc32Test, TableMatchesReflectedPolynomial) {
  EXPECT_EQ(table_[0], 0u);
  EXPECT_EQ(table_[1], 0x77073096u);
  // 128 has only its top bit set, which reaches bit 0 at the eighth shift, so the entry is the
  // bare polynomial.
  EXPECT_EQ(table_[128], 0xEDB88320u);
  EXPECT_EQ(table_[255], 0x2D02EF8Du);
}

TEST_F(Crc32Test, KnownValues) {
  struct Case {
    const char* text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32_update(table_, 0, Bytes(c.text)), c.crc) << c.text;
  }
}

TEST_F(Crc32Test, EmptyInputReturnsTheRunningValue) {
  EXPECT_EQ(crc32_update(table_, 0, {}), 0u);
  // A nonzero running value shows that the two inversions cancel when no byte is processed.
  EXPECT_EQ(crc32_update(table_, 0xCBF43926u, {}), 0xCBF43926u);
}

TEST_F(Crc32Test, UpdatesChain) {
  // The split result must equal the checksum of "123456789" in KnownValues.
  const std::uint32_t first = crc32_update(table_, 0, Bytes("1234"));
  EXPECT_EQ(crc32_update(table_, first, Bytes("56789")), 0xCBF43926u);
}

// Every form the machine can run, against one byte at a time through the
// table, over lengths around the folding and slicing steps, at every
// alignment, and continued from a running value.
TEST_F(Crc32Test, EveryFormMatchesTheBytewiseChecksum) {
  using Form = std::uint32_t (*)(const Crc32Table&, std::uint32_t, kivocore::span<const std::uint8_t>);
  std::vector<std::pair<const char*, Form>> forms = {{"plain", crc32_update_plain},
                                                     {"dispatched", crc32_update}};
#if defined(KIVO_CRC32_HAS_PCLMUL)
  // Calling this kernel on a CPU without the instruction would crash the test, so it joins the
  // list only after the check.
  if (kivocore::cpuFeatures().pclmul) forms.push_back({"PCLMUL", crc32_update_PCLMUL});
#endif
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(3);
  std::vector<std::uint8_t> data(5000);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
  auto bytewise = [&](std::uint32_t crc, kivocore::span<const std::uint8_t> bytes) {
    std::uint32_t r = ~crc;
    for (const std::uint8_t b : bytes) r = (r >> 8) ^ table_[(r ^ b) & 0xFFu];
    return ~r;
  };
  // 63, 64 and 65 surround the point where folding begins. 79 folds 64 bytes and leaves 15, which
  // is one slicing step and seven single bytes.
  for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u,
                                   128u, 129u, 1000u, 4096u, 4990u}) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      // The largest offset and length end at 7 + 4990 = 4997, inside the 5000 bytes.
      const kivocore::span<const std::uint8_t> bytes(data.data() + offset, length);
      const std::uint32_t expected = bytewise(0x12345678u, bytes);
      for (const auto& [name, form] : forms) {
        ASSERT_EQ(form(table_, 0x12345678u, bytes), expected)
            << name << ", " << length << " bytes at offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
