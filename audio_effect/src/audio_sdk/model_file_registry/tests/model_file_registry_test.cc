/*
 * Checks registration and lookup on local registries, so no entry carries over between cases or
 * reaches the process-wide one.
 */
#include "audio_effect/src/audio_sdk/model_file_registry/model_file_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string FindAfterRegistering(const std::vector<std::string>& names, const std::string& model,
                                 int32_t major) {
  ModelFileRegistry registry;
  for (const std::string& name : names) EXPECT_EQ(registry.registerFile(name), 0) << name;
  return registry.findFile(model, major);
}

TEST(ModelFileRegistryTest, FindsTheNewestMinorFromTheMajorsFirstRelease) {
  EXPECT_EQ(FindAfterRegistering({"voice_v1.0.model", "voice_v1.2.model"}, "voice", 1),
            "voice_v1.2.model");
  EXPECT_EQ(FindAfterRegistering({"voice_v1.2.model"}, "voice", 1), "");
  EXPECT_EQ(FindAfterRegistering({"voice_v1.0.model", "voice_v2.3.model"}, "voice", 1),
            "voice_v2.3.model");
  // "01" parses to 1, so both names share major 1, and the answer is written without the zero.
  EXPECT_EQ(FindAfterRegistering({"voice_v01.2.model", "voice_v1.0.model"}, "voice", 1),
            "voice_v1.2.model");
  EXPECT_EQ(FindAfterRegistering({"a_b_v1.0.model"}, "a_b", 1), "a_b_v1.0.model");
  EXPECT_EQ(FindAfterRegistering({"violin_v1.0.model", "violin_v1.0.model"}, "violin", 1),
            "violin_v1.0.model");
  // Model names are compared whole; a prefix finds nothing.
  EXPECT_EQ(FindAfterRegistering({"voice_v1.0.model"}, "voic", 1), "");
}

TEST(ModelFileRegistryTest, RefusesNamesThatDoNotParse) {
  ModelFileRegistry registry;
  // The names fail at different steps: no "_v", no dot before the extension, an extension in
  // capitals, nothing before the marker, letters for digits, no major digits, more than nine
  // digits, text after the extension.
  for (const char* name : {"model.bin", "voice_v1.model", "voice_v1.0.MODEL", "voice",
                           "_v1.0.model", "voice_vx.0.model", "voice_v1.y.model", "voice_v.0.model",
                           "voice_v99999999999.0.model", "voice_v1.0.model.bak", ""}) {
    EXPECT_EQ(registry.registerFile(name), -1) << name;
  }
  EXPECT_EQ(registry.findFile("voice", 1), "");
}

}  // namespace
