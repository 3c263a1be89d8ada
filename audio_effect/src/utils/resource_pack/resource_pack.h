// Opens a resource pack, from a file or from a memory block, and hands out the
// deciphered bytes of its entries by name. A pack that cannot be parsed stays
// empty for its whole life; the reason is in the print-log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_effect/src/utils/file_utils/file_reader.h"
#include "audio_effect/src/utils/resource_pack/pack_cipher.h"
#include "audio_effect/src/utils/resource_pack/pack_header.h"

namespace ostrel {

// One deciphered entry: its name (the path inside the packed folder) and its
// bytes.
struct PackEntry {
  std::string name;
  std::vector<std::uint8_t> data;
};

class ResourcePack {
 public:
  // Opens the pack file at path and parses it at once; the file stays open
  // while the pack lives. checkCrc verifies the checksum over the whole file.
  static std::unique_ptr<ResourcePack> open(
      const std::string& path, bool checkCrc,
      const PackKeyMaterial& material = PackKeyMaterial::builtIn());
  // Takes the memory block over and parses it at once.
  static std::unique_ptr<ResourcePack> openMemory(
      std::vector<std::uint8_t> data, bool checkCrc,
      const PackKeyMaterial& material = PackKeyMaterial::builtIn());

  ~ResourcePack();
  ResourcePack(const ResourcePack&) = delete;
  ResourcePack& operator=(const ResourcePack&) = delete;

  // The plaintext of the entry, deciphered anew on every call; nothing when
  // the pack did not parse, holds no such name, or the entry is damaged.
  std::optional<std::vector<std::uint8_t>> getResource(const std::string& name);
  // Every readable entry, one per distinct name, in ascending byte order of
  // the names; empty when the pack did not parse.
  std::vector<PackEntry> getAllResources();

  static bool isSupportedVersion(int version) { return version == 1; }

 private:
  class Source;
  class FileSource;
  class MemorySource;
  class Cursor;

  ResourcePack(std::string path, std::vector<std::uint8_t> memory, bool checkCrc,
               const PackKeyMaterial& material);

  void parseFile();
  void parseMemory();
  // The steps both forms share once their first checks passed; the header on
  // success, else null after logging why.
  std::unique_ptr<PackHeader> parse(Source& source);
  bool crcMatches(Source& source, std::uint32_t expected) const;
  // The pack's bytes: the open file or the memory block.
  std::unique_ptr<Source> openSource();
  // Reads and deciphers one entry's data unit; logs and gives nothing when
  // the unit cannot be read or its length prefix does not fit.
  static std::optional<std::vector<std::uint8_t>> readEntry(Source& source, const PackCipher& cipher,
                                                            const std::string& name,
                                                            const PackIndexRecord& record);

  const std::string path_;
  std::unique_ptr<PackHeader> header_;
  std::unique_ptr<FileReader> reader_;
  const std::vector<std::uint8_t> memory_;
  const bool checkCrc_;
  int keyBits_;
  const PackKeyMaterial material_;
};

}  // namespace ostrel
