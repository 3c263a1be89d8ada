// Enciphers and deciphers byte buffers with the AES block cipher (128-, 192-
// and 256-bit keys) in the ECB, CBC, CFB and OFB modes, zero-padding inputs to
// whole 16-byte blocks. The object keeps no key material: every operation
// takes the key and expands it afresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"

#if defined(__x86_64__) || defined(_M_X64)
#define KIVO_AES_HAS_AESNI 1
#endif

namespace ostrel {

// Encryption round keys: rounds + 1 blocks of 16 bytes in FIPS-197 byte order
// (room for the 15 of a 256-bit key).
using AesRoundKeys = std::array<std::uint8_t, 240>;

// Expands a 16-, 24- or 32-byte key and returns its number of rounds (10, 12
// or 14); any other key size returns 0 and leaves roundKeys alone.
int aes_expand_key(kivocore::span<const std::uint8_t> key, AesRoundKeys& roundKeys);

// CFB with full 128-bit feedback over whole blocks: in.size() is a multiple
// of 16 and out holds as many bytes (out may be in itself). chain (16 bytes)
// holds the previous ciphertext block, the IV at the start, and receives the
// last one. The portable forms below; the _AESNI forms give the same bytes
// and may be called only where cpuFeatures().aes holds.
void aes_cfb_encrypt_blocks(const AesRoundKeys& roundKeys, int rounds,
                            kivocore::span<std::uint8_t> chain,
                            kivocore::span<const std::uint8_t> in, kivocore::span<std::uint8_t> out);
void aes_cfb_decrypt_blocks(const AesRoundKeys& roundKeys, int rounds,
                            kivocore::span<std::uint8_t> chain,
                            kivocore::span<const std::uint8_t> in, kivocore::span<std::uint8_t> out);
#if defined(KIVO_AES_HAS_AESNI)
void aes_cfb_encrypt_blocks_AESNI(const AesRoundKeys& roundKeys, int rounds,
                                  kivocore::span<std::uint8_t> chain,
                                  kivocore::span<const std::uint8_t> in,
                                  kivocore::span<std::uint8_t> out);
// Deciphers eight blocks at a time: their keystreams do not depend on each
// other.
void aes_cfb_decrypt_blocks_AESNI(const AesRoundKeys& roundKeys, int rounds,
                                  kivocore::span<std::uint8_t> chain,
                                  kivocore::span<const std::uint8_t> in,
                                  kivocore::span<std::uint8_t> out);
#endif

class AesCipher {
 public:
  static constexpr int kBlockBytes = 16;
  static constexpr int kNonceBytes = 12;

  // keyBits 128, 192 or 256; anything else throws the C string
  // "Incorrect key length" (as a const char*).
  explicit AesCipher(int keyBits);
  // As above, with the number of blocks the segment forms handle (0 means 1).
  AesCipher(int segmentCount, int keyBits);

  int keyBytes() const { return 4 * nk_; }

