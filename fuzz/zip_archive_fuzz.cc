// Loads arbitrary bytes as a zip archive held in memory and reads every entry
// it lists, seeking around in each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::ZipReader reader;
  if (!reader.loadFromMemory(data, size)) return 0;
  std::vector<std::string> names;
  reader.getFileNames(names);
  std::vector<uint8_t> buffer(4096);
  for (const std::string& name : names) {
    reader.contains(name);
    auto stream = reader.open(name);
    if (stream == nullptr) continue;
    while (stream->read(buffer.data(), buffer.size()) > 0) {
    }
    stream->seek(-static_cast<int64_t>(size % 97), 2);
    stream->read(buffer.data(), buffer.size());
    stream->seek(static_cast<int64_t>(size % 13), 1);
    stream->read(buffer.data(), 1);
  }
  return 0;
}
