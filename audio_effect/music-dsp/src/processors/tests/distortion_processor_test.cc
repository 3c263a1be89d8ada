/*
 * Feeds saved states, choice texts and audio blocks to a distortion processor and pins down what
 * comes back. The state cases hand JSON bytes to setState and read the parameters back as text,
 * while the audio cases call prepare before process and look at the output block. Each test builds
 * its own processor, so expectations start from the defaults and not from an earlier test.
 */
#include "music_dsp/processors/distortion_processor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The lookup result is dereferenced directly, so the name must be one the processor has.
std::string valueText(DistortionProcessor& processor, const std::string& name) {
  return findParameterByName(processor, name)->getValueAsText();
}

TEST(DistortionProcessor, OldStatesAreMigratedBeforeReading) {
  // The mode is stored as a number and the amount as a string, so both spellings of plain_value go
  // through the migration.
  const std::string oldList =
      R"([{"name":"Distortion Mode","plain_value":6},{"name":"Distortion Amount","plain_value":"0.25"}])";
  struct Case {
    const char* name;
    std::string state;
    bool accepted;
    const char* mode;
    const char* upsampling;
  };
  // The same list gives X8 without a version but None at 11.0.0, so the version alone decides
  // whether the upsampling choice is filled in. Rejected states expect Cubic and None, the same
  // values an accepted state without these parameters gives at 7.0.0.
  const Case cases[] = {
      {"no version, old list", R"({"parameters":)" + oldList + "}", true, "HardClip", "X8"},
      {"no version, list naming the choice",
       R"({"parameters":[{"name":"Apply Upsampling","plain_value":2}]})", true, "Cubic", "X16"},
      {"7.0.0 untouched by the 7.0.0 steps", R"({"parameters":{},"version":"7.0.0"})", true,
       "Cubic", "None"},
      {"11.0.0 list converted at 12.0.0", R"({"parameters":)" + oldList + R"(,"version":"11.0.0"})",
       true, "HardClip", "None"},
      {"6.0.0 object without the choice", R"({"parameters":{"Wetness":0.5},"version":"6.0.0"})",
       true, "Cubic", "X8"},
      {"unknown name", R"({"parameters":[{"name":"Drive","plain_value":1}]})", false, "Cubic",
       "None"},
      {"not JSON", "{", false, "Cubic", "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DistortionProcessor processor;
    EXPECT_EQ(processor.setState(bytes(c.state)), c.accepted);
    EXPECT_EQ(valueText(processor, "Distortion Mode"), c.mode);
    EXPECT_EQ(valueText(processor, "Apply Upsampling"), c.upsampling);
  }
  DistortionProcessor processor;
  ASSERT_TRUE(processor.setState(bytes(R"({"parameters":)" + oldList + "}")));
  EXPECT_FLOAT_EQ(findParameterByName(processor, "Distortion Amount")->getPlainValue(), 0.25f);
  // What is written back has the newer shape: parameters keyed by name, the choice as text and a
  // current version.
  const auto written = nlohmann::json::parse(processor.getState());
  EXPECT_EQ(written.at("parameters").at("Apply Upsampling"), "X8");
  EXPECT_EQ(written.at("version"), "12.2.2");
}

TEST(DistortionProcessor, ChoiceTextsTailAndLatency) {
  DistortionProcessor processor;
  findParameterByName(processor, "Distortion Mode")->setValueFromText("Overdrive");
  EXPECT_EQ(valueText(processor, "Distortion Mode"), "Decimate");
  // The lower-case text is not taken as X8; the last line of the pair expects X32.
  findParameterByName(processor, "Apply Upsampling")->setValueFromText("x8");
  EXPECT_EQ(valueText(processor, "Apply Upsampling"), "X32");
  processor.prepare({48000.0, 64});
  EXPECT_EQ(processor.getTailSamples(), 512);
  EXPECT_EQ(processor.getLatencySamples(), 0);
  EXPECT_EQ(processor.getParameters().size(), 6u);
}

TEST(DistortionProcessor, BypassMonoAndAllocationFreeBlocks) {
  DistortionProcessor processor;
  findParameterByName(processor, "Distortion Mode")->setValueFromText("HardClip");
  findParameterByName(processor, "Distortion Amount")->setPlainValue(1.0f);
  processor.prepare({48000.0, 128});
  Core::Block in(2, 128), out(2, 128);
  in.setNumSamples(128);
  out.setNumSamples(128);
  for (int c = 0; c < 2; ++c) std::fill_n(in.audio.getWritePointer(c, 0), 128, 0.1f);
  processor.process(in, out);
  EXPECT_FLOAT_EQ(out.audio.getReadPointer(1, 0)[127], 1.0f);

  // Counting starts after prepare and one processed block, so set-up allocations stay out of the
  // count.
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 20; ++b) {
    in.parameter_changes.clear();
    in.parameter_changes.addParameterChange({3, 0.0, (b % 4) / 3.0f});  // Apply Upsampling
    in.parameter_changes.addParameterChange({1, 0.0, (b % 13) / 12.0f});
    processor.process(in, out);
  }
  EXPECT_EQ(counter.stop(), 0u);

  findParameterByName(processor, "Bypass")->setPlainValue(true);
  // Without this the last block's parameter changes would be sent again.
  in.parameter_changes.clear();
  processor.process(in, out);
  EXPECT_FLOAT_EQ(out.audio.getReadPointer(0, 0)[5], 0.1f);
  // Bypass has to be off here, or the block would not reach the path that silences mono.
  findParameterByName(processor, "Bypass")->setPlainValue(false);
  Core::Block mono(1, 128), monoOut(1, 128);
  mono.setNumSamples(128);
  monoOut.setNumSamples(128);
  std::fill_n(mono.audio.getWritePointer(0, 0), 128, 0.1f);
  processor.process(mono, monoOut);
  EXPECT_EQ(monoOut.audio.getPeakMagnitude(), 0.0f);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
