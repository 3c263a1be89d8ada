/*
 * Checks the AES code at two levels: through AesCipher's buffer operations and directly through
 * the CFB block routines. Fixed ciphertexts pin the output itself, while round trips, split calls
 * and comparison with the portable routines cover lengths and chaining. CFB and OFB write their
 * chaining value back into the caller's IV, so the tests work on a copy and reset it before an
 * operation that must start from the same point. Buffers prefilled with a marker byte show what a
 * call wrote or left alone.
 */
#include "audio_effect/src/utils/aes/aes_cipher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/cpu_features.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte. Testing i + 1 against the size drops an odd last digit, so "0a1"
// gives the single byte 0x0a, and avoids the unsigned wrap that size() - 1 would have on an empty
// string.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Bytes that step by one and wrap at 256, so Counting(3, 254) is 254, 255, 0. Neighbouring blocks
// differ, which makes a swapped or repeated block show up in a comparison.
Bytes Counting(std::size_t n, std::uint8_t start = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

// Takes its argument by value, so the caller's data keeps its length. The target length comes from
// AesCipher::paddedLength: 20 bytes grow to 32, while 16 stay 16.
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
    // The key size follows the case: 16, 24 or 32 bytes counting up from zero.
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

  // CFB and OFB overwrite the IV they are given, so they get this copy; CBC above takes iv itself
  // because it only reads it.
  Bytes chain = iv;
  EXPECT_EQ(aes.encryptCfb(plain, key, chain), cfb);
  EXPECT_EQ(chain, Bytes(cfb.end() - 16, cfb.end()));  // last ciphertext block
  chain = iv;
  EXPECT_EQ(aes.decryptCfb(cfb, key, chain), plain);
  // Deciphering also leaves the last ciphertext block, not the last plaintext block, in the chain.
  // Both directions therefore end in the same state and could continue with a next piece of the
  // stream.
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

// A named pair of block routines. The pointer types are taken from the portable functions, so
// another form fits only if its signature is identical.
struct CfbForms {
  const char* name;
  decltype(&aes_cfb_encrypt_blocks) encrypt;
  decltype(&aes_cfb_decrypt_blocks) decrypt;
};

// The portable CFB forms and those the CPU can run.
std::vector<CfbForms> AvailableCfbForms() {
  // The portable form must stay first: the comparison test takes forms[0] as its reference and
  // loops over the others from index 1.
  std::vector<CfbForms> forms = {{"portable", aes_cfb_encrypt_blocks, aes_cfb_decrypt_blocks}};
#if defined(KIVO_AES_HAS_AESNI)
  // The macro only says that the routines were compiled in. The processor running the test may
  // still lack the instructions, so this check has to come before they are offered.
  if (kivocore::cpuFeatures().aes) {
    forms.push_back({"AESNI", aes_cfb_encrypt_blocks_AESNI, aes_cfb_decrypt_blocks_AESNI});
  }
#endif
  return forms;
}

// NIST SP 800-38A F.3.13 to F.3.18 (CFB128, four blocks) through every form,
// out of place and in place.
TEST(AesCipherTest, EveryCfbFormGivesTheSp80038aVectors) {
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
       "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
       "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
       "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
  };
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  for (const Case& c : cases) {
    AesRoundKeys w;
    // One set of encryption round keys serves both directions below, because CFB runs the block
    // cipher forwards even when deciphering.
    const int rounds = aes_expand_key(FromHex(c.key), w);
    const Bytes cipher = FromHex(c.cipher);
    const Bytes lastBlock(cipher.end() - 16, cipher.end());
    for (const CfbForms& form : AvailableCfbForms()) {
      SCOPED_TRACE(std::string(form.name) + ", key " + c.key);
      Bytes chain = Counting(16), out(plain.size());
      form.encrypt(w, rounds, chain, plain, out);
      EXPECT_EQ(out, cipher);
      EXPECT_EQ(chain, lastBlock);
      chain = Counting(16);
      form.decrypt(w, rounds, chain, cipher, out);
      EXPECT_EQ(out, plain);
      EXPECT_EQ(chain, lastBlock);
      // In place, each ciphertext block is overwritten by plaintext although it is also the input
      // to the next block's keystream. A routine that failed to keep it first would get every
      // block after the first wrong.
      Bytes inPlace = cipher;
      chain = Counting(16);
      form.decrypt(w, rounds, chain, inPlace, inPlace);
      EXPECT_EQ(inPlace, plain);
    }
  }
}

