/*
 * Checks AES key setup, single blocks and CBC chaining in three ways: against published vectors,
 * against their own inverse, and against the openssl command. A test expands one key into two
 * schedules, one for encrypting and one for decrypting, and hands each to the matching calls. The
 * CBC functions overwrite the chaining vector they are given, so it has to be set again before an
 * unrelated run. Random inputs come from fixed seeds, which makes a failure repeatable.
 */
#include "kivo_engine/src/common/block_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time; the bound i + 1 < size drops an odd last digit, so "abc" gives the
// single byte 0xab.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// Gives 00 01 02 and so on, wrapping to 00 after ff. The first 16, 24 or 32 of these bytes are the
// keys of the example vectors.
Bytes Counting(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

// The output of mt19937 for a given seed is fixed by the C++ standard, so the same seed yields the
// same bytes everywhere; the cast keeps the low 8 bits of each draw.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The example vectors of the standard's appendix C.
TEST(BlockCipherTest, StandardExampleVectors) {
  struct Case {
    int bits;
    const char* cipher;
  };
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Case& c : {Case{128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                        Case{192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                        Case{256, "8ea2b7ca516745bfeafc49904b496089"}}) {
    const Bytes key = Counting(c.bits / 8);
    kivo::AesKeySchedule enc, dec;
    ASSERT_EQ(kivo::AesSetEncryptKey(key.data(), c.bits, &enc), 0);
    ASSERT_EQ(kivo::AesSetDecryptKey(key.data(), c.bits, &dec), 0);
    // 128 bits give 4 + 6 = 10 rounds, 192 give 12 and 256 give 14.
    EXPECT_EQ(enc.rounds, c.bits / 32 + 6);
    Bytes out(16);
    kivo::AesEncryptBlock(plain.data(), out.data(), enc);
    EXPECT_EQ(ToHex(out), c.cipher) << c.bits;
    // In place, back again.
    kivo::AesDecryptBlock(out.data(), out.data(), dec);
    EXPECT_EQ(out, plain) << c.bits;
  }
}

TEST(BlockCipherTest, KeySetupRefusesBadArguments) {
  // 32 bytes are enough for the largest key size, so the size cases below differ from a valid call
  // in the bit count alone.
  const Bytes key = Counting(32);
  kivo::AesKeySchedule schedule;
  struct Case {
    const uint8_t* key;
    int bits;
    kivo::AesKeySchedule* schedule;
    int status;
  };
  // Each case has a single bad argument: a wrong size expects -2, a null pointer -1. Which status
  // wins when both are wrong is not pinned here.
  for (const Case& c : {Case{key.data(), 64, &schedule, -2}, Case{key.data(), 0, &schedule, -2},
                        Case{key.data(), 129, &schedule, -2}, Case{nullptr, 128, &schedule, -1},
                        Case{key.data(), 128, nullptr, -1}}) {
    EXPECT_EQ(kivo::AesSetEncryptKey(c.key, c.bits, c.schedule), c.status) << c.bits;
    EXPECT_EQ(kivo::AesSetDecryptKey(c.key, c.bits, c.schedule), c.status) << c.bits;
  }
}

TEST(BlockCipherTest, ChainContinuesAcrossCallsAndInPlace) {
  const Bytes key = RandomBytes(16, 1), iv = RandomBytes(16, 2), plain = RandomBytes(16 * 64, 3);
  kivo::AesKeySchedule enc, dec;
  kivo::AesSetEncryptKey(key.data(), 128, &enc);
  kivo::AesSetDecryptKey(key.data(), 128, &dec);

  // The chain is a copy, because the call overwrites it and iv is needed again for the later runs.
  Bytes cipher(plain.size()), chain = iv;
  kivo::AesCbcEncrypt(plain.data(), cipher.data(), chain.data(), 64, enc);
  EXPECT_EQ(chain, Bytes(cipher.end() - 16, cipher.end()));  // the vector ends as the last block

  Bytes in_place = plain;
  chain = iv;
  kivo::AesCbcEncrypt(in_place.data(), in_place.data(), chain.data(), 64, enc);
  EXPECT_EQ(in_place, cipher);

  // Two halves with the vector handed on give the same text as one call.
  Bytes halves(plain.size());
  chain = iv;
  // 27 + 37 = 64 blocks. The second call starts at byte 432 and needs the ciphertext block before
  // it, bytes 416 to 431, which the first call must have left in chain.
  kivo::AesCbcDecrypt(cipher.data(), halves.data(), chain.data(), 27, dec);
  kivo::AesCbcDecrypt(cipher.data() + 27 * 16, halves.data() + 27 * 16, chain.data(), 37, dec);
  EXPECT_EQ(halves, plain);
  EXPECT_EQ(chain, Bytes(cipher.end() - 16, cipher.end()));

  // A count of zero leaves the vector alone.
  chain = iv;
  kivo::AesCbcDecrypt(cipher.data(), halves.data(), chain.data(), 0, dec);
  kivo::AesCbcEncrypt(plain.data(), halves.data(), chain.data(), 0, enc);
  EXPECT_EQ(chain, iv);
}

bool HasOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the openssl process opens it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so the comparisons in the callers fail rather than
// pass.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 1 MiB of random bytes through our CBC and through the openssl tool, both
// ways, for every key size.
TEST(BlockCipherTest, CbcMatchesOpensslBothWays) {
  if (!HasOpenssl()) GTEST_SKIP() << "the openssl command is not installed";
  const auto dir = kivo_test::ScratchDir();
  const std::string plain_path = (dir / "plain").string(), cipher_path = (dir / "cipher").string(),
                    out_path = (dir / "out").string();
  const Bytes plain = RandomBytes(1 << 20, 7);
  WriteFile(plain_path, plain);
  // 32 hex digits are 16 zero bytes, the same vector our side starts from.
  const std::string zero_iv(32, '0');
  for (int bits : {128, 192, 256}) {
    const Bytes key = RandomBytes(bits / 8, static_cast<unsigned>(bits));
    // With -nopad the tool adds no padding block, so both ciphertexts have the plaintext's length.
    // It then requires whole blocks, which 1 MiB provides: 65536 of 16 bytes.
    const std::string tool = "openssl enc -aes-" + std::to_string(bits) + "-cbc -nopad -K " +
                             ToHex(key) + " -iv " + zero_iv;
    kivo::AesKeySchedule enc, dec;
    kivo::AesSetEncryptKey(key.data(), bits, &enc);
    kivo::AesSetDecryptKey(key.data(), bits, &dec);

    Bytes ours(plain.size()), iv(16, 0);
    kivo::AesCbcEncrypt(plain.data(), ours.data(), iv.data(), plain.size() / 16, enc);
    ASSERT_EQ(std::system((tool + " -e -in " + plain_path + " -out " + cipher_path).c_str()), 0);
    EXPECT_TRUE(ReadFile(cipher_path) == ours) << bits;

    // Their ciphertext of other bytes, decrypted by us.
    const Bytes other = RandomBytes(plain.size(), 11);
    WriteFile(out_path, other);
    ASSERT_EQ(std::system((tool + " -e -in " + out_path + " -out " + cipher_path).c_str()), 0);
    const Bytes theirs = ReadFile(cipher_path);
    ASSERT_EQ(theirs.size(), other.size());
    Bytes back(theirs.size());
    // The encryption above left its last ciphertext block in iv; without this reset the first
    // decrypted block would be wrong.
    iv.assign(16, 0);
    kivo::AesCbcDecrypt(theirs.data(), back.data(), iv.data(), theirs.size() / 16, dec);
    EXPECT_TRUE(back == other) << bits;

    // And our ciphertext through their decryption.
    WriteFile(cipher_path, ours);
    ASSERT_EQ(std::system((tool + " -d -in " + cipher_path + " -out " + out_path).c_str()), 0);
    EXPECT_TRUE(ReadFile(out_path) == plain) << bits;
  }
}

}  // namespace
