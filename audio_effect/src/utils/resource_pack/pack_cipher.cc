#include "audio_effect/src/utils/resource_pack/pack_cipher.h"

#include <cstring>
#include <limits>

namespace ostrel {
namespace {

constexpr std::size_t kPrefixBytes = 4;
constexpr std::size_t kBlock = AesCipher::kBlockBytes;

int CheckedKeyBits(int keyBits) {
  if (keyBits != 128 && keyBits != 256) throw "Incorrect key length";
  return keyBits;
}

}  // namespace

const PackKeyMaterial& PackKeyMaterial::builtIn() {
  static const PackKeyMaterial material = {
      {0x64, 0x1e, 0x85, 0x0b, 0xf9, 0x4d, 0x41, 0x69, 0xeb, 0xdf, 0xd9, 0xd5, 0x1e, 0x2d, 0xad, 0x47,
       0x0f, 0x16, 0x0d, 0x85, 0xc4, 0xd0, 0x68, 0xcf, 0x43, 0xea, 0xb6, 0x7b, 0xc9, 0xd5, 0x93, 0xda},
      {0xd1, 0x80, 0xb8, 0x1d, 0x06, 0x72, 0x17, 0x0b, 0x25, 0x2d, 0x8d, 0x1a, 0x03, 0x2a, 0x4a, 0x70},
      {0x26, 0xfd, 0x84, 0x91, 0x12, 0xc4, 0xd3, 0x93, 0x97, 0x0b, 0x34, 0xc6, 0xa8, 0xb7, 0x50, 0x03,
       0xcf, 0x8c, 0x53, 0xd2, 0x75, 0xe0, 0x20, 0x05, 0x91, 0xd6, 0x39, 0xe5, 0x33, 0x3c, 0x32, 0x75},
      {0x9e, 0x36, 0x45, 0x11, 0x5f, 0xfc, 0x5c, 0x50, 0x8c, 0xde, 0xde, 0xb6, 0xe0, 0x6d, 0x3d, 0x66},
  };
  return material;
}

PackCipher::PackCipher(int keyBits, const PackKeyMaterial& material)
    : keyBits_(CheckedKeyBits(keyBits)), aes_(keyBits_), material_(material) {}

std::vector<std::uint8_t> PackCipher::wrap(kivocore::span<const std::uint8_t> seed) const {
  return aes_.encryptCbc(seed, material_.wrapKey, material_.wrapIv);
}

std::vector<std::uint8_t> PackCipher::makeIv() const { return wrap(material_.ivSeed); }

std::vector<std::uint8_t> PackCipher::makeKey128() const {
  return wrap(kivocore::span<const std::uint8_t>(material_.keySeed).first(16));
}

std::vector<std::uint8_t> PackCipher::makeKey256() const { return wrap(material_.keySeed); }

std::vector<std::uint8_t> PackCipher::makeKey() const {
  return keyBits_ == 128 ? makeKey128() : makeKey256();
}

std::vector<std::uint8_t> PackCipher::encrypt(kivocore::span<const std::uint8_t> data) const {
  if (data.size() > std::numeric_limits<std::uint32_t>::max() - kPrefixBytes) return {};
  std::vector<std::uint8_t> framed(kPrefixBytes + data.size());
  const auto n = static_cast<std::uint32_t>(data.size());
  for (std::size_t k = 0; k < kPrefixBytes; ++k) framed[k] = static_cast<std::uint8_t>(n >> (8 * k));
  if (!data.empty()) std::memcpy(framed.data() + kPrefixBytes, data.data(), data.size());
  std::vector<std::uint8_t> iv = makeIv();
  return aes_.encryptCfb(framed, makeKey(), iv);
}

std::optional<std::vector<std::uint8_t>> PackCipher::decrypt(
    kivocore::span<const std::uint8_t> unit) const {
  if (unit.empty() || unit.size() % kBlock != 0) return std::nullopt;
  std::vector<std::uint8_t> iv = makeIv();
  std::vector<std::uint8_t> plain = aes_.decryptCfb(unit, makeKey(), iv);
  std::uint32_t n = 0;
  for (std::size_t k = 0; k < kPrefixBytes; ++k) n |= static_cast<std::uint32_t>(plain[k]) << (8 * k);
  // A damaged or foreign unit can claim more bytes than it holds.
  if (n > unit.size() - kPrefixBytes) return std::nullopt;
  plain.erase(plain.begin(), plain.begin() + kPrefixBytes);
  plain.resize(n);
  return plain;
}

std::vector<std::uint8_t> PackCipher::encryptBlocks(kivocore::span<const std::uint8_t> blocks) const {
  std::vector<std::uint8_t> iv = makeIv();
  return aes_.encryptCfb(blocks, makeKey(), iv);
}

std::vector<std::uint8_t> PackCipher::decryptBlocks(kivocore::span<const std::uint8_t> blocks) const {
  std::vector<std::uint8_t> iv = makeIv();
  return aes_.decryptCfb(blocks, makeKey(), iv);
}

}  // namespace ostrel