// The fast forms against the portable one on random data, over block counts
// around the eight-block step, with a chain carried across calls.
TEST(AesCipherTest, FastCfbFormsMatchThePortableOne) {
  const std::vector<CfbForms> forms = AvailableCfbForms();
  // With only the portable form the loop below would compare nothing, so the test reports a skip
  // instead of a pass.
  if (forms.size() == 1) GTEST_SKIP() << "no fast form on this CPU";
  // The fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (const int bits : {128, 192, 256}) {
    Bytes key(bits / 8);
    for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(rng());
    AesRoundKeys w;
    const int rounds = aes_expand_key(key, w);
    // Covers less than one group of eight (1, 7), whole groups (8, 16) and groups with a remainder
    // (9, 17, and 23 as 16 + 7).
    for (const std::size_t blocks : {1u, 7u, 8u, 9u, 16u, 17u, 23u}) {
      Bytes data(16 * blocks);
      for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
      const Bytes iv = Counting(16, static_cast<std::uint8_t>(blocks));
      Bytes expected(data.size()), chainExpected = iv;
      // The same random bytes serve as ciphertext here and as plaintext below; CFB can decipher
      // any whole blocks, so they need not come from an encryption.
      forms[0].decrypt(w, rounds, chainExpected, data, expected);
      Bytes encrypted(data.size()), chainEncrypted = iv;
      forms[0].encrypt(w, rounds, chainEncrypted, data, encrypted);
      for (std::size_t f = 1; f < forms.size(); ++f) {
        SCOPED_TRACE(std::string(forms[f].name) + ", " + std::to_string(bits) + " bits, " +
                     std::to_string(blocks) + " blocks");
        // Two calls, split unevenly, give what one call gives.
        Bytes out(data.size()), chain = iv;
        // Dividing before multiplying keeps the split on a block boundary, as the routines
        // require. 23 blocks split into 7 and 16; a single block splits into 0 and 1, so an empty
        // call must leave the chain as it was.
        const std::size_t split = 16 * (blocks / 3);
        const kivocore::span<const std::uint8_t> in(data);
        const kivocore::span<std::uint8_t> to(out);
        forms[f].decrypt(w, rounds, chain, in.first(split), to.first(split));
        forms[f].decrypt(w, rounds, chain, in.subspan(split), to.subspan(split));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(chain, chainExpected);
        chain = iv;
        forms[f].encrypt(w, rounds, chain, data, out);
        EXPECT_EQ(out, encrypted);
        EXPECT_EQ(chain, chainEncrypted);
      }
    }
  }
}

TEST(AesCipherTest, CfbIntoTheCallersBuffer) {
  const AesCipher aes(128);
  const Bytes key = Counting(16, 2);
  const Bytes plain = Counting(37, 4);
  Bytes chain = Counting(16, 9);
  const Bytes cipher = aes.encryptCfb(plain, key, chain);

  // 37 bytes pad to 48, so this is the smallest output that encryption accepts.
  Bytes out(48, 0xEE);
  chain = Counting(16, 9);
  ASSERT_TRUE(aes.encryptCfb(plain, key, chain, out));
  EXPECT_EQ(out, cipher);

  // Decrypting in place writes exactly in.size() bytes.
  Bytes buffer(cipher.begin(), cipher.begin() + 37);
  // A guard byte just past the 37 being deciphered. The last block holds only 5 of them (37 - 32),
  // so writing that block out whole would destroy it.
  buffer.push_back(0xEE);
  chain = Counting(16, 9);
  ASSERT_TRUE(aes.decryptCfb(kivocore::span<const std::uint8_t>(buffer).first(37), key, chain,
                             buffer));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 37), plain);
  EXPECT_EQ(buffer[37], 0xEE);

  // Too short an output buffer, key or IV is refused and nothing is written.
  Bytes small(47, 0xEE);
  chain = Counting(16, 9);
  // One byte below the 48 needed. The decryption after it fails for the same reason, since its
  // input is the full 48-byte ciphertext.
  EXPECT_FALSE(aes.encryptCfb(plain, key, chain, small));
  EXPECT_FALSE(aes.decryptCfb(cipher, key, chain, small));
  // out is large enough here, which leaves the 8-byte key as the only cause of the refusal.
  EXPECT_FALSE(aes.decryptCfb(cipher, kivocore::span<const std::uint8_t>(key).first(8), chain, out));
  EXPECT_EQ(small, Bytes(47, 0xEE));
  // A refused call must not advance the IV either, or a retry with a proper buffer would start
  // from the wrong chain.
  EXPECT_EQ(chain, Counting(16, 9));
}

