// Serves the resources the music-DSP layer names by URI.
#pragma once

#include <memory>
#include <string>

#include "music_dsp/core/i_resource.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {

class IResourceLoader {
 public:
  virtual ~IResourceLoader() = default;
  // Throws when the URI cannot be served.
  virtual std::unique_ptr<IResource> load(const std::string& uri) = 0;
};

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
