/*
 * Reads clips from JSON settings, writes them back and checks defaults, precedence between keys,
 * and errors. The fixture prepares a folder with a generated WAV and a loader over it before each
 * test. Tests that need the audio skip themselves when the WAV could not be made, while the others
 * pass a null loader and work from inline parameter changes or no content. Round trips compare
 * both the written text and the clips read back from it.
 */
#include "music_dsp/core/clip_serialisation.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"
#include "music_dsp/file/local_file_loader.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

using nlohmann::json;

// A folder holding a sox-made stereo WAV of 1000 frames as a.wav, and a
// loader over it.
class ClipSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = kivo_test::ScratchDir().string();
    // The single quotes keep a folder path with spaces in one piece for the shell. The `s` in
    // `1000s` makes sox count samples rather than seconds, which gives the 1000 frames the
    // expected end beats rely on.
    const std::string command = "sox -r 44100 -c 2 -n -b 16 '" + folder +
                                "/a.wav' synth 1000s sine 440 vol 0.5 >/dev/null 2>&1";
    // A missing or failing sox gives a nonzero status. The result is kept as a flag rather than
    // asserted, so tests that need no audio still run.
    haveWav = std::system(command.c_str()) == 0;
    loader = std::make_unique<File::LocalFileLoader>(std::vector<std::string>{folder});
  }
  std::string folder;
  bool haveWav = false;
  std::unique_ptr<File::LocalFileLoader> loader;
};

TEST_F(ClipSettings, EmptySettingsGiveAnEmptyClipAtZero) {
  // Empty text, an empty object and a null clip must behave alike. No URI is involved, so the null
  // loader is enough.
  for (const std::string text : {"", "{}", "{\"clip\":null}"}) {
    const auto sequenced = sequencedClipFromJson(text, nullptr);
    EXPECT_EQ(sequenced->getTimelineStartBeats(), 0.0) << text;
    EXPECT_EQ(sequenced->getTimelineEndBeats(), 0.0) << text;
    EXPECT_FALSE(sequenced->getItem().isLooping());
    EXPECT_EQ(sequenced->getItem().getNumChannels(), 0);
  }
  // An array is valid JSON but the wrong shape, so the check accepts the base exception type; the
  // trailing comment below it must fail in the parser itself.
  EXPECT_THROW(sequencedClipFromJson("[1]", nullptr), json::exception);
  EXPECT_THROW(sequencedClipFromJson("{\"clip\":{}} // no comments", nullptr), json::parse_error);
}

TEST_F(ClipSettings, StartBeatsAloneIsIgnored) {
  const Core::Clip clip = clipFromJson(
      R"({"start_beats": 1, "parameter_changes": [{"parameter_index": 0, "normalised_value": 1, "time_in_beats": 3}]})",
      nullptr);
  // Without `end_beats` the given start of 1 is dropped too, and the clip runs from 0 to its last
  // content, the point at beat 3.
  EXPECT_EQ(clip.getStartBeats(), 0.0);
  EXPECT_EQ(clip.getEndBeats(), 3.0);
}

TEST_F(ClipSettings, TimelineEndDefaults) {
  if (!haveWav) GTEST_SKIP() << "sox missing";
  const auto looping = sequencedClipFromJson(
      R"({"clip": {"audio_file_uri": "file://a.wav", "is_looping": true}, "timeline_start_beats": 2})",
      loader.get());
  // A looping clip has no natural end, so a fixed far one is used, and it is written out like an
  // end given explicitly.
  EXPECT_EQ(looping->getTimelineEndBeats(), 2147483648.0);
  EXPECT_EQ(json::parse(ClipSerialisation::serialiseSequencedClip(*looping))["timeline_end_beats"],
            2147483648.0);

  const auto once = sequencedClipFromJson(
      R"({"clip": {"parameter_changes": [{"parameter_index": 0, "normalised_value": 1, "time_in_beats": 5}],
                   "parameter_changes_file_uri": "file://unused.json", "start_beats": 1, "end_beats": 3},
          "timeline_start_beats": 4})",
      loader.get());
  // The length comes from the clip range, not from the content reaching beat 5: 4 + (3 - 1) = 6.
  // The file URI names a file the fixture does not create, and the inline changes still suffice.
  EXPECT_EQ(once->getTimelineEndBeats(), 6.0);
}

