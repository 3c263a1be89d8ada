/*
 * Keeps bytes in a map keyed by URI: adding moves them in, and loading wraps what it finds in a
 * new InMemoryResource.
 */
#include "audio_effect/src/audio_sdk/music_dsp_effect/test_resource_loader.h"

#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/resource_exceptions.h"

namespace MusicDSPTesting {

std::string TestResourceLoader::addResource(std::vector<std::uint8_t> bytes,
                                            std::optional<std::string> uri) {
  // Only a call without a URI advances the counter, so explicit keys leave no gaps in the
  // numbering.
  const std::string key = uri ? *uri : "test://" + std::to_string(++generated_);
  resources_[key] = std::move(bytes);
  return key;
}

std::unique_ptr<Quillmar::MusicDSP::File::IResource> TestResourceLoader::load(
    const std::string& uri) {
  const auto found = resources_.find(uri);
  if (found == resources_.end()) throw Quillmar::MusicDSP::File::MissingResourceException(uri);
  return std::make_unique<Quillmar::MusicDSP::File::InMemoryResource>(found->second, uri);
}

}  // namespace MusicDSPTesting
