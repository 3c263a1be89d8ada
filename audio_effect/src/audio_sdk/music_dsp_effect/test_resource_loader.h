// An in-memory resource loader: bytes stored under URIs, served as copies, so
// a graph read from a resource pack finds the pack's model files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "music_dsp/file/i_resource_loader.h"

namespace MusicDSPTesting {

class TestResourceLoader : public Quillmar::MusicDSP::File::IResourceLoader {
 public:
  // Without a URI the bytes go under "test://" and the next counter value
  // (1, 2, ...); bytes under an existing URI are replaced. Answers the URI.
  std::string addResource(std::vector<std::uint8_t> bytes,
                          std::optional<std::string> uri = std::nullopt);
  // Throws File::MissingResourceException with the URI as message when it
  // holds nothing under it.
  std::unique_ptr<Quillmar::MusicDSP::File::IResource> load(const std::string& uri) override;

 private:
  std::map<std::string, std::vector<std::uint8_t>> resources_;
  std::int32_t generated_ = 0;
};

}  // namespace MusicDSPTesting
