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

namespace ostrel {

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
  // Room for the largest expanded key, 4 x Nb x (14 + 1) bytes.
  using RoundKeys = std::array<std::uint8_t, 240>;

  enum class Mode { kCfbEncrypt, kCfbDecrypt, kOfb };

  void expandKey(const std::uint8_t* key, RoundKeys& roundKeys) const;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out, const RoundKeys& roundKeys) const;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out, const RoundKeys& roundKeys) const;
  static void xorBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                       std::size_t n);
  static std::vector<std::uint8_t> padCopy(kivocore::span<const std::uint8_t> in);

  bool keyFits(kivocore::span<const std::uint8_t> key) const {
    return key.size() >= static_cast<std::size_t>(keyBytes());
  }
  // The feedback modes share one loop; the chaining value is written back
  // into iv.
  std::vector<std::uint8_t> runFeedback(Mode mode, kivocore::span<const std::uint8_t> in,
                                        kivocore::span<const std::uint8_t> key,
                                        kivocore::span<std::uint8_t> iv) const;
  std::vector<std::uint8_t> runSegments(Mode mode, kivocore::span<const std::uint8_t> in,
                                        kivocore::span<const std::uint8_t> key,
                                        kivocore::span<const std::uint8_t> nonce,
                                        std::uint32_t counter) const;

  const int nb_;
  const int nk_;
  const int nr_;
  const int segmentCount_;
  const int blockBytes_;
};

}  // namespace ostrel
