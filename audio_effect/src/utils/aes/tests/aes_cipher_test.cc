#include "audio_effect/src/utils/aes/aes_cipher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Counting(std::size_t n, std::uint8_t start = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

Bytes ZeroPadded(Bytes data) {
  data.resize(AesCipher::paddedLength(data.size()), 0);
  return data;
}

TEST(AesCipherTest, Fips197AppendixCVectors) {
  struct Case {
    int bits;
    const char* cipher;
  };
  const Case cases[] = {
      {128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    const AesCipher aes(c.bits);
    const Bytes key = Counting(c.bits / 8);
    const Bytes cipher = aes.encryptEcb(plain, key);
    EXPECT_EQ(cipher, FromHex(c.cipher)) << c.bits;
    EXPECT_EQ(aes.decryptEcb(cipher, key), plain) << c.bits;
  }
}

// NIST SP 800-38A, F.2.1, F.3.13 and F.4.1: AES-128 over two blocks.
TEST(AesCipherTest, Sp80038aModeVectors) {
  const AesCipher aes(128);
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = Counting(16);
  const Bytes plain =
      FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const Bytes cbc = FromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  const Bytes cfb = FromHex("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b");
  const Bytes ofb = FromHex("3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825");

  EXPECT_EQ(aes.encryptCbc(plain, key, iv), cbc);
  EXPECT_EQ(aes.decryptCbc(cbc, key, iv), plain);

  Bytes chain = iv;
  EXPECT_EQ(aes.encryptCfb(plain, key, chain), cfb);
  EXPECT_EQ(chain, Bytes(cfb.end() - 16, cfb.end()));  // last ciphertext block
  chain = iv;
  EXPECT_EQ(aes.decryptCfb(cfb, key, chain), plain);
  EXPECT_EQ(chain, Bytes(cfb.end() - 16, cfb.end()));

  chain = iv;
  EXPECT_EQ(aes.encryptOfb(plain, key, chain), ofb);
  // The last keystream block is ciphertext XOR plaintext of the last block.
  Bytes keystream(16);
  for (int i = 0; i < 16; ++i) keystream[i] = ofb[16 + i] ^ plain[16 + i];
  EXPECT_EQ(chain, keystream);
  chain = iv;
  EXPECT_EQ(aes.decryptOfb(ofb, key, chain), plain);
}

TEST(AesCipherTest, EncryptionsZeroPadToWholeBlocks) {
  const AesCipher aes(128);
  const Bytes key = Counting(16, 7);
  const Bytes iv = Counting(16, 100);
  for (const std::size_t n : {std::size_t{0}, std::size_t{20}, std::size_t{32}}) {
    const Bytes plain = Counting(n, 1);
    const std::size_t padded = n == 20 ? 32 : n;
    Bytes chain = iv;
    EXPECT_EQ(aes.encryptEcb(plain, key).size(), padded) << n;
    EXPECT_EQ(aes.encryptCbc(plain, key, iv).size(), padded) << n;
    EXPECT_EQ(aes.encryptCfb(plain, key, chain).size(), padded) << n;
    chain = iv;
    EXPECT_EQ(aes.encryptOfb(plain, key, chain).size(), padded) << n;
  }
  // The padding is zero bytes: the padded copy enciphers to the same output.
  const Bytes plain = Counting(20, 1);
  EXPECT_EQ(aes.encryptEcb(plain, key), aes.encryptEcb(ZeroPadded(plain), key));
}

// Every mode and key size round-trips inputs that are and are not whole
// blocks, giving back the zero-padded plaintext.
TEST(AesCipherTest, ModeRoundTrips) {
  for (const int bits : {128, 192, 256}) {
    const AesCipher aes(bits);
    const Bytes key = Counting(bits / 8, 3);
    const Bytes iv = Counting(16, 200);
    for (const std::size_t n : {1u, 15u, 16u, 17u, 31u, 48u, 100u}) {
      const Bytes plain = Counting(n, 11);
      const Bytes expected = ZeroPadded(plain);
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(n) + " bytes");

      const Bytes ecb = aes.encryptEcb(plain, key);
      EXPECT_EQ(aes.decryptEcb(ecb, key), expected);

      const Bytes cbc = aes.encryptCbc(plain, key, iv);
      EXPECT_EQ(aes.decryptCbc(cbc, key, iv), expected);

      Bytes encChain = iv, decChain = iv;
      const Bytes cfb = aes.encryptCfb(plain, key, encChain);
      EXPECT_EQ(aes.decryptCfb(cfb, key, decChain), expected);
      EXPECT_EQ(encChain, Bytes(cfb.end() - 16, cfb.end()));
      EXPECT_EQ(decChain, encChain);

      encChain = iv;
      decChain = iv;
      const Bytes ofb = aes.encryptOfb(plain, key, encChain);
      EXPECT_EQ(aes.encryptOfb(ofb, key, decChain), expected);
      EXPECT_EQ(decChain, encChain);
    }
  }
}

