/*
 * Checks that a JSON description becomes a sampler with layers, samples and voice settings, and
 * that writing the sampler gives the description back. Most tests build a small JSON value, read
 * it without a file loader, and look at the first layer or its first voice. They cover defaults,
 * limits, the exception type for bad input, and what is dropped or replaced. The file-based tests
 * add a temporary WAV, reached through a loader or by its path, so that clips hold real audio.
 */
#include "music_dsp/instruments/sampler_description.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "music_dsp/file/local_file_loader.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

using nlohmann::json;

// Turns the value into text first, so the tests go through the real parser. The null loader suits
// descriptions whose clips, if there are any, name a path.
std::unique_ptr<ISampler> read(const json& description) {
  return readSamplerDescription(description.dump(), nullptr);
}

// Voice settings such as gain and cutoff are held per voice, so the layer needs at least one
// voice. The reference points into the sampler, which the caller must keep alive.
const SamplerVoiceSettings& firstVoice(const ISampler& sampler, std::size_t layer = 0) {
  return *sampler.getLayers().at(layer)->getLayerSettings().voices.at(0);
}

TEST(SamplerDescription, EmptyDescriptionsGiveNoLayersAndWriteAnEmptyObject) {
  for (const char* text : {"{}", R"({"layers": []})", R"({"other": 1})"}) {
    auto sampler = readSamplerDescription(text, nullptr);
    EXPECT_TRUE(sampler->getLayers().empty()) << text;
    // An empty layer list and an unknown key both disappear: the output is an empty object, not
    // one with an empty "layers" array.
    EXPECT_EQ(writeSamplerDescription(*sampler), "{}") << text;
  }
}

TEST(SamplerDescription, BuildsAtMostSixtyFourLayers) {
  json layers = json::array();
  for (int i = 0; i < 65; ++i) layers.push_back({{"max_voices", 1}, {"name", std::to_string(i)}});
  auto sampler = read({{"layers", layers}});
  // The 65th description is dropped without an error, and the last layer kept is the one named
  // "63", so the surplus is cut from the end. Building a sampler directly from 65 layers throws
  // instead.
  ASSERT_EQ(sampler->getLayers().size(), 64u);
  EXPECT_EQ(sampler->getLayers().at(63)->getName(), "63");
}

TEST(SamplerDescription, AnEmptyLayerGetsTheDefaults) {
  auto sampler = read({{"layers", {json::object()}}});
  const ISamplerLayer& layer = *sampler->getLayers().at(0);
  EXPECT_TRUE(layer.getSampleCollection()->empty());
  EXPECT_EQ(layer.getMaxVoices(), 16);
  EXPECT_EQ(layer.getName(), "");
  EXPECT_EQ(layer.getMidiNoteRange().lower, 0);
  EXPECT_EQ(layer.getMidiNoteRange().upper, 127);
  EXPECT_EQ(layer.getLayerSettings().voicingMode, VoicingMode::Poly);
  EXPECT_EQ(layer.getLayerSettings().polyphony, 6);
  // One settings record exists for each of the 16 voices; the polyphony of 6 is a separate number
  // and does not shorten the list.
  EXPECT_EQ(layer.getLayerSettings().voices.size(), 16u);
  const SamplerVoiceSettings& voice = firstVoice(*sampler);
  EXPECT_TRUE(voice.filter.bypass);
  EXPECT_EQ(voice.filter.cutoff.getTargetValue(), 20000.0f);
  EXPECT_EQ(voice.ampEnvelope.times.attack, 0.0f);
  EXPECT_EQ(voice.ampEnvelope.times.decay, 600.0f);
  EXPECT_EQ(voice.ampEnvelope.times.sustain, 1.0f);
  EXPECT_EQ(voice.ampEnvelope.times.release, 50.0f);
  EXPECT_EQ(voice.ampEnvelope.attackCurvature, 0.31536f);
  EXPECT_EQ(voice.ampEnvelope.decayCurvature, 0.75f);
  EXPECT_EQ(voice.ampEnvelope.releaseCurvature, 0.75f);
  EXPECT_EQ(voice.filterEnvelope.amount.getTargetValue(), 0.0f);
  EXPECT_EQ(voice.pitch.pan.getTargetValue(), 0.5f);
}

