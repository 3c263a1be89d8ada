// Indexes a zip archive (a file or a block of memory) through its central
// directory and opens its stored (uncompressed) entries as resource streams,
// each checked against the CRC-32 that the central directory records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

// A reader must outlive every stream opened on it and must not be closed
// while one is in use. Archives of 4 GiB or more (ZIP64) are not supported.
class ZipReader {
 public:
  ZipReader();

  bool loadFromFile(std::string path);
  // Copies the block; the caller may free it afterwards.
  bool loadFromMemory(const uint8_t* data, uint64_t size);
  bool isLoaded() const;
  // True when the normalised name, or the name with "/" appended (a folder
  // entry), is in the archive.
  bool contains(std::string name) const;
  // A stream positioned at 0, or null (not loaded, not found, compressed, a
  // folder, a damaged header or a failed CRC check; each is printed).
  std::unique_ptr<IResourceStream> open(std::string name);
  // Appends the stored name of every entry.
  void getFileNames(std::vector<std::string>& names) const;
  // Closes the archive file, drops the copy and clears the loaded flag.
  bool close();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
