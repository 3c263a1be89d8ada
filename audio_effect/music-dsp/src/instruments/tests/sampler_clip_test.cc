/*
 * Checks how a sampler clip validates its points, is read from and written to JSON, and is
 * interpolated around its loop. Error cases go through a helper that turns an exception into its
 * text, so whole messages are compared. The file-based test writes a temporary WAV and puts its
 * path into the JSON it reads. The reading test uses ramps whose value reveals the index, so
 * expected results can be worked out by hand.
 */
#include "music_dsp/instruments/sampler_clip.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

Core::AudioBuffer ramp(int n) {
  Core::AudioBuffer audio(1, n);
  for (int i = 0; i < n; ++i) audio.getWritePointer(0, i)[0] = static_cast<float>(i);
  return audio;
}

// Returns the message of a std::exception, or a fixed text when the call returns normally. That
// lets accepted and refused cases share one comparison; other exception types pass through.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

const char* const kHalf =
    "loop_boundary_crossfade_samples cannot be longer than half of the loop length";
const char* const kFront =
    "Not enough samples for loop front crossfade. Try reducing loop_boundary_crossfade_samples.";
const char* const kEnd =
    "Not enough samples for loop end crossfade. Try reducing loop_boundary_crossfade_samples.";

TEST(SamplerClip, ChecksLoopPointsAndCrossfades) {
  struct Case {
    double loopStart, loopEnd, crossfade;
    bool releaseBeyond;
    const char* error;  // null: accepted
  };
  // The clip spans 0..1000 in these cases. A loop of 200 samples allows a crossfade of 100 but not
  // 101. Starting at 50 leaves fewer than 100 samples in front, and ending at 950 leaves only 50
  // of the 100 needed behind. The front and end cases each break just one limit, so the message
  // shows which check answered.
  const Case cases[] = {
      {400, 600, 100, false, nullptr},
      {400, 600, 101, false, kHalf},
      {50, 900, 100, false, kFront},
      {100, 950, 100, false, kEnd},
      {400, 600, 10, true,
       "Set loop_boundary_crossfade_samples to zero to prevent clipping when "
       "playing_beyond_loop_end_when_release is activated"},
      {400, 600, 0, true, nullptr},
      {400, 600, -1, false, "loop_boundary_crossfade_samples cannot be less than 0"},
      {-1, 600, 0, false, "loop_start must be greater than or equal to clip_start"},
      {400, 1001, 0, false, "loop_end must be less than or equal to clip_end"},
      {600, 600, 0, false, "loop_end must be greater than loop_start"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf([&] {
      SamplerClip(ramp(1000), 0, 1000, c.loopStart, c.loopEnd, c.crossfade, c.releaseBeyond, true,
                  "", std::nullopt);
    });
    EXPECT_EQ(error, c.error ? c.error : "(no exception)") << c.loopStart << ".." << c.loopEnd;
  }
  // The constructor without loop points checks the order of the clip points too, and puts both
  // numbers into its message.
  EXPECT_EQ(errorOf([] { SamplerClip(ramp(1000), 100, 50, false, "", std::nullopt); }),
            "Clip: source_ start (100) must <= source_ end (50)");
}

class SamplerClipFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/sampler_clip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    std::vector<float> samples(1000);
    // Sample i holds i / 1000, so a sample read back tells which index it came from: index 500
    // gives 0.5.
    for (int i = 0; i < 1000; ++i) samples[static_cast<std::size_t>(i)] = i / 1000.0f;
    path = (folder / "tone.wav").string();
    ASSERT_TRUE(Testing::writeFloatWav(path, {samples}, 48000));
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Works on a copy of the keys and sets the path last, so the audio comes from the temporary WAV
  // whatever else the test asks for.
  std::string clipText(const nlohmann::json& keys) {
    nlohmann::json object = keys;
    object["audio_file_path"] = path;
    return object.dump();
  }
  std::filesystem::path folder;
  std::string path;
};