TEST(AesCipherTest, StreamModesDecryptRaggedTailsExactly) {
  const AesCipher aes(128);
  const Bytes key = Counting(16);
  const Bytes plain = Counting(21, 9);
  Bytes chain = Counting(16, 50);
  Bytes cipher = aes.encryptCfb(plain, key, chain);
  cipher.resize(plain.size());
  chain = Counting(16, 50);
  EXPECT_EQ(aes.decryptCfb(cipher, key, chain), plain);

  chain = Counting(16, 50);
  cipher = aes.encryptOfb(plain, key, chain);
  cipher.resize(plain.size());
  chain = Counting(16, 50);
  EXPECT_EQ(aes.decryptOfb(cipher, key, chain), plain);
}

TEST(AesCipherTest, SegmentFormsUseCounterAndNonceAsIv) {
  const AesCipher aes(3, 128);
  const Bytes key = Counting(16, 1);
  const Bytes nonce = Counting(12, 40);
  const std::uint32_t counter = 0x04030201;
  const Bytes in = Counting(64, 5);  // one block more than the segments take

  Bytes iv = {0x01, 0x02, 0x03, 0x04};
  iv.insert(iv.end(), nonce.begin(), nonce.end());
  const Bytes expected = aes.encryptCfb(kivocore::span<const std::uint8_t>(in).first(48), key, iv);

  const Bytes cipher = aes.encryptCfbSegments(in, key, nonce, counter);
  EXPECT_EQ(cipher, expected);
  EXPECT_EQ(aes.decryptCfbSegments(cipher, key, nonce, counter), Bytes(in.begin(), in.begin() + 48));
  // Too little input for the segments, or a short nonce, is refused.
  EXPECT_TRUE(aes.encryptCfbSegments(kivocore::span<const std::uint8_t>(in).first(47), key, nonce,
                                     counter)
                  .empty());
  EXPECT_TRUE(aes.encryptCfbSegments(in, key, kivocore::span<const std::uint8_t>(nonce).first(11),
                                     counter)
                  .empty());
  // Zero segments mean one.
  EXPECT_EQ(AesCipher(0, 128).encryptCfbSegments(in, key, nonce, counter).size(), 16u);
}

TEST(AesCipherTest, ShortKeyOrIvIsRefusedWithoutReadingPastIt) {
  const AesCipher aes(256);
  const Bytes shortKey = Counting(16);
  const Bytes key = Counting(32);
  Bytes shortIv = Counting(8);
  const Bytes plain = Counting(16);
  EXPECT_TRUE(aes.encryptEcb(plain, shortKey).empty());
  EXPECT_TRUE(aes.decryptCbc(plain, shortKey, Counting(16)).empty());
  EXPECT_TRUE(aes.encryptCbc(plain, key, shortIv).empty());
  EXPECT_TRUE(aes.encryptCfb(plain, key, shortIv).empty());
  EXPECT_TRUE(aes.decryptOfb(plain, key, shortIv).empty());
}

TEST(AesCipherTest, UnsupportedKeySizeThrows) {
  for (const int bits : {0, 100, 64, 512}) {
    try {
      AesCipher aes(bits);
      ADD_FAILURE() << bits << " bits accepted";
    } catch (const char* message) {
      EXPECT_STREQ(message, "Incorrect key length");
    }
  }
}

TEST(AesCipherTest, PrintHexLogsLowerCasePairsThroughThePrintLog) {
  Bytes data = {0x00, 0xAB, 0x7f};
  kivotest::PrintLogCapture log;
  testing::internal::CaptureStdout();
  AesCipher::printHex(data);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(log.Texts(), testing::ElementsAre("00 ab 7f "));
  log.Clear();
  data.assign(33, 0x5a);  // one line of 32 bytes, then the rest
  AesCipher::printHex(data);
  ASSERT_EQ(log.Texts().size(), 2u);
  EXPECT_EQ(log.Texts()[0].size(), 96u);
  EXPECT_EQ(log.Texts()[1], "5a ");
}

}  // namespace
}  // namespace ostrel
