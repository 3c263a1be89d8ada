// A resource held in memory: a byte buffer and the URI it was loaded under.
// Immutable after construction, so it may be read from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music_dsp/core/i_resource.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {

class InMemoryResource : public IResource {
 public:
  InMemoryResource(std::vector<std::uint8_t> bytes, std::string uri);

  std::vector<std::uint8_t> getData() const override;
  std::string getUri() const override;

 private:
  const std::vector<std::uint8_t> bytes;
  const std::string uri;
};

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
