// Packs every file below one folder into a resource pack image or file that
// ResourcePack reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/utils/resource_pack/pack_cipher.h"

namespace ostrel {

class ResourcePackWriter {
 public:
  // encMode 0 packs under a 128-bit key, any other value under a 256-bit key.
  ResourcePackWriter(std::string folder, int version, int encMode,
                     const PackKeyMaterial& material = PackKeyMaterial::builtIn());

  // Writes the pack to outPath, which must have an extension; missing
  // folders are created. False when no image could be built (no file, an
  // unreadable file, more than 4 GiB) or the file was not written whole.
  bool write(const std::string& outPath) const;
  // The complete pack; empty when the folder holds no file, a file cannot be
  // read, or the pack would pass the 32-bit total length.
  std::vector<std::uint8_t> buildImage() const;
  // Appends every regular file below folder, recursively, as folder + "/" +
  // relative path, in the order the directory listing gives them. Links to
  // folders are not followed, so a link cycle cannot trap the listing.
  static void listFiles(const std::string& folder, std::vector<std::string>& files);

 private:
  const std::string folder_;
  const int version_;
  const int encMode_;
  const PackKeyMaterial material_;
};

}  // namespace ostrel
