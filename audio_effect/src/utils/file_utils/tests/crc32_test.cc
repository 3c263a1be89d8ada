#include "audio_effect/src/utils/file_utils/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ostrel {
namespace {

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
  EXPECT_EQ(crc32_update(table_, 0xCBF43926u, {}), 0xCBF43926u);
}

TEST_F(Crc32Test, UpdatesChain) {
  const std::uint32_t first = crc32_update(table_, 0, Bytes("1234"));
  EXPECT_EQ(crc32_update(table_, first, Bytes("56789")), 0xCBF43926u);
}

}  // namespace
}  // namespace ostrel
