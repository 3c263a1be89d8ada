/*
 * Checks how clips are loaded from JSON settings: audio, MIDI and parameter changes, each from a
 * path, a URI, inline data or zip memory where the test supplies one. Decoded audio is compared
 * with an independent reading of the same file. The tests also fix which source wins when several
 * are given, what comes back when none is, and which exception and message each kind of bad input
 * gives. Those that need the sox or zip programs are skipped when these are missing.
 */
#include "music_dsp/core/clip_factory.h"


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../processors/tests/audio_tool_files.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/midi/tests/midi_test_support.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/file_resource_finder.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

using nlohmann::json;

// A loader that must not be asked, or that answers nothing.
class NullLoader : public File::IResourceLoader {
 public:
  std::unique_ptr<File::IResource> load(const std::string& uri) override {
    // Records the request, so a test can prove that the loader was not consulted.
    asked.push_back(uri);
    return nullptr;
  }
  std::vector<std::string> asked;
};

bool haveTool(const char* tool) {
  // The shell's "command -v" exits with 0 only if the tool can be found; its output is discarded.
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A sox-made stereo WAV of 1000 frames.
std::string soxStereoWav(const std::string& name) {
  const std::string path = kivo_test::ScratchFile(name);
  // The two channels carry different tones, 440 and 1320 Hz, so swapped or duplicated channels
  // show up. In sox the suffix s makes the length 1000 samples, not seconds.
  const std::string command = "sox -r 44100 -c 2 -n -b 16 '" + path +
                              "' synth 1000s sine 440 sine 1320 vol 0.7 >/dev/null 2>&1";
  // An empty string reports that sox failed; callers must check it before using the path.
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The file as libsndfile reads it, one vector per channel.
std::vector<std::vector<float>> sndfileChannels(const std::string& path) {
  return MusicDSP::Testing::readWavChannels(path);
}

std::vector<std::vector<float>> channelsOf(const Core::AudioBuffer& audio) {
  std::vector<std::vector<float>> channels;
  for (int c = 0; c < audio.getNumChannels(); ++c) {
    // Copies one channel from a begin and end pointer, so the result does not depend on the
    // buffer's lifetime.
    channels.emplace_back(audio.getReadPointer(c, 0), audio.getReadPointer(c, 0) + audio.getNumSamples());
  }
  return channels;
}

TEST(ClipFactoryAudio, WavFromAPathEqualsLibsndfile) {
  if (!haveTool("sox")) GTEST_SKIP() << "sox missing";
  const std::string wav = soxStereoWav("stereo.wav");
  ASSERT_FALSE(wav.empty());
  NullLoader loader;
  // The path wins over the URI; the loader is never asked.
  const Core::AudioBuffer audio = ClipFactory::loadAudio(
      json{{"audio_file_path", wav}, {"audio_file_uri", "file://x.wav"}}, &loader);
  EXPECT_TRUE(loader.asked.empty());
  ASSERT_EQ(audio.getNumChannels(), 2);
  ASSERT_EQ(audio.getNumSamples(), 1000);
  // Exact equality: both readers must scale the 16-bit samples to the same floats.
  EXPECT_EQ(channelsOf(audio), sndfileChannels(wav));
  // Guards the comparison above, which could not reveal swapped channels if both were alike.
  EXPECT_NE(channelsOf(audio)[0], channelsOf(audio)[1]);
}

// Samples a float file holds that are not finite or far too large load as
// silence, so no sampler or source voice that plays them keeps them in its
// filters; the rest load unchanged.
TEST(ClipFactoryAudio, NonFiniteFileSamplesLoadAsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> left(64, 0.25f), right(64, -0.5f);
  left[3] = std::numeric_limits<float>::quiet_NaN();
  left[10] = inf;
  right[20] = -inf;
  // This value is finite, just under the largest float, so a test for infinity and NaN alone would
  // let it through.
  right[30] = 3.4e38f;
  const std::string path = kivo_test::ScratchFile("non_finite.wav");
  ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(path, {left, right}, 48000));
  const Core::AudioBuffer audio = ClipFactory::loadAudio(json{{"audio_file_path", path}}, nullptr);
  ASSERT_EQ(audio.getNumChannels(), 2);
  ASSERT_EQ(audio.getNumSamples(), 64);
  for (int i = 0; i < 64; ++i) {
    // Two bad positions per channel, all different, so silencing the same frame in the other
    // channel would also fail.
    const bool badLeft = i == 3 || i == 10, badRight = i == 20 || i == 30;
    EXPECT_EQ(audio.getReadPointer(0, i)[0], badLeft ? 0.0f : 0.25f) << i;
    EXPECT_EQ(audio.getReadPointer(1, i)[0], badRight ? 0.0f : -0.5f) << i;
  }
}

TEST(ClipFactoryAudio, WavFromAStoredZipEntryOfTheResourceFinder) {
  if (!haveTool("sox") || !haveTool("zip")) GTEST_SKIP() << "sox or zip missing";
  const std::string wav = soxStereoWav("kick.wav");
  const std::string archive = kivo_test::ScratchFile("sounds.zip");
  // The option -0 stores the file uncompressed and -j drops its folder, so the entry is called
  // plain kick.wav, the name looked up below.
  ASSERT_EQ(std::system(("zip -0 -j -q '" + archive + "' '" + wav + "'").c_str()), 0);
  const std::vector<std::uint8_t> bytes = File::readWholeFile(archive);
  // The archive is registered with the shared finder, which is how loadAudio reaches it without a
  // loader.
  ostrel::FileResourceFinder::getInstance().addZipData(bytes.data(), bytes.size());
  const Core::AudioBuffer audio =
      ClipFactory::loadAudio(json{{"audio_file_mem_location", "kick.wav"}}, nullptr);
  EXPECT_EQ(channelsOf(audio), sndfileChannels(wav));
  try {
    // An entry that is not in the archive must be named in the error.
    ClipFactory::loadAudio(json{{"audio_file_mem_location", "snare.wav"}}, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ClipFactory: unable to find file at zip memory = snare.wav");
  }
}

// Lossy decoding has no exact reference samples, so the clip is compared with what FileSource
// decodes from the same bytes.
TEST(ClipFactoryAudio, LossyFilesDecodeLikeTheirFileSource) {
  for (const std::string name : {"mp3_vbr_stereo.mp3", "vorbis_stereo.ogg", "mp3_cbr_mono.mp3"}) {
    const std::string path = ostrel::testing::fixturePath(name);
    // The loader is rooted at the fixture's folder, because the URI carries only the file name.
    File::LocalFileLoader loader({path.substr(0, path.rfind('/'))});
    const Core::AudioBuffer audio =
        ClipFactory::loadAudio(json{{"audio_file_uri", "file://" + name}}, &loader);
    const std::vector<std::uint8_t> bytes = ostrel::testing::readFileBytes(path);
    auto source = ostrel::FileSource::createFromMemory(bytes.data(), bytes.size(), "", false);
    ASSERT_TRUE(source) << name;
    const auto channels = static_cast<int>(source->getNumChannels());
    std::vector<float> interleaved(source->getNumFrames() * source->getNumChannels());
    source->read(interleaved.data(), source->getNumFrames());
    ASSERT_EQ(audio.getNumChannels(), channels) << name;
    ASSERT_EQ(audio.getNumSamples(), static_cast<int>(source->getNumFrames())) << name;
    bool same = true;
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
      // Maps an interleaved index to channel and frame: in stereo, i = 5 is channel 1, frame 2.
      // One flag collects the result, so a mismatch is reported once per file and not once per
      // sample.
      same &= audio.getReadPointer(static_cast<int>(i % channels), 0)[i / channels] == interleaved[i];
    }
    EXPECT_TRUE(same) << name;
    // And it is the fixture's tone, not silence.
    EXPECT_GT(audio.getPeakMagnitude(), 0.3f) << name;
  }
}

TEST(ClipFactoryAudio, MissingSourcesAndUndecodableBytes) {
  // Settings that name no source, even when they are not an object, give an empty buffer and no
  // error.
  EXPECT_EQ(ClipFactory::loadAudio(json::object(), nullptr).getNumChannels(), 0);
  EXPECT_EQ(ClipFactory::loadAudio(json::array(), nullptr).getNumChannels(), 0);
  try {
    // Four bytes that are no audio format; the error must carry the resource's URI.
    loadAudioBufferResource(File::InMemoryResource({1, 2, 3, 4}, "file://noise.bin"));
    FAIL();
  } catch (const File::ResourceLoadingException& e) {
    EXPECT_STREQ(e.what(), "loadAudioBufferResource can't decode file://noise.bin");
  }
  EXPECT_THROW(ClipFactory::loadAudio(json{{"audio_file_path", kivo_test::ScratchFile("none.wav")}}, nullptr),
               File::MissingResourceException);
  // A URI with no loader, or a loader that answers nothing, names the URI.
  NullLoader loader;
  // Runs each key with no loader and with one that returns null; both must end in the same
  // exception type.
  for (File::IResourceLoader* l : {static_cast<File::IResourceLoader*>(nullptr),
                                   static_cast<File::IResourceLoader*>(&loader)}) {
    for (const char* key : {"audio_file_uri", "midi_file_uri", "parameter_changes_file_uri"}) {
      try {
        json settings{{key, "file://gone.wav"}};
        // Each key belongs to one of the three calls. The others find no source of their own and
        // return normally, so the matching call must throw before ADD_FAILURE is reached.
        ClipFactory::loadAudio(settings, l);
        ClipFactory::loadMidi(settings, l);
        ClipFactory::loadParameterChanges(settings, l);
        ADD_FAILURE() << key;
      } catch (const File::MissingResourceException& e) {
        EXPECT_NE(std::string(e.what()).find("file://gone.wav"), std::string::npos) << e.what();
      }
    }
  }
  // A path that is not a string is a JSON type error, not a missing file.
  EXPECT_THROW(ClipFactory::loadAudio(json{{"audio_file_path", 5}}, nullptr), json::type_error);
}

TEST(ClipFactoryMidi, SingleTrackFilesOnly) {
  File::MidiFile::MidiFileData data;
  data.tracks.emplace_back(Core::MidiEventBuffer(0));
  // 5000 events exceed the 2048 places of a default clip, which shows that the capacity follows
  // the file.
  for (int i = 0; i < 5000; ++i) {
    // Note-on and note-off alternate. Multiples of 0.125 are exact in binary, so the last time,
    // 624.875, can be compared without a tolerance.
    data.tracks[0].appendEventGrowing({i * 0.125, static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x90), 0, 60, 90});
  }
  const std::string one = kivo_test::ScratchFile("one.mid");
  ASSERT_TRUE(File::MidiFile::saveMidiFile(one, data));
  const Core::MidiEventBuffer midi = ClipFactory::loadMidi(json{{"midi_file_path", one}}, nullptr);
  EXPECT_EQ(midi.capacity(), 5000u);
  EXPECT_EQ(midi.size(), 5000u);
  EXPECT_EQ(midi.at(4999).time, 4999 * 0.125);

  // The second track is a copy of the first, so the file is refused for its track count and not
  // for its content.
  data.tracks.push_back(data.tracks[0]);
  const std::string two = kivo_test::ScratchFile("two.mid");
  ASSERT_TRUE(File::MidiFile::saveMidiFile(two, data));
  try {
    ClipFactory::loadMidi(json{{"midi_file_path", two}}, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ClipFactory: can't load multi-track midi file into Clip");
  }

  // A file without tracks is no error: it gives the same empty buffer of 2048 places as settings
  // without a MIDI source.
  const midi_test::Bytes noTrack = midi_test::Smf(1, 480, {});
  const Core::MidiEventBuffer none =
      ClipFactory::loadMidiBufferResource(File::InMemoryResource(noTrack, "file://none.mid"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.capacity(), 2048u);
  EXPECT_EQ(ClipFactory::loadMidi(json::object(), nullptr).capacity(), 2048u);
}

TEST(ClipFactoryParameterChanges, PointsFromArraysFilesAndUris) {
  // Parameter 2 has its points out of order on purpose, at 1, 0.5 and 3, with parameter 7 in
  // between; 7 also has an unknown key, which must be ignored.
  const json points = json::parse(R"([
    {"parameter_index": 2, "normalised_value": 0.5, "time_in_beats": 1},
    {"parameter_index": 7, "normalised_value": 0.25, "time_in_beats": 0.5, "note": "x"},
    {"parameter_index": 2, "normalised_value": 0.75, "time_in_beats": 0.5},
    {"parameter_index": 2, "normalised_value": 1.0, "time_in_beats": 3}])");
  const Core::ParameterChanges changes = ClipFactory::parameterChangesFromJson(points);
  ASSERT_EQ(changes.size(), 2u);
  // The capacity is the number of distinct parameters, 2, not the number of points, 4.
  EXPECT_EQ(changes.capacity(), 2u);
  EXPECT_EQ(changes.at(0).parameter_index, 2);
  ASSERT_EQ(changes.at(0).points.size(), 2u);  // the point at 0.5 came after 1: dropped
  EXPECT_EQ(changes.at(0).points.at(0).time, 1.0);
  EXPECT_EQ(changes.at(0).points.at(1).value, 1.0f);
  EXPECT_EQ(changes.at(1).parameter_index, 7);

  const Core::ParameterChanges none = ClipFactory::parameterChangesFromJson(json::array());
  // An empty array gives capacity 0, while settings without any source give the default 2048.
  EXPECT_EQ(none.capacity(), 0u);
  EXPECT_EQ(ClipFactory::loadParameterChanges(json::object(), nullptr).capacity(), 2048u);

  const std::string file = kivo_test::ScratchFile("points.json");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is loaded.
  std::ofstream(file) << points.dump();
  const auto fromPath = ClipFactory::loadParameterChanges(json{{"parameter_changes_file_path", file}}, nullptr);
  EXPECT_EQ(fromPath.size(), 2u);
  const std::string folder = file.substr(0, file.rfind('/'));
  File::LocalFileLoader loader({folder});
  const auto fromUri =
      ClipFactory::loadParameterChanges(json{{"parameter_changes_file_uri", "file://points.json"}}, &loader);
  EXPECT_EQ(fromUri.at(1).points.at(0).value, 0.25f);
  // The inline array comes first.
  const auto inlineFirst = ClipFactory::loadParameterChanges(
      json{{"parameter_changes", json::array()}, {"parameter_changes_file_path", file}}, nullptr);
  // An inline array wins over the file even when it is empty: being present is what counts.
  EXPECT_EQ(inlineFirst.size(), 0u);
}

TEST(ClipFactoryParameterChanges, BadPointsNameTheMissingKey) {
  // Lacks time_in_beats. The JSON library sorts object keys, so the settings quoted in the message
  // have a fixed order.
  const json point = {{"normalised_value", 0.5}, {"parameter_index", 1}};
  try {
    ClipFactory::parameterChangesFromJson(json::array({point}));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "ClipFactory: unable to find required key \"time_in_beats\" in the following JSON "
                 "settings: {\"normalised_value\":0.5,\"parameter_index\":1}");
  }
  // An entry that is not an object is an invalid argument, while a whole value that is not an
  // array, tested next, is a JSON type error.
  EXPECT_THROW(ClipFactory::parameterChangesFromJson(json::array({nullptr})), std::invalid_argument);
  EXPECT_THROW(ClipFactory::parameterChangesFromJson(json::object()), json::type_error);
  // An index of 1e12 does not fit 32 bits and must be refused, not wrapped to another parameter.
  EXPECT_THROW(ClipFactory::parameterChangesFromJson(json::parse(
                   R"([{"parameter_index": 1e12, "normalised_value": 0.5, "time_in_beats": 0}])")),
               std::invalid_argument);
  // A number written as text is not converted.
  EXPECT_THROW(ClipFactory::parameterChangesFromJson(json::parse(
                   R"([{"parameter_index": "1", "normalised_value": 0.5, "time_in_beats": 0}])")),
               json::type_error);
}

TEST(ClipFactory, SourceUris) {
  const json settings = {{"audio_file_uri", "file://a.wav"}, {"midi_file_path", "b.mid"}};
  EXPECT_EQ(ClipFactory::getSourceUri(settings, "audio"), "file://a.wav");
  // Only the URI key is looked at: a clip given by path has no source URI, and an unknown kind of
  // clip gives an empty string as well.
  EXPECT_EQ(ClipFactory::getSourceUri(settings, "midi"), "");
  EXPECT_EQ(ClipFactory::getSourceUri(settings, "video"), "");
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