TEST(AesCipherTest, EncryptionsZeroPadToWholeBlocks) {
  const AesCipher aes(128);
  const Bytes key = Counting(16, 7);
  const Bytes iv = Counting(16, 100);
  for (const std::size_t n : {std::size_t{0}, std::size_t{20}, std::size_t{32}}) {
    const Bytes plain = Counting(n, 1);
    // Written out by hand instead of calling paddedLength, so the expected sizes (0, 32 and 32) do
    // not depend on the code being tested.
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
      // Decryption never strips padding, so a 17-byte input comes back as 32 bytes, the last 15 of
      // them zero.
      const Bytes expected = ZeroPadded(plain);
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(n) + " bytes");

      const Bytes ecb = aes.encryptEcb(plain, key);
      EXPECT_EQ(aes.decryptEcb(ecb, key), expected);

      const Bytes cbc = aes.encryptCbc(plain, key, iv);
      EXPECT_EQ(aes.decryptCbc(cbc, key, iv), expected);

      // Each side gets its own copy of the IV, so that both start alike and their final states can
      // be compared.
      Bytes encChain = iv, decChain = iv;
      const Bytes cfb = aes.encryptCfb(plain, key, encChain);
      EXPECT_EQ(aes.decryptCfb(cfb, key, decChain), expected);
      EXPECT_EQ(encChain, Bytes(cfb.end() - 16, cfb.end()));
      EXPECT_EQ(decChain, encChain);

      encChain = iv;
      decChain = iv;
      const Bytes ofb = aes.encryptOfb(plain, key, encChain);
      // Enciphering a second time undoes the first: OFB XORs the data with a keystream that
      // depends only on key and IV.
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
  // Cuts the 32-byte ciphertext back to 21. In CFB and OFB a tail byte needs only its own
  // ciphertext byte and a keystream made from earlier state, so the lost padding does not matter.
  // ECB and CBC need the whole last block.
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
  // Four different bytes, so the byte order is visible: little-endian storage gives 01 02 03 04,
  // the start of the IV built below.
  const std::uint32_t counter = 0x04030201;
  const Bytes in = Counting(64, 5);  // one block more than the segments take

  Bytes iv = {0x01, 0x02, 0x03, 0x04};
  iv.insert(iv.end(), nonce.begin(), nonce.end());
  const Bytes expected = aes.encryptCfb(kivocore::span<const std::uint8_t>(in).first(48), key, iv);

  const Bytes cipher = aes.encryptCfbSegments(in, key, nonce, counter);
  EXPECT_EQ(cipher, expected);
  // The 48 bytes of ciphertext are exactly three segments, the least this object accepts. The
  // counter is passed by value and the nonce is read-only, so the same arguments rebuild the
  // starting IV.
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
  // Long enough for AES-128, but this object was built for 256 bits and needs 32 bytes. The key is
  // measured against the object's own size, not against the sizes AES allows.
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
      // The constructor throws a plain C string, so a handler for std::exception would not catch
      // it. The message is compared by content, not by pointer.
      EXPECT_STREQ(message, "Incorrect key length");
    }
  }
}

TEST(AesCipherTest, PrintHexLogsLowerCasePairsThroughThePrintLog) {
  Bytes data = {0x00, 0xAB, 0x7f};
  kivotest::PrintLogCapture log;
  testing::internal::CaptureStdout();
  AesCipher::printHex(data);
  // Nothing may reach standard output directly; the text has to arrive through the print-log
  // capture.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(log.Texts(), testing::ElementsAre("00 ab 7f "));
  log.Clear();
  data.assign(33, 0x5a);  // one line of 32 bytes, then the rest
  AesCipher::printHex(data);
  // Stops the test here on a wrong count, because the next lines index both entries.
  ASSERT_EQ(log.Texts().size(), 2u);
  // Each byte takes three characters including the trailing space, so a full line is 32 * 3 = 96.
  // The 33rd byte starts the second line.
  EXPECT_EQ(log.Texts()[0].size(), 96u);
  EXPECT_EQ(log.Texts()[1], "5a ");
}

}  // namespace
}  // namespace ostrel
