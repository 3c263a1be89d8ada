// A loaded resource: its bytes and the URI it was requested under.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace File {

class IResource {
 public:
  virtual ~IResource() = default;
  virtual std::vector<std::uint8_t> getData() const = 0;
  virtual std::string getUri() const = 0;
};

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
