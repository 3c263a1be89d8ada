// Feeds bytes to the resource pack's memory reader and reads every entry.
//
// The first input byte picks how the rest is used. Bit 0 clear: the rest is
// the pack as stored. Bit 0 set: the rest is a pack in clear, which the
// harness enciphers block by block (header, index records, the name units
// after the index and every data unit the records point at) and stamps with
// its true length, so the fuzzer steers the parser past the cipher instead of
// guessing ciphertext. Bit 1 turns on the CRC check; in the clear form the
// harness then also stores the true CRC.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_effect/src/utils/file_utils/crc32.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "audio_effect/src/utils/resource_pack/pack_cipher.h"
#include "audio_effect/src/utils/resource_pack/pack_header.h"
#include "audio_effect/src/utils/resource_pack/resource_pack.h"

namespace {

using namespace ostrel;
using namespace ostrel::pack_layout;

void EncipherRange(const PackCipher& cipher, std::vector<std::uint8_t>& image,
                   std::uint64_t offset, std::uint64_t length) {
  if (offset > image.size() || length > image.size() - offset) return;
  for (std::uint64_t at = offset; at + kBlockBytes <= offset + length; at += kBlockBytes) {
    const std::vector<std::uint8_t> block =
        cipher.encryptBlocks(kivocore::span<const std::uint8_t>(&image[at], kBlockBytes));
    std::memcpy(&image[at], block.data(), kBlockBytes);
  }
}

void EncipherClearPack(std::vector<std::uint8_t>& image, bool stampCrc) {
  if (image.size() < kIndexOffset) return;
  const PackCipher cipher(image[kEncModeOffset] == kEncMode256 ? 256 : 128);
  std::memcpy(&image[0], kMagic, sizeof(kMagic));
  const std::uint64_t count = LoadLe32(&image[12]);
  std::uint64_t nameAt = kIndexOffset + kRecordBytes * count;
  for (std::uint64_t i = 0; i < count && kIndexOffset + kRecordBytes * (i + 1) <= image.size();
       ++i) {
    const std::uint8_t* r = &image[kIndexOffset + kRecordBytes * i];
    const std::uint32_t nameLength = LoadLe32(r + 4);
    const std::uint32_t dataOffset = LoadLe32(r + 8);
    const std::uint32_t dataLength = LoadLe32(r + 12);
    EncipherRange(cipher, image, nameAt, nameLength);
    nameAt += nameLength;
    EncipherRange(cipher, image, dataOffset, dataLength);
  }
  EncipherRange(cipher, image, kIndexOffset,
                std::min<std::uint64_t>(kRecordBytes * count, image.size() - kIndexOffset));
  EncipherRange(cipher, image, kHeaderOffset, kBlockBytes);
  StoreLe32(&image[kLengthOffset], static_cast<std::uint32_t>(image.size()));
  if (stampCrc) {
    Crc32Table table;
    crc32_table(table);
    const kivocore::span<const std::uint8_t> all(image);
    StoreLe32(&image[kCrcOffset],
              crc32_update(table, crc32_update(table, 0, all.first(16)), all.subspan(32)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (set_log_level(OSTREL_LOG_FATAL), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool checkCrc = (mode & 2) != 0;
  std::vector<std::uint8_t> image(data + 1, data + size);
  if (mode & 1) EncipherClearPack(image, checkCrc);

  const std::unique_ptr<ResourcePack> pack = ResourcePack::openMemory(std::move(image), checkCrc);
  for (const PackEntry& entry : pack->getAllResources()) {
    if (!pack->getResource(entry.name)) __builtin_trap();  // listed entries must read back
  }
  pack->getResource("graph.json");
  return 0;
}