TEST_F(SamplerClipFile, ReadsTheThreeForms) {
  // An empty object is accepted and gives a clip without samples, but it has no URI and so cannot
  // be written.
  const SamplerClip empty = readSamplerClip("{}", nullptr);
  EXPECT_EQ(empty.getAudio().getNumSamples(), 0);
  EXPECT_EQ(empty.getClipEnd(), 0);
  EXPECT_EQ(empty.getLoopEnd(), 0.0);
  EXPECT_FALSE(empty.isLooping());
  EXPECT_EQ(errorOf([&] { SamplerClipSerialisation(empty); }),
            "SamplerClipSerialisation: cannot serialise sampler_clip. Please provide audio file "
            "URI to be classified as serialisable.");

  // One clip key alone, or loop points without clip points: the whole buffer.
  for (const char* keys : {R"({"clip_start_sample_inclusive":100})",
                           R"({"loop_start_sample_inclusive":10,"loop_end_sample_inclusive":20})"}) {
    const SamplerClip whole = readSamplerClip(clipText(nlohmann::json::parse(keys)), nullptr);
    EXPECT_EQ(whole.getClipStart(), 0) << keys;
    EXPECT_EQ(whole.getClipEnd(), 1000) << keys;
    EXPECT_EQ(whole.getLoopStart(), 0.0) << keys;
    EXPECT_EQ(whole.getLoopEnd(), 1000.0) << keys;
  }

  // The path gives the audio; the URI is what is written.
  const SamplerClip full = readSamplerClip(
      clipText({{"audio_file_uri", "res://tone.wav"}, {"sample_rate", 48000.0},
                {"clip_start_sample_inclusive", 0}, {"clip_end_sample_exclusive", 1000},
                {"loop_start_sample_inclusive", 400.5}, {"loop_end_sample_inclusive", 600.0},
                {"loop_boundary_crossfade_samples", 50.0}, {"is_looping", true}}),
      nullptr);
  EXPECT_NEAR(full.getAudio().getSampleOrZero(0, 500), 0.5f, 1e-6);
  EXPECT_EQ(full.getLoopStart(), 400.5);
  EXPECT_EQ(full.getSampleRate(), 48000.0);
  // Both sides are compared as parsed JSON, so key order and spacing do not matter. The written
  // object must also hold release_plays_beyond_loop_end, which the input left out, and must not
  // hold the path.
  const auto written = nlohmann::json::parse(SamplerClipSerialisation(full));
  EXPECT_EQ(written, nlohmann::json::parse(
                         R"({"audio_file_uri":"res://tone.wav","clip_end_sample_exclusive":1000,
                             "clip_start_sample_inclusive":0,"is_looping":true,
                             "loop_boundary_crossfade_samples":50.0,"loop_end_sample_inclusive":600.0,
                             "loop_start_sample_inclusive":400.5,"release_plays_beyond_loop_end":false,
                             "sample_rate":48000.0})"));

  // A clip end past the buffer reads in the clip-point form, but read back
  // in the full form its loop end leaves no room for the end crossfade.
  const SamplerClip longer = readSamplerClip(
      clipText({{"audio_file_uri", "res://tone.wav"}, {"clip_start_sample_inclusive", 0},
                {"clip_end_sample_exclusive", 1200}}),
      nullptr);
  // The loop end follows the given clip end of 1200, not the 1000 samples in the buffer.
  EXPECT_EQ(longer.getLoopEnd(), 1200.0);
  auto again = nlohmann::json::parse(SamplerClipSerialisation(longer));
  // The writer leaves the path out, so it has to be added again before the text can be read
  // without a loader.
  again["audio_file_path"] = path;
  EXPECT_EQ(errorOf([&] { readSamplerClip(again.dump(), nullptr); }), kEnd);

  EXPECT_THROW(readSamplerClip(clipText({{"is_looping", "yes"}}), nullptr),
               nlohmann::json::type_error);
}

TEST(SamplerClipReading, InterpolatesAndCrossfadesTheLoop) {
  Core::AudioBuffer audio(1, 300);
  // Starting at 1 makes index 0 differ from the 0 that is returned outside the clip.
  for (int i = 0; i < 300; ++i) audio.getWritePointer(0, i)[0] = 1.0f + i;
  const SamplerClip plain(audio, 0, 300, false, "", std::nullopt);
  // A quarter of the way from 11 to 12 gives 11.25.
  EXPECT_FLOAT_EQ(plain.readInterpolatedSample(0, 10.25, true), 11.25f);  // 11 and 12
  EXPECT_EQ(plain.readInterpolatedSample(0, -1.0, true), 0.0f);
  EXPECT_EQ(plain.readInterpolatedSample(0, 300.0, true), 0.0f);
  // Index 299 holds 300 and its missing neighbour counts as 0, so halfway between them is 150.
  EXPECT_FLOAT_EQ(plain.readInterpolatedSample(0, 299.5, true), 150.0f);  // half the last

  // Loop 100..200 with the clip ending there: past 199 the partner is 100.
  const SamplerClip looped(audio, 0, 200, 100.0, 200.0, 0.0, false, true, "", std::nullopt);
  // Index 199 holds 200 and the loop start holds 101, so halfway gives 150.5. Reading on to index
  // 200 instead would give 200.5.
  EXPECT_FLOAT_EQ(looped.readInterpolatedSample(0, 199.5, true), 0.5f * (200.0f + 101.0f));
  EXPECT_EQ(looped.splitPosition(199.5).nextIndex, 100);

  const SamplerClip faded(audio, 0, 300, 100.0, 200.0, 10.0, false, true, "", std::nullopt);
  const auto value = [&](int i) { return 1.0f + i; };
  struct Case { double x; bool firstPass; float expected; };
  // A crossfade of 10 reaches 10 samples to both sides of a loop point, and the partner lies one
  // loop length (100) away. At 195 the fade from 190 to 210 is a quarter done, so 95 gets weight
  // 0.25; at 200 both weigh half. After the loop start the weights mirror this: 105 keeps 0.75 and
  // takes 0.25 from 205.
  const Case cases[] = {
      {195.0, true, 0.75f * value(195) + 0.25f * value(95)},
      {200.0, true, 0.5f * value(200) + 0.5f * value(100)},
      {105.0, false, 0.75f * value(105) + 0.25f * value(205)},
      {105.0, true, value(105)},  // nothing has looped yet
      {150.0, false, value(150)},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(faded.readInterpolatedSample(0, c.x, c.firstPass), c.expected, 1e-4) << c.x;
  }
  EXPECT_TRUE(faded.isInLoopCrossfadeZone(195.0, true));
  // The zone around the loop start counts only after the first pass, while the one around the loop
  // end counts in the first pass too.
  EXPECT_FALSE(faded.isInLoopCrossfadeZone(105.0, true));
  EXPECT_FALSE(faded.isInLoopCrossfadeZone(250.0, false));
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
