/*
 * Checks a table of resource names against their normalized paths.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/normalize_resource_path.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(NormalizeResourcePathTest, CollapsesSlashesThenDropsTheScheme) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"a//b///c", "a/b/c"},
      {"file://sounds/kick.wav", "sounds/kick.wav"},
      {"C:/data/x.wav", "data/x.wav"},
      {"x:/y:/z", "y:/z"},
      {"C:\\data\\x.wav", "C:\\data\\x.wav"},
      {"./a.wav", "./a.wav"},
      {"//abs//x.wav", "/abs/x.wav"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeResourcePath(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace ostrel
