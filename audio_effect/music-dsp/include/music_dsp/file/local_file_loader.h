// Loads "file://" URIs from files found under a list of search folders, into
// memory. One loader may be shared between threads: its loads run one at a
// time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "music_dsp/file/i_resource_loader.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {

class LocalFileLoader : public IResourceLoader {
 public:
  explicit LocalFileLoader(std::vector<std::string> searchPaths);

  // The bytes of UriFileResolver(uri, search paths, true), under the URI as
  // asked. Lets the resolver's and the reader's exceptions through.
  std::unique_ptr<IResource> load(const std::string& uri) override;

  std::vector<std::string> getSearchPaths();
  void setSearchPaths(std::vector<std::string> searchPaths);

 private:
  std::vector<std::string> searchPaths;
  std::mutex lock;
};

std::unique_ptr<IResourceLoader> createLocalFileLoader(std::vector<std::string> searchPaths);
std::shared_ptr<IResourceLoader> createSharedLocalFileLoader(std::vector<std::string> searchPaths);

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
