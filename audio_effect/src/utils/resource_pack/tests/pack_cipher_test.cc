#include "audio_effect/src/utils/resource_pack/pack_cipher.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_effect/src/utils/aes/aes_cipher.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Counting(std::size_t n, std::uint8_t start = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

TEST(PackCipherTest, KeyAndIvSizes) {
  const PackCipher narrow(128);
  const PackCipher wide(256);
  EXPECT_EQ(narrow.makeKey128().size(), 16u);
  EXPECT_EQ(wide.makeKey256().size(), 32u);
  EXPECT_EQ(narrow.makeIv().size(), 16u);
  EXPECT_EQ(wide.makeIv().size(), 16u);
  // The IV depends on the key size, and building is repeatable.
  EXPECT_NE(narrow.makeIv(), wide.makeIv());
  EXPECT_EQ(narrow.makeIv(), PackCipher(128).makeIv());
}

TEST(PackCipherTest, UnitIsLengthPrefixedZeroFilledCfb) {
  for (const int bits : {128, 256}) {
    const PackCipher cipher(bits);
    const Bytes data = Counting(10, 1);
    Bytes framed = {10, 0, 0, 0};
    framed.insert(framed.end(), data.begin(), data.end());
    framed.resize(16, 0);
    Bytes iv = cipher.makeIv();
    const Bytes key = bits == 128 ? cipher.makeKey128() : cipher.makeKey256();
    EXPECT_EQ(cipher.encrypt(data), AesCipher(bits).encryptCfb(framed, key, iv)) << bits;
  }
}

TEST(PackCipherTest, UnitLengthsAndRoundTrips) {
  struct Case {
    std::size_t plain;
    std::size_t unit;
  };
  const Case cases[] = {{0, 16}, {10, 16}, {12, 16}, {13, 32}, {28, 32}, {29, 48}};
  for (const int bits : {128, 256}) {
    const PackCipher cipher(bits);
    for (const Case& c : cases) {
      const Bytes data = Counting(c.plain, 5);
      const Bytes unit = cipher.encrypt(data);
      EXPECT_EQ(unit.size(), c.unit) << bits << " bits, " << c.plain << " bytes";
      const std::optional<Bytes> back = cipher.decrypt(unit);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, data);
      // Every unit starts again from the same IV.
      EXPECT_EQ(cipher.encrypt(data), unit);
    }
  }
}

TEST(PackCipherTest, BlocksRoundTripWithoutPrefix) {
  const PackCipher cipher(256);
  const Bytes blocks = Counting(48, 9);
  const Bytes enciphered = cipher.encryptBlocks(blocks);
  EXPECT_EQ(enciphered.size(), 48u);
  EXPECT_EQ(cipher.decryptBlocks(enciphered), blocks);
}

TEST(PackCipherTest, DecryptRefusesMalformedUnits) {
  const PackCipher cipher(128);
  EXPECT_FALSE(cipher.decrypt({}).has_value());
  EXPECT_FALSE(cipher.decrypt(Counting(15)).has_value());
  EXPECT_FALSE(cipher.decrypt(Counting(17)).has_value());
  // A prefix that claims more than the unit holds: 13 bytes in one block.
  Bytes lying = {13, 0, 0, 0};
  lying.resize(16, 0);
  EXPECT_FALSE(cipher.decrypt(cipher.encryptBlocks(lying)).has_value());
  // 12 bytes is exactly what one block holds after the prefix.
  lying[0] = 12;
  EXPECT_EQ(cipher.decrypt(cipher.encryptBlocks(lying))->size(), 12u);
}

TEST(PackCipherTest, OtherKeyMaterialMakesOtherUnits) {
  PackKeyMaterial material = PackKeyMaterial::builtIn();
  material.keySeed[0] ^= 1;
  const Bytes data = Counting(20);
  const PackCipher builtIn(128);
  const PackCipher other(128, material);
  EXPECT_NE(other.encrypt(data), builtIn.encrypt(data));
  EXPECT_EQ(*other.decrypt(other.encrypt(data)), data);
}

TEST(PackCipherTest, OnlyTwoKeySizes) {
  for (const int bits : {0, 192, 512}) {
    EXPECT_THROW(PackCipher cipher(bits), const char*) << bits;
  }
}

}  // namespace
}  // namespace ostrel