TEST_F(ClipSettings, PathWinsAndTheUriIsWrittenBack) {
  if (!haveWav) GTEST_SKIP() << "sox missing";
  const json settings = {{"audio_file_path", folder + "/a.wav"}, {"audio_file_uri", "file://elsewhere.wav"}};
  // The path is opened without a loader, so null works here. The URI is then just carried along
  // and written back, even though it points elsewhere.
  const Core::Clip clip = clipFromJson(settings.dump(), nullptr);
  EXPECT_EQ(clip.getNumChannels(), 2);
  EXPECT_EQ(clip.getAudioFileUri(), "file://elsewhere.wav");
  EXPECT_EQ(json::parse(ClipSerialisation::serialiseClip(clip))["audio_file_uri"], "file://elsewhere.wav");
}

TEST_F(ClipSettings, WrittenKeysAreCompactAndSorted) {
  if (!haveWav) GTEST_SKIP() << "sox missing";
  const Core::Clip clip = clipFromJson(R"({"audio_file_uri": "file://a.wav", "tempo": 90})", loader.get());
  // At 90 BPM a second holds 1.5 beats, and the default end is the time of the last frame, 999,
  // not 1000. The end is dumped through json so its digits match the writer's. Keys come out
  // sorted because nlohmann::json keeps objects in an ordered map.
  EXPECT_EQ(ClipSerialisation::serialiseClip(clip),
            "{\"audio_file_uri\":\"file://a.wav\",\"end_beats\":" + json(999.0 * 1.5 / 44100.0).dump() +
                ",\"is_looping\":false,\"start_beats\":0.0,\"tempo\":90.0}");
  // A default-built clip is refused rather than written as an empty object.
  EXPECT_THROW(ClipSerialisation::serialiseClip(Core::Clip()), std::invalid_argument);
}

TEST_F(ClipSettings, WrittenClipsReadBackTheSame) {
  if (!haveWav) GTEST_SKIP() << "sox missing";
  // At 48000 Hz and 100 BPM a beat is 28800 samples, so the range starts at 28.8 samples, between
  // two of them. The source range must still come out the same after a round trip.
  const auto original = sequencedClipFromJson(
      R"({"clip": {"audio_file_uri": "file://a.wav", "start_beats": 0.001, "end_beats": 0.01,
                   "is_looping": true, "sample_rate": 48000, "tempo": 100},
          "timeline_start_beats": 8, "timeline_end_beats": 16})",
      loader.get());
  const std::string text = ClipSerialisation::serialiseSequencedClip(*original);
  const auto back = sequencedClipFromJson(text, loader.get());
  // Writing the clip read back must give identical text, so repeated saving cannot drift.
  EXPECT_EQ(ClipSerialisation::serialiseSequencedClip(*back), text);
  const Core::Clip& a = original->getItem();
  const Core::Clip& b = back->getItem();
  EXPECT_EQ(a.getSourceRange().getStart(), b.getSourceRange().getStart());
  EXPECT_EQ(a.getSourceRange().getEnd(), b.getSourceRange().getEnd());
  EXPECT_EQ(a.getBlock().audio, b.getBlock().audio);
  EXPECT_EQ(b.getSampleRate(), 48000.0);
  EXPECT_EQ(b.getTempo(), 100.0);
}

TEST_F(ClipSettings, WrongTypesAndRangesLeaveTheReader) {
  EXPECT_THROW(clipFromJson(R"({"tempo": "fast"})", nullptr), json::type_error);
  EXPECT_THROW(clipFromJson(R"({"is_looping": 1})", nullptr), json::type_error);
  // The point at beat 5 gives the clip material beyond both limits, which leaves the reversed
  // range as the error.
  EXPECT_THROW(clipFromJson(R"({"start_beats": 2, "end_beats": 1,
      "parameter_changes": [{"parameter_index": 0, "normalised_value": 1, "time_in_beats": 5}]})",
                            nullptr),
               std::runtime_error);
  // A URI needs a loader to resolve it; null is an error here, not a silent clip.
  EXPECT_THROW(clipFromJson(R"({"audio_file_uri": "file://a.wav"})", nullptr), std::runtime_error);
  // Integers are accepted as doubles, and a missing key gives nullopt instead of throwing.
  EXPECT_EQ(getOptionalDouble(json{{"x", 3}}, "x"), 3.0);
  EXPECT_EQ(getOptionalDouble(json{{"x", 3}}, "y"), std::nullopt);
  EXPECT_EQ(getOptionalBool(json{{"x", true}}, "x"), true);
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
