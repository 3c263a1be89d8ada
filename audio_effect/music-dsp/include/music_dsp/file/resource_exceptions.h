// The two ways loading a resource fails: it cannot be found or opened, or it
// was found but cannot be used.
#pragma once

#include <stdexcept>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace File {

class MissingResourceException : public std::runtime_error {
 public:
  explicit MissingResourceException(const char* message) : std::runtime_error(message) {}
  explicit MissingResourceException(const std::string& message) : std::runtime_error(message) {}
};

class ResourceLoadingException : public std::runtime_error {
 public:
  explicit ResourceLoadingException(const char* message) : std::runtime_error(message) {}
  explicit ResourceLoadingException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
