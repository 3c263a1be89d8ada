/*
 * Holds a resource's bytes and URI in memory, taking both over by move and handing out copies, so
 * callers never share its storage.
 */
#include "music_dsp/core/in_memory_resource.h"

#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace File {

InMemoryResource::InMemoryResource(std::vector<std::uint8_t> bytes_, std::string uri_)
    : bytes(std::move(bytes_)), uri(std::move(uri_)) {}

std::vector<std::uint8_t> InMemoryResource::getData() const { return bytes; }

std::string InMemoryResource::getUri() const { return uri; }

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
