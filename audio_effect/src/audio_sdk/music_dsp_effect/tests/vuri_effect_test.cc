/*
 * Runs VURIEffect and VURIEffectForQJ on graphs from gainMixerGraph, so a correct result shows as
 * a level change of a known number of decibels. Signals come from noise, pass through run block by
 * block and are compared with an untouched copy of the input. Load, preparation and seek behaviour
 * is also observed through log lines counted by countLogged, so a PrintLogCapture has to exist
 * before the calls it should see. Separate tests cover allocation during processing and
 * TestResourceLoader.
 */
#include "audio_effect/src/audio_sdk/music_dsp_effect/vuri_effect.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/src/audio_sdk/music_dsp_effect/test_resource_loader.h"
#include "audio_effect/src/audio_sdk/music_dsp_effect/tests/graph_json_fixture.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "audio_effect/src/utils/resource_pack/resource_pack_writer.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/file/resource_exceptions.h"

namespace {

using kivotest::gainMixerGraph;
using kivotest::PrintLogCapture;
using ostrel::Bus;
using ostrel::VURIEffect;
using ostrel::VURIEffectForQJ;
using Signal = std::vector<std::vector<float>>;

// Counts lines, not occurrences: a line holding the text twice adds one.
int countLogged(const std::string& text) {
  int count = 0;
  for (const std::string& line : PrintLogCapture::Texts()) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

Signal noise(size_t channels, size_t n) {
  // The fixed seed makes results repeatable; equal arguments give equal signals.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  Signal signal(channels, std::vector<float>(n));
  for (auto& channel : signal) {
    for (float& x : channel) x = uniform(random);
  }
  return signal;
}

// Runs the effect over the signal in place, block by block, on planar buses.
void run(VURIEffect& effect, Signal& signal, size_t block) {
  std::vector<float*> pointers(signal.size());
  for (size_t start = 0; start < signal[0].size(); start += block) {
    const size_t n = std::min(block, signal[0].size() - start);
    for (size_t c = 0; c < signal.size(); ++c) pointers[c] = signal[c].data() + start;
    std::vector<Bus> buses;
    buses.emplace_back("master", pointers.data(), static_cast<int>(signal.size()),
                       static_cast<int>(n));
    // Blocks that pass through or fail must answer their sample count as well. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_EQ(effect.process(buses), static_cast<int32_t>(n));
  }
}

double rmsDb(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  // The 1e-30 keeps the logarithm finite: silence reads as -300 dB.
  return 10.0 * std::log10(sum / static_cast<double>(x.size()) + 1e-30);
}

TEST(VURIEffect, NamesAndPassingThroughBeforeAnyGraph) {
  VURIEffectForQJ effect;
  EXPECT_STREQ(effect.getName(), "music_dsp_effect_qj");
  EXPECT_STREQ(VURIEffect().getName(), "music_dsp_effect");
  EXPECT_EQ(effect.getPlatformNotice(), "unsurpported on windows");
  const Signal input = noise(2, 1024);
  Signal signal = input;
  run(effect, signal, 512);
  EXPECT_EQ(signal, input);
  std::vector<Bus> none;
  EXPECT_EQ(effect.process(none), -1);
  PrintLogCapture log;
  EXPECT_EQ(effect.getGraphState(), "");
  EXPECT_EQ(countLogged("[VURIEffectForQJ]: empty graph"), 1);
  EXPECT_FALSE(effect.seek(10, 0)) << "no graph to seek";
}

TEST(VURIEffect, PreparationBeforeAndAfterTheFirstLoad) {
  PrintLogCapture log;
  const Signal input = noise(2, 2048);
  {
    VURIEffect effect;
    // A preparation without a graph is remembered: the later load prepares with the same 48000 Hz
    // and 512 samples, with no second call.
    effect.prepareGraph(48000.0, 512);
    EXPECT_EQ(countLogged("prepare with"), 0) << "no graph yet";
    ASSERT_EQ(effect.loadGraphFromJsonText(gainMixerGraph(-6.0), {}), 0);
    EXPECT_EQ(countLogged("[VURIEffect]: load vuri json"), 1);
    EXPECT_EQ(countLogged("[VURIEffect]: prepare with sample rate 48000.000000 and block size 512"),
              1);
    Signal signal = input;
    run(effect, signal, 512);
    EXPECT_NEAR(rmsDb(signal[1]) - rmsDb(input[1]), -6.0, 0.01);
  }
  {
    // Loaded first: unprepared blocks fail and keep their input, until the
    // preparation comes.
    log.Clear();
    VURIEffect effect;
    ASSERT_EQ(effect.loadGraphFromJsonText(gainMixerGraph(-6.0), {}), 0);
    Signal signal = input;
    run(effect, signal, 1024);
    EXPECT_EQ(signal, input);
    // 2048 samples in blocks of 1024 make two failing blocks, each logged once.
    EXPECT_EQ(countLogged("[VURIEffect]: occur error when processing, "), 2);
    effect.prepareGraph(44100.0, 1024);
    EXPECT_EQ(countLogged("prepare with sample rate 44100.000000 and block size 1024"), 1);
    // The failed pass left signal equal to input, so this pass gives -6 dB and not -12.
    run(effect, signal, 1024);
    EXPECT_NEAR(rmsDb(signal[0]) - rmsDb(input[0]), -6.0, 0.01);
  }
}

// The graph yields 1 channel for a bus of 2. Each of the 1536 / 512 = 3 blocks logs an error, yet
// channel 0 is changed while channel 1 keeps its input.
TEST(VURIEffect, AGraphNarrowerThanTheBusLeavesTheExtraChannels) {
  PrintLogCapture log;
  VURIEffect effect;
  effect.prepareGraph(48000.0, 512);
  ASSERT_EQ(effect.loadGraphFromJsonText(gainMixerGraph(-6.0, 1), {}), 0);
  const Signal input = noise(2, 1536);
  Signal signal = input;
  run(effect, signal, 512);
  EXPECT_EQ(countLogged("[VURIEffect]: occur error when processing, "), 3) << "one per block";
  EXPECT_EQ(signal[1], input[1]);
  EXPECT_NE(signal[0], input[0]);
}

TEST(VURIEffect, LoadFailuresKeepThePreviousGraph) {
  PrintLogCapture log;
  VURIEffect effect;
  effect.prepareGraph(48000.0, 512);
  ASSERT_EQ(effect.loadGraphFromJsonText(gainMixerGraph(-6.0), {}), 0);
  EXPECT_EQ(effect.loadGraphFromJsonText("{not json", {}), -1);
  EXPECT_EQ(countLogged("invalid json file, "), 1);
  EXPECT_EQ(effect.loadGraphFromText("[]"), -1);
  EXPECT_EQ(effect.loadGraphFromFile("/no/such/graph.json"), -1);
  // The same missing path answers -1 from loadGraphFromFile but throws here, so callers of this
  // method must be ready to catch.
  EXPECT_THROW(effect.loadGraphFromJsonFile("/no/such/graph.json", {}),
               Quillmar::MusicDSP::File::MissingResourceException);
  EXPECT_EQ(effect.loadPresetFromFolder("/no/such/folder"), -1);
  EXPECT_EQ(countLogged("[VURIEffect]: try to load from /no/such/folder/vuri_preset.json"), 1);
  // Two nodes, gain and mixer, and the -6 dB measured below show that the graph loaded first is
  // still in use.
  const nlohmann::json state = nlohmann::json::parse(effect.getGraphState());
  EXPECT_EQ(state["nodes"].size(), 2u);
  const Signal input = noise(2, 1024);
  Signal signal = input;
  run(effect, signal, 512);
  EXPECT_NEAR(rmsDb(signal[0]) - rmsDb(input[0]), -6.0, 0.01);
}

TEST(VURIEffect, ResourcePacksAndPresetFolders) {
  const auto dir = kivo_test::ScratchDir("vuri_packs");
  // Writes the files into a folder, packs it and answers the pack's path. Each temporary stream
  // closes at the end of its statement, so the contents are written out before the writer reads
  // them. EXPECT is used because ASSERT cannot return from a lambda that yields a value.
  auto pack = [&dir](const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    const auto folder = dir / name;
    std::filesystem::create_directories(folder);
    for (const auto& [file, content] : files) std::ofstream(folder / file) << content;
    const std::string path = (dir / (name + ".pack")).string();
    EXPECT_TRUE(ostrel::ResourcePackWriter(folder.string(), 1, 0).write(path));
    return path;
  };
  PrintLogCapture log;
  VURIEffect effect;
  EXPECT_EQ(effect.loadGraphFromResourcePack(
                pack("graph_only", {{"graph.json", gainMixerGraph(-3.0)}, {"model.bin", "m"}})),
            0);
  EXPECT_EQ(effect.loadGraphFromResourcePack(pack("no_graph", {{"model.txt", "t"}})), -1);
  EXPECT_EQ(countLogged("load ddsp model failed "), 1);
  EXPECT_EQ(effect.loadGraphFromResourcePack((dir / "absent.pack").string()), -1);

  std::ofstream(dir / "vuri_preset.json") << gainMixerGraph(0.0);
  EXPECT_EQ(effect.loadPresetFromFolder(dir.string()), 0);
}

TEST(VURIEffect, SeeksMoveThePlayHeadOnlyBeyondTwoMilliseconds) {
  PrintLogCapture log;
  VURIEffectForQJ effect;
  effect.prepareGraph(48000.0, 512);
  ASSERT_EQ(effect.loadGraphFromJsonText(gainMixerGraph(0.0), {}), 0);
  // At 48000 Hz, 1.0 s is sample 48000 and 2 ms are 96 samples. The seek to 48050 is only 50 away:
  // it succeeds but leaves the position at 48000.
  EXPECT_TRUE(effect.seekSeconds(1.0, 0));
  EXPECT_EQ(countLogged("Seek to 48000 from 0"), 1);
  EXPECT_TRUE(effect.seek(48050, 0));
  EXPECT_EQ(countLogged("Seek to "), 1) << "50 samples is within 2 ms";
  EXPECT_FALSE(effect.seek(-1, 0));
  EXPECT_FALSE(effect.seekSeconds(-0.5, 0));
  EXPECT_FALSE(effect.seekSeconds(std::nan(""), 0));

  // Processed samples advance the position: a seek to where the blocks
  // already are changes nothing.
  Signal signal = noise(2, 4800);
  // Ten blocks of 480 carry the position from 48000 to 52800; had the seek to 48050 moved it, the
  // last line would say 52850.
  run(effect, signal, 480);
  EXPECT_TRUE(effect.seek(48000 + 4800, 0));
  EXPECT_EQ(countLogged("Seek to "), 1);
  EXPECT_TRUE(effect.seek(0, 0));
  EXPECT_EQ(countLogged("Seek to 0 from 52800"), 1);
}

TEST(VURIEffect, ProcessingAllocatesNothingAfterTheFirstBlock) {
  VURIEffect effect;
  effect.prepareGraph(48000.0, 512);
  ASSERT_EQ(effect.loadGraphFromJsonText(gainMixerGraph(-6.0), {}), 0);
  Signal signal = noise(2, 4096);
  // Pointers and buses are built once and reused, because run allocates its own and would disturb
  // the count. The same 512 samples are processed each time, as only allocations matter here.
  std::vector<float*> pointers = {signal[0].data(), signal[1].data()};
  std::vector<Bus> buses;
  buses.emplace_back("master", pointers.data(), 2, 512);
  ASSERT_EQ(effect.process(buses), 512);
  // Counting starts after one processed block, since that first block may still allocate.
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 7; ++b) ASSERT_EQ(effect.process(buses), 512);
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(TestResourceLoader, HandsOutNumberedUrisAndCopies) {
  MusicDSPTesting::TestResourceLoader loader;
  EXPECT_EQ(loader.addResource({1, 2}), "test://1");
  EXPECT_EQ(loader.addResource({3}), "test://2");
  // Replaces the {1, 2} stored under this URI, so the load below sees only 9.
  EXPECT_EQ(loader.addResource({9}, std::string("test://1")), "test://1");
  EXPECT_EQ(loader.load("test://1")->getData(), std::vector<std::uint8_t>{9});
  EXPECT_EQ(loader.load("test://1")->getUri(), "test://1");
  EXPECT_EQ(loader.load("test://2")->getData(), std::vector<std::uint8_t>{3});
  // Catching by hand gives access to the message, which has to be the bare URI; FAIL reports a
  // load that does not throw.
  try {
    loader.load("file://other.bin");
    FAIL() << "no such resource";
  } catch (const Quillmar::MusicDSP::File::MissingResourceException& e) {
    EXPECT_STREQ(e.what(), "file://other.bin");
  }
}

}  // namespace
