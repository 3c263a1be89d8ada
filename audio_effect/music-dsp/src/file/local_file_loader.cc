/*
 * Resolves file URIs against an ordered list of folders and loads the file found into memory as a
 * resource. One mutex guards that list, so it can be replaced while other threads load.
 */
#include "music_dsp/file/local_file_loader.h"

#include <utility>

#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/file_uri.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {

LocalFileLoader::LocalFileLoader(std::vector<std::string> searchPaths)
    : searchPaths(std::move(searchPaths)) {}

std::unique_ptr<IResource> LocalFileLoader::load(const std::string& uri) {
  std::lock_guard<std::mutex> guard(lock);
  // The lock stays held through the disk read, so loads on one loader run one at a time and
  // setSearchPaths waits for a running load.
  std::vector<std::uint8_t> bytes = readWholeFile(UriFileResolver(uri, searchPaths, true));
  // The resource carries the URI as requested, not the path it resolved to.
  return std::make_unique<InMemoryResource>(std::move(bytes), uri);
}

std::vector<std::string> LocalFileLoader::getSearchPaths() {
  std::lock_guard<std::mutex> guard(lock);
  return searchPaths;
}

void LocalFileLoader::setSearchPaths(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> guard(lock);
  searchPaths = std::move(paths);
}

std::unique_ptr<IResourceLoader> createLocalFileLoader(std::vector<std::string> searchPaths) {
  return std::make_unique<LocalFileLoader>(std::move(searchPaths));
}

std::shared_ptr<IResourceLoader> createSharedLocalFileLoader(std::vector<std::string> searchPaths) {
  return std::make_shared<LocalFileLoader>(std::move(searchPaths));
}

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
