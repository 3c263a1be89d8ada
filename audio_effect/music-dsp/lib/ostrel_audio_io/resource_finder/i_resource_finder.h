// Finds resources by name in search folders and zip archives and opens them
// as byte streams or decoded audio sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

class IResourceFinder {
 public:
  virtual void addSearchPath(std::string path) = 0;
  virtual void addZipData(const uint8_t* data, uint64_t size) = 0;
  virtual const std::vector<std::string>& getSearchPaths() const = 0;
  virtual std::unique_ptr<IResourceStream> openStream(const std::string& name) = 0;
  virtual std::unique_ptr<FileSource> openFileSource(const std::string& name) = 0;
  virtual std::string resolvePath(const std::string& name) = 0;
  virtual ~IResourceFinder() = default;
};

}  // namespace ostrel
