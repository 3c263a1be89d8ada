// Enciphers and deciphers the units of resource packs and encrypted graph
// texts: AES-CFB under a key and IV that are built, on every call, from stored
// key material. Nothing of the key or IV is ever written out or logged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio_effect/src/utils/aes/aes_cipher.h"
#include "common_util/span.h"

namespace ostrel {

// The stored values the pack key and IV are built from. Packs, effect files
// and encrypted states only open in a build that uses the same values as the
// build that wrote them, so the built-in set is the default everywhere and
// another set is passed only by tools that deal with their own packs.
struct PackKeyMaterial {
  // Key and IV of the CBC pass that turns the seeds into the pack key and IV;
  // a 128-bit cipher uses the first 16 bytes of wrapKey.
  std::array<std::uint8_t, 32> wrapKey;
  std::array<std::uint8_t, 16> wrapIv;
  // Enciphered into the pack key (the first 16 bytes for a 128-bit key).
  std::array<std::uint8_t, 32> keySeed;
  // Enciphered into the pack IV.
  std::array<std::uint8_t, 16> ivSeed;

  static const PackKeyMaterial& builtIn();
};

class PackCipher {
 public:
  // keyBits 128 or 256; anything else throws "Incorrect key length".
  explicit PackCipher(int keyBits, const PackKeyMaterial& material = PackKeyMaterial::builtIn());
  PackCipher(const PackCipher&) = delete;
  PackCipher& operator=(const PackCipher&) = delete;

  int keyBits() const { return keyBits_; }

  // One enciphered unit: the length as unsigned 32-bit little-endian, the
  // bytes, zero fill up to a multiple of 16. Empty only when the data is too
  // long for the 32-bit length.
  std::vector<std::uint8_t> encrypt(kivocore::span<const std::uint8_t> data) const;
  // The plaintext of one unit, without its prefix and fill; nothing when the
  // unit is not a non-zero multiple of 16 bytes or its length prefix does not
  // fit inside it.
  std::optional<std::vector<std::uint8_t>> decrypt(kivocore::span<const std::uint8_t> unit) const;
  // CFB over whole 16-byte blocks, without a length prefix.
  std::vector<std::uint8_t> encryptBlocks(kivocore::span<const std::uint8_t> blocks) const;
  std::vector<std::uint8_t> decryptBlocks(kivocore::span<const std::uint8_t> blocks) const;

  // The IV (16 bytes, dependent on the key size), the 128-bit key (16 bytes)
  // and the 256-bit key (32 bytes).
  std::vector<std::uint8_t> makeIv() const;
  std::vector<std::uint8_t> makeKey128() const;
  std::vector<std::uint8_t> makeKey256() const;

 private:
  std::vector<std::uint8_t> makeKey() const;
  std::vector<std::uint8_t> wrap(kivocore::span<const std::uint8_t> seed) const;

  const int keyBits_;
  const AesCipher aes_;
  const PackKeyMaterial material_;
};

}  // namespace ostrel