TEST(SamplerDescription, VoicingModeNames) {
  struct Case {
    const char* text;
    VoicingMode mode;
    const char* written;
  };
  for (const Case c : {Case{"Mono", VoicingMode::Mono, "Mono"},
                       Case{"Legato", VoicingMode::Legato, "Legato"},
                       Case{"Poly", VoicingMode::Poly, "Poly"},
                       Case{"poly", VoicingMode::Poly, "Poly"},
                       Case{"", VoicingMode::Poly, "Poly"}}) {
    // Text that is not one of the three exact names is not refused: the empty string gives Poly,
    // and the writer then puts out "Poly" instead of the original text.
    auto sampler = read({{"layers", {{{"voicing_mode", c.text}, {"max_voices", 1}}}}});
    EXPECT_EQ(sampler->getLayers().at(0)->getLayerSettings().voicingMode, c.mode) << c.text;
    EXPECT_EQ(json::parse(writeSamplerDescription(*sampler))["layers"][0]["voicing_mode"],
              c.written);
  }
  // A value outside the enumerators still gets a printable name.
  EXPECT_EQ(voicingModeName(static_cast<VoicingMode>(7)), "Unknown");
}

TEST(SamplerDescription, SamplesNeedABaseNoteAndAnswerEveryNoteWithoutAZone) {
  // The base note has no default, unlike the zone and the clip, which the next description leaves
  // out without harm.
  EXPECT_THROW(read({{"layers", {{{"samples", {json::object()}}}}}}), json::type_error);
  auto sampler = read({{"layers", {{{"samples", {{{"base_midi_note", 48}}}}}}}});
  const SamplerSampleSettings& sample = sampler->getLayers().at(0)->getSampleCollection()->at(0);
  EXPECT_EQ(sample.baseMidiNote, 48);
  EXPECT_EQ(sample.zone.midi_note_lower, 0);
  EXPECT_EQ(sample.zone.midi_note_upper, 127);
  const SampleCollection& samples = *sampler->getLayers().at(0)->getSampleCollection();
  // The default zone covers velocities above 0 up to 1. The smallest note-on velocity, 1/127,
  // finds the sample, while exactly 0 finds none.
  EXPECT_NE(samples.findSample(0, 1.0f / 127.0f), nullptr);
  EXPECT_NE(samples.findSample(127, 1.0f), nullptr);
  EXPECT_EQ(samples.findSample(60, 0.0f), nullptr);
}

TEST(SamplerDescription, RefusesTextsOfTheWrongKind) {
  EXPECT_THROW(readSamplerDescription("{", nullptr), json::parse_error);
  // Text after the closing brace is an error, even when it looks like a comment.
  EXPECT_THROW(readSamplerDescription("{} // note", nullptr), json::parse_error);
  // The wrong kinds sit at different depths, from the layer list itself down to a sample's base
  // note, and each must surface as the library's type_error.
  for (const json& bad :
       {json{{"layers", 3}}, json{{"layers", {4}}}, json{{"layers", {{{"gain", "loud"}}}}},
        json{{"layers", {{{"filter", 1}}}}}, json{{"layers", {{{"samples", {{{"zone", 2}}}}}}}},
        json{{"layers", {{{"samples", {{{"base_midi_note", "C4"}}}}}}}}}) {
    EXPECT_THROW(read(bad), json::type_error) << bad.dump();
  }
}

TEST(SamplerDescription, VoiceCountsAndIntegersOutsideTheirRangeAreRefused) {
  // 2000000000 still fits an int, so it is the limit on voices that must refuse it, before room
  // for that many voices is made.
  for (int count : {-1, kMaxSamplerVoices + 1, 2000000000}) {
    EXPECT_THROW(read({{"layers", {{{"max_voices", count}}}}}), std::length_error) << count;
  }
  // 1e12 and -3e9 do not fit a 32-bit int, whose lowest value is -2147483648. Converting them
  // unchecked would be undefined behaviour, so the reader has to test the range first.
  EXPECT_THROW(read({{"layers", {{{"octave", 1e12}}}}}), std::out_of_range);
  EXPECT_THROW(read({{"layers", {{{"samples", {{{"base_midi_note", -3e9}}}}}}}}), std::out_of_range);
  // A fraction is cut, as the library does.
  auto sampler = read({{"layers", {{{"max_voices", 2.7}, {"semitones", -1.5}}}}});
  EXPECT_EQ(sampler->getLayers().at(0)->getMaxVoices(), 2);
  // The cut goes towards zero: -1.5 becomes -1, not -2.
  EXPECT_EQ(firstVoice(*sampler).pitch.semitones, -1);
}

TEST(SamplerDescription, ALayerWithoutVoicesBuildsAndWritesTheDefaultSettings) {
  auto sampler = read({{"layers", {{{"max_voices", 0}, {"gain", 0.5}, {"polyphony", 3}}}}});
  EXPECT_EQ(sampler->getLayers().at(0)->getMaxVoices(), 0);
  const json written = json::parse(writeSamplerDescription(*sampler));
  const json& layer = written["layers"][0];
  EXPECT_EQ(layer["max_voices"], 0);
  EXPECT_EQ(layer["gain"], 1.0);  // no voice holds the 0.5
  // Polyphony belongs to the layer's own settings, so it survives without voices, whereas gain
  // falls back to 1.0.
  EXPECT_EQ(layer["polyphony"], 3);
  // The written defaults must be a fixed point: reading them and writing again gives the same
  // text.
  auto again = readSamplerDescription(written.dump(), nullptr);
  EXPECT_EQ(writeSamplerDescription(*again), written.dump());
}

class SamplerDescriptionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sampler_description_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_TRUE(Testing::writeFloatWav((folder / "tone.wav").string(),
                                       {std::vector<float>(2000, 0.25f)}, 48000));
    loader = std::make_unique<File::LocalFileLoader>(std::vector<std::string>{folder.string()});
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::unique_ptr<File::LocalFileLoader> loader;
};

TEST_F(SamplerDescriptionFile, ReadWriteAndReadAgainKeepEveryValue) {
  // The fractions here and in the description below are sums of powers of two, which a float holds
  // exactly. A value like 0.1 would come back from a float slightly changed and break the exact
  // JSON comparison further down.
  const json envelope = {{"amount", 0.5},           {"velocity_sensitivity", 0.25},
                         {"attack_ms", 10.0},       {"attack_curvature", 0.125},
                         {"decay_ms", 200.0},       {"decay_curvature", 0.5},
                         {"sustain_level", 0.75},   {"release_ms", 300.0},
                         {"release_curvature", 0.25}};
  const json description = {
      {"layers",
       {{{"name", "piano"},
         {"max_voices", 3},
         {"midi_note_range", {{"lower", 21}, {"upper", 108}}},
         {"samples",
          {{{"base_midi_note", 60},
            {"zone",
             {{"midi_note_range", {{"lower", 48}, {"upper", 72}}},
              {"normalised_velocity_range", {{"lower", 0.25}, {"upper", 0.75}}}}},
            {"sampler_clip",
             {{"audio_file_uri", "file://tone.wav"}, {"sample_rate", 48000.0}, {"is_looping", false}}}}}},
         {"octave", -1},
         {"semitones", 2},
         {"finetune", 0.5},
         {"gain", 0.5},
         {"pan", 0.25},
         {"one_shot", true},
         {"filter",
          {{"bypass", false},
           {"cutoff_freq", 1000.0},
           {"key_tracking", 0.5},
           {"resonance", 2.0},
           {"mode", "HighPass"}}},
         {"envelopes", {{"amp", envelope}, {"filter", envelope}, {"pitch", envelope}}},
         {"voicing_mode", "Legato"},
         {"polyphony", 4},
         {"unknown_key", "ignored"}}}}};
  auto sampler = readSamplerDescription(description.dump(), loader.get());
  const SamplerVoiceSettings& voice = firstVoice(*sampler);
  EXPECT_EQ(voice.pitch.semitones, 2);
  // The name "HighPass" is stored as the number 1, and the writer has to turn it back into the
  // same name.
  EXPECT_EQ(voice.filter.mode, 1);
  EXPECT_EQ(voice.filter.cutoff.getTargetValue(), 1000.0f);
  EXPECT_EQ(voice.filter.cutoff.getCurrentValue(), 1000.0f);  // held at once, no glide
  EXPECT_EQ(voice.pitchEnvelope.times.release, 300.0f);

  const std::string written = writeSamplerDescription(*sampler);
  json expected = description;
  // Unknown keys are ignored on reading and are not kept, so the expected output must lose this
  // one.
  expected["layers"][0].erase("unknown_key");
  json writtenJson = json::parse(written);
  // The clip writer adds its own keys; the rest is what was read.
  json& clip = writtenJson["layers"][0]["samples"][0]["sampler_clip"];
  EXPECT_EQ(clip["audio_file_uri"], "file://tone.wav");
  // Assigning through the reference replaces the clip inside writtenJson, so the next comparison
  // covers everything except the clip.
  clip = expected["layers"][0]["samples"][0]["sampler_clip"];
  EXPECT_EQ(writtenJson, expected);

  auto again = readSamplerDescription(written, loader.get());
  // Comparing the texts includes the clip's added keys, which the JSON comparison above left out.
  EXPECT_EQ(writeSamplerDescription(*again), written);
}

TEST_F(SamplerDescriptionFile, AClipReadFromAPathCannotBeWritten) {
  const json description = {
      {"layers",
       {{{"samples",
          {{{"base_midi_note", 60},
            {"sampler_clip", {{"audio_file_path", (folder / "tone.wav").string()}}}}}}}}}};
  auto sampler = read(description);
  // A path is read without a loader, and all 2000 samples arrive.
  EXPECT_EQ(sampler->getLayers().at(0)->getSampleCollection()->at(0).clip.getAudio().getNumSamples(),
            2000);
  // Holding the audio is not enough for writing: the clip needs a URI, and the failure must reach
  // the caller and not yield a description without the clip.
  EXPECT_THROW(writeSamplerDescription(*sampler), std::invalid_argument);
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