  // Encryptions zero-pad the input to whole blocks and return the padded
  // ciphertext (an input already of whole blocks gains nothing). Decryptions
  // return exactly in.size() bytes and never strip padding; a ragged tail is
  // treated as zero-padded. A key shorter than keyBytes(), an IV shorter than
  // 16 bytes or a nonce shorter than 12 bytes yields an empty result.
  std::vector<std::uint8_t> encryptEcb(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key) const;
  std::vector<std::uint8_t> decryptEcb(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key) const;
  // The IV is left unchanged.
  std::vector<std::uint8_t> encryptCbc(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key,
                                       kivocore::span<const std::uint8_t> iv) const;
  std::vector<std::uint8_t> decryptCbc(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key,
                                       kivocore::span<const std::uint8_t> iv) const;
  // Full 128-bit feedback; the IV receives the last ciphertext block.
  std::vector<std::uint8_t> encryptCfb(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key,
                                       kivocore::span<std::uint8_t> iv) const;
  std::vector<std::uint8_t> decryptCfb(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key,
                                       kivocore::span<std::uint8_t> iv) const;
  // The CFB forms into the caller's buffer, which may be in itself: out holds
  // at least paddedLength(in.size()) bytes to encrypt, in.size() to decrypt.
  // They return false and write nothing where the forms above return an
  // empty result, or when out is too short.
  bool encryptCfb(kivocore::span<const std::uint8_t> in, kivocore::span<const std::uint8_t> key,
                  kivocore::span<std::uint8_t> iv, kivocore::span<std::uint8_t> out) const;
  bool decryptCfb(kivocore::span<const std::uint8_t> in, kivocore::span<const std::uint8_t> key,
                  kivocore::span<std::uint8_t> iv, kivocore::span<std::uint8_t> out) const;
  // The IV receives the last keystream block; both directions are the same
  // transform.
  std::vector<std::uint8_t> encryptOfb(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key,
                                       kivocore::span<std::uint8_t> iv) const;
  std::vector<std::uint8_t> decryptOfb(kivocore::span<const std::uint8_t> in,
                                       kivocore::span<const std::uint8_t> key,
                                       kivocore::span<std::uint8_t> iv) const;
  // CFB over the first segmentCount blocks of in, from the IV made of the
  // counter (4 bytes, little-endian) followed by the 12 nonce bytes. An input
  // shorter than segmentCount blocks yields an empty result.
  std::vector<std::uint8_t> encryptCfbSegments(kivocore::span<const std::uint8_t> in,
                                               kivocore::span<const std::uint8_t> key,
                                               kivocore::span<const std::uint8_t> nonce,
                                               std::uint32_t counter) const;
  std::vector<std::uint8_t> decryptCfbSegments(kivocore::span<const std::uint8_t> in,
                                               kivocore::span<const std::uint8_t> key,
                                               kivocore::span<const std::uint8_t> nonce,
                                               std::uint32_t counter) const;

  // Logs each byte as "%02x " through the print-log (level info), 32 bytes
  // to a line.
  static void printHex(kivocore::span<const std::uint8_t> data);

  // n rounded up to a multiple of 16 (0 stays 0).
  static std::size_t paddedLength(std::size_t n);

 private:
  using Block = std::array<std::uint8_t, kBlockBytes>;
  using RoundKeys = AesRoundKeys;
  using CfbKernel = void (*)(const AesRoundKeys&, int, kivocore::span<std::uint8_t>,
                             kivocore::span<const std::uint8_t>, kivocore::span<std::uint8_t>);

  void expandKey(const std::uint8_t* key, RoundKeys& roundKeys) const;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out, const RoundKeys& roundKeys) const;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out, const RoundKeys& roundKeys) const;
  static void xorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                       std::size_t n);
  static std::vector<std::uint8_t> padCopy(kivocore::span<const std::uint8_t> in);

  bool keyFits(kivocore::span<const std::uint8_t> key) const {
    return key.size() >= static_cast<std::size_t>(keyBytes());
  }
  // OFB; the last keystream block is written back into iv.
  std::vector<std::uint8_t> runOfb(kivocore::span<const std::uint8_t> in,
                                   kivocore::span<const std::uint8_t> key,
                                   kivocore::span<std::uint8_t> iv) const;
  // CFB over whole blocks and a zero-padded ragged tail of in into out.
  void runCfb(bool encrypt, kivocore::span<const std::uint8_t> in,
              kivocore::span<const std::uint8_t> key, kivocore::span<std::uint8_t> iv,
              kivocore::span<std::uint8_t> out) const;
  std::vector<std::uint8_t> runSegments(bool encrypt, kivocore::span<const std::uint8_t> in,
                                        kivocore::span<const std::uint8_t> key,
                                        kivocore::span<const std::uint8_t> nonce,
                                        std::uint32_t counter) const;

  const int nb_;
  const int nk_;
  const int nr_;
  const int segmentCount_;
  const int blockBytes_;
  // Chosen once, by what the CPU offers.
  const CfbKernel cfbEncrypt_;
  const CfbKernel cfbDecrypt_;
};

}  // namespace ostrel
