/*
 * Checks that a resource held in memory returns its bytes and URI through the interface it
 * implements.
 */
#include "music_dsp/core/in_memory_resource.h"

#include <memory>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace File {
namespace {

TEST(InMemoryResource, HandsOutCopiesOfBytesAndUri) {
  std::unique_ptr<IResource> resource =
      std::make_unique<InMemoryResource>(std::vector<std::uint8_t>{1, 2, 3}, "file://a.wav");
  auto bytes = resource->getData();
  // Changing the returned bytes must leave the resource's own data untouched.
  bytes[0] = 9;
  EXPECT_EQ(resource->getData(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(resource->getUri(), "file://a.wav");
}

}  // namespace
}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
