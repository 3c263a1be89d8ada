/*
 * Tests a processor that plays one clip at its place on the timeline, and lets that clip be
 * replaced while audio runs. A replacement is posted with setSourceClip and adopted by the next
 * process call, which sends notes-off events and crossfades from the old clip over 50 ms; the old
 * one is later destroyed on a timer thread. The Transport helper plays the audio thread's part by
 * supplying tempo, beat position and play state for each block. Most clips are constant levels, so
 * an output sample shows directly which clip it came from. The remaining tests cover saved state,
 * refused clips, and exact playback of a file through a graph.
 */
#include "music_dsp/processors/source_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../graph/tests/graph_test_utilities.h"
#include "audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/core/clip_serialisation.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/processors/gain_processor.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Graph::Testing::messageOf;
using SequencedClip = SourceProcessor::SequencedClip;

// At this rate and tempo one beat is 44100 * 60 / 120 = 22050 samples, the figure behind the
// sample positions used below.
constexpr double kRate = 44100.0;
constexpr double kTempo = 120.0;
constexpr int kBlock = 512;
// 50 ms at 44.1 kHz.
constexpr int kFadeSamples = 2205;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// An empty directory list is enough for tests whose clips are built in memory and load no file.
std::shared_ptr<File::IResourceLoader> noLoader() { return File::createSharedLocalFileLoader({}); }

// Tells when and on which thread it was destroyed.
struct Destruction {
  // Atomic because the destructor may write these on one thread while the test polls them on
  // another.
  std::atomic<bool> done{false};
  std::atomic<std::thread::id> thread{};
  std::atomic<std::chrono::steady_clock::time_point> when{};
};

// Lets a test observe the end of a clip it has given away. The record is shared, so it can still
// be read once the clip is gone.
class WatchedClip : public SequencedClip {
 public:
  WatchedClip(Core::Clip clip, double start, double end, std::shared_ptr<Destruction> watch)
      : SequencedClip(std::move(clip), start, end), watch(std::move(watch)) {}
  ~WatchedClip() override {
    watch->thread.store(std::this_thread::get_id());
    watch->when.store(std::chrono::steady_clock::now());
    // Stored last: a reader that sees true is then certain to find the thread id already written.
    watch->done.store(true);
  }

 private:
  std::shared_ptr<Destruction> watch;
};

// `channels` channels of a constant level, `beats` beats long at 120 BPM.
Core::Clip constantClip(int channels, float level, double beats = 8.0) {
  // The default 8 beats give 8 * 22050 = 176400 samples, far more than the few blocks most tests
  // render, so the clip does not run out during a check.
  const int n = static_cast<int>(beatsToSamples(beats, kTempo, kRate));
  Core::Block block(channels, n);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) block.audio.getWritePointer(c, i)[0] = level;
  }
  return Core::Clip(std::move(block), 0.0, beats, false, "", "", "", kTempo, kRate);
}

std::unique_ptr<SequencedClip> sequenced(Core::Clip clip, double start = 0.0) {
  // The length has to be read before the clip is moved from in the next statement.
  const double end = start + clip.getLengthInBeats();
  return std::make_unique<SequencedClip>(std::move(clip), start, end);
}

// Renders consecutive blocks from a beat position, as a transport would.
class Transport {
 public:
  explicit Transport(int channels) : output(channels, kBlock) {}

  // Returns the same block on every call, so the next render overwrites what an earlier reference
  // shows; a test must check or copy a result first. The position is public for seeking, and n may
  // not exceed the kBlock samples the block was made for.
  Core::Block& render(SourceProcessor& source, int n = kBlock) {
    output.clear();
    output.context.num_samples = n;
    output.context.tempo = kTempo;
    output.context.sample_rate = kRate;
    output.context.is_playing = playing;
    output.context.beat_position = samplesToBeats(position, kRate, kTempo);
    source.process(input, output);
    // A stopped transport stays where it is, so playing resumes at the same sample.
    if (playing) position += n;
    return output;
  }

  std::int64_t position = 0;
  bool playing = true;
  Core::Block input{0, 0};
  Core::Block output;
};

TEST(SourceProcessor, ReportsItsShape) {
  SourceProcessor empty(noLoader());
  EXPECT_EQ(empty.getName(), "Source");
  // The largest 32-bit signed integer, 2^31 - 1.
  EXPECT_EQ(empty.getTailSamples(), 2147483647);
  EXPECT_EQ(empty.getLatencySamples(), 0);
  EXPECT_EQ(empty.getNumInputChannels(), 0);
  EXPECT_EQ(empty.getNumOutputChannels(), 0);
  EXPECT_TRUE(empty.getParameters().empty());
  EXPECT_EQ(empty.getCompanionObject(), nullptr);
  EXPECT_EQ(text(empty.getState()), R"({"parameters":{},"sequenced_clip":{},"version":"12.2.2"})");
  // The output channel count comes from the clip: 0 without one, 2 for a stereo clip.
  EXPECT_EQ(SourceProcessor(sequenced(constantClip(2, 1.0f)), noLoader()).getNumOutputChannels(), 2);
  // Constructor and setter refuse a null clip with the same message.
  EXPECT_EQ(messageOf([] { SourceProcessor(nullptr, noLoader()); }),
            "Can't handle nullptr source_clips in MusicDSP::Processors::SourceProcessor.");
  EXPECT_EQ(messageOf([&] { empty.setSourceClip(nullptr); }),
            "Can't handle nullptr source_clips in MusicDSP::Processors::SourceProcessor.");
}

TEST(SourceProcessor, ClipStartsAtTheSampleOfItsTimelineStart) {
  Core::Block block(1, 44100);
  // A ramp gives neighbouring samples different values, so a start that is off by one sample would
  // be noticed, and beginning at 0.5 keeps the first sample distinct from silence.
  for (int i = 0; i < 44100; ++i) block.audio.getWritePointer(0, i)[0] = 0.5f + i / 100000.0f;
  Core::Clip clip(std::move(block), 0.0, 4.0, false, "", "", "", kTempo, kRate);
  SourceProcessor source(std::make_unique<SequencedClip>(std::move(clip), 4.0, 8.0), noLoader());
  source.prepare({kRate, kBlock});
  Transport transport(1);
  transport.position = 44100;  // beat 2
  EXPECT_EQ(transport.render(source).audio.getPeakMagnitude(), 0.0f);
  // Beat 4 is sample 88200: 100 samples into this block.
  transport.position = 88100;
  const Core::Block& out = transport.render(source);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out.audio.getReadPointer(0, i)[0], 0.0f) << i;
  const Core::Clip& played = source.getSequencedClip()->getItem();
  // Sample 100 of the block must be sample 0 of the clip. The comparison is exact, so it also
  // shows that a clip given to the constructor starts without a fade-in.
  for (int i = 100; i < kBlock; ++i) {
    ASSERT_EQ(out.audio.getReadPointer(0, i)[0], played.getSample(0, i - 100)) << i;
  }
}

TEST(SourceProcessor, StoppedIsSilentAndARestartHasNoFadeIn) {
  SourceProcessor source(sequenced(constantClip(2, 1.0f)), noLoader());
  source.prepare({kRate, kBlock});
  // Only posted here; the first render below adopts it, even though the transport is stopped.
  source.setSourceClip(sequenced(constantClip(2, 0.5f)));
  Transport transport(2);
  transport.playing = false;
  const Core::Block& stopped = transport.render(source);
  // Both checks on this block must come before the second render, which writes into the same one.
  EXPECT_EQ(stopped.audio.getPeakMagnitude(), 0.0f);
  EXPECT_EQ(stopped.midi.size(), 16u);  // the posted clip was adopted
  transport.playing = true;
  // The adopted clip's 50 ms fade-in was dropped by the stop.
  const Core::Block& restarted = transport.render(source);
  // Exactly 0.5 from the first sample on: neither a rising gain nor a remainder of the old level
  // 1.0.
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(restarted.audio.getReadPointer(1, i)[0], 0.5f) << i;
  EXPECT_TRUE(restarted.midi.empty());
}

TEST(SourceProcessor, AnotherChannelCountIsRefusedAndTheOldClipPlaysOn) {
  SourceProcessor source(sequenced(constantClip(2, 1.0f)), noLoader());
  source.prepare({kRate, kBlock});
  EXPECT_EQ(messageOf([&] { source.setSourceClip(sequenced(constantClip(1, 0.5f))); }),
            "Setting a new source clip on a Processors::SourceProcessor that has a different "
            "number of audio channels is not allowed. Current = 2, New = 1");
  Transport transport(2);
  const Core::Block& out = transport.render(source);
  // No notes-off events means that no clip was adopted, so the refused one never reached the audio
  // side.
  EXPECT_TRUE(out.midi.empty());
  EXPECT_EQ(out.audio.getReadPointer(0, 10)[0], 1.0f);
  EXPECT_EQ(source.getNumOutputChannels(), 2);
}

TEST(SourceProcessor, AdoptionSendsAllNotesOffAndCrossfades) {
  SourceProcessor source(sequenced(constantClip(2, 1.0f)), noLoader());
  source.prepare({kRate, kBlock});
  Transport transport(2);
  transport.render(source);
  source.setSourceClip(sequenced(constantClip(2, 0.25f)));

  std::vector<float> mix;
  // Six blocks are 3072 samples, enough to hold the 2205 of the fade and a stretch after it.
  for (int b = 0; b < 6; ++b) {
    const Core::Block& out = transport.render(source);
    if (b == 0) {
      // One event per MIDI channel at the very start of the block: status 0xB0 is a control
      // change, and controller 123 is All Notes Off.
      ASSERT_EQ(out.midi.size(), 16u);
      for (int c = 0; c < 16; ++c) {
        const Core::MidiEvent& e = out.midi.at(static_cast<std::size_t>(c));
        EXPECT_EQ(e.time, 0.0);
        EXPECT_EQ(e.type, 0xB0);
        EXPECT_EQ(e.channel, c);
        EXPECT_EQ(e.data1, 123);
        EXPECT_EQ(e.data2, 0);
      }
    } else {
      EXPECT_TRUE(out.midi.empty()) << b;
    }
    // Copied because the next render reuses the output block.
    mix.insert(mix.end(), out.audio.getReadPointer(0, 0), out.audio.getReadPointer(0, 0) + kBlock);
  }
  // old gain falls 1 -> 0 while the new one rises 0 -> 1 over 50 ms:
  // out = (1 - f) * 1 + f * 0.25.
  for (const int i : {0, kFadeSamples / 4, kFadeSamples / 2, 3 * kFadeSamples / 4}) {
    const float f = static_cast<float>(i) / kFadeSamples;
    // At i = 551, f is about 0.25 and the mix 0.75 + 0.0625, roughly 0.81. The mix moves by 0.75 /
    // 2205 = 0.00034 per sample, so the tolerance allows the ramp to be about five samples off.
    EXPECT_NEAR(mix[static_cast<std::size_t>(i)], (1.0f - f) + 0.25f * f, 2e-3f) << i;
  }
  // Past the fade the match is exact, so the old clip must contribute nothing at all.
  for (std::size_t i = kFadeSamples + 1; i < mix.size(); ++i) ASSERT_EQ(mix[i], 0.25f) << i;
}

TEST(SourceProcessorThreads, ReplacedRendererIsDestroyedOnTheTimerThread) {
  SourceProcessor source(sequenced(constantClip(2, 1.0f)), noLoader());
  source.prepare({kRate, kBlock});
  Transport transport(2);
  transport.render(source);
  auto watch = std::make_shared<Destruction>();
  // The watched clip becomes current, then fades out when replaced.
  source.setSourceClip(std::make_unique<WatchedClip>(constantClip(2, 0.5f), 0.0, 8.0, watch));
  // Without this render the watched clip would still be waiting when the next one is posted, and
  // would never have been played.
  transport.render(source);
  source.setSourceClip(sequenced(constantClip(2, 0.25f)));
  // Blocks 0-4 hold the 2205 fade samples; the fade ends in block 4.
  for (int b = 0; b < 5; ++b) transport.render(source);
  // Three timer periods of 20 ms: a clip queued for release too early would very likely be
  // destroyed within this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(watch->done.load()) << "destroyed before its fade ended";
  // The next block hands it to the release queue.
  transport.render(source);
  // The timer runs every 20 ms; a loaded machine (or an emulator) may hold
  // it back much longer, so the wait is bounded generously and the test
  // asserts where the clip died, not how soon.
  for (int i = 0; i < 5000 && !watch->done.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(watch->done.load());
  // This thread does both the posting and the rendering here, so a different id rules out
  // destruction in either call.
  EXPECT_NE(watch->thread.load(), std::this_thread::get_id());
}

TEST(SourceProcessorThreads, ClipsPostedWhileTheAudioThreadRenders) {
  SourceProcessor source(sequenced(constantClip(2, 1.0f)), noLoader());
  source.prepare({kRate, kBlock});
  constexpr int kClips = 40;
  std::atomic<int> posted{0};
  std::thread control([&] {
    for (int i = 0; i < kClips; ++i) {
      source.setSourceClip(sequenced(constantClip(2, 0.1f * (i % 10), 1.0)));
      // Counted only after the clip is handed over, so when the rendering loop sees 40 the last
      // clip has already been posted.
      posted.store(i + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Transport transport(2);
  int notesOff = 0;
  // The audio thread renders until the last clip is posted, so clips arrive
  // while it runs however slowly the control thread is scheduled.
  for (int b = 0; b < 400 || posted.load() < kClips; ++b) {
    const Core::Block& out = transport.render(source);
    notesOff += static_cast<int>(out.midi.size());
    // The levels in play are 1.0 at first and then 0 to 0.9; the bound leaves room for fades that
    // overlap.
    ASSERT_TRUE(out.audio.allSamplesWithin(2.0f));
  }
  control.join();
  // Picks up a clip that was posted after the loop's last block had begun.
  notesOff += static_cast<int>(transport.render(source).midi.size());
  EXPECT_GT(notesOff, 0);
  // How many clips get adopted depends on timing, so the total is not fixed. An adoption sends 16
  // events, and any other remainder would mean an incomplete set.
  EXPECT_EQ(notesOff % 16, 0);
}

TEST(SourceProcessor, ProcessAllocatesNothingWhileAdoptingAndRetiring) {
  SourceProcessor source(sequenced(constantClip(2, 1.0f)), noLoader());
  source.prepare({kRate, kBlock});
  Transport transport(2);
  transport.render(source);
  std::vector<std::unique_ptr<SequencedClip>> clips;
  // Built in advance and posted at blocks 0, 5, ... 55, which uses up the 12 clips. Five blocks
  // are 2560 samples, longer than the 2205 of a fade, so while playing a clip has faded out before
  // the next is posted.
  for (int i = 0; i < 12; ++i) clips.push_back(sequenced(constantClip(2, 0.5f, 4.0)));
  std::size_t allocations = 0;
  for (int b = 0; b < 60; ++b) {
    // Posting is the control thread's work: not counted.
    if (b % 5 == 0 && !clips.empty()) {
      source.setSourceClip(std::move(clips.back()));
      clips.pop_back();
    }
    // The last ten blocks are stopped, so the adoptions at blocks 50 and 55 are also measured
    // without playback.
    transport.playing = b < 50;
    // A fresh counter per block, started after the posting, keeps the control side's allocations
    // out of the sum.
    kivo_test::AllocationCounter counter;
    transport.render(source);
    allocations += counter.stop();
  }
  EXPECT_EQ(allocations, 0u);
}

TEST(SourceProcessor, StateCarriesTheClipDescription) {
  const std::string dir = kivo_test::ScratchDir().string();
  const std::string wav = dir + "/tone.wav";
  ASSERT_TRUE(Testing::writeFloatWav(wav, {std::vector<float>(441, 0.5f), std::vector<float>(441, -0.5f)}, 44100));
  auto loader = File::createSharedLocalFileLoader({dir});
  const std::string description =
      R"({"clip":{"audio_file_uri":"file://tone.wav","sample_rate":44100,"tempo":120},)"
      R"("timeline_end_beats":3,"timeline_start_beats":1})";
  auto built = ProcessorFactory::build("Source", R"({"sequenced_clip":)" + description + "}", loader);
  ASSERT_EQ(built->getNumOutputChannels(), 2);
  const auto state = parseJson(built->getState());
  EXPECT_EQ(state.at("sequenced_clip").at("timeline_start_beats"), 1.0);
  EXPECT_EQ(state.at("sequenced_clip").at("clip").at("audio_file_uri"), "file://tone.wav");

  // A source built by name takes the clip from the state, as a graph
  // description gives it.
  auto restored = ProcessorFactory::build("Source", built->getState(), loader);
  EXPECT_EQ(restored->getNumOutputChannels(), 2);
  // Feeding a saved state back in must reproduce the same bytes, so saving and restoring
  // repeatedly does not alter it.
  EXPECT_EQ(restored->getState(), built->getState());

  // Another channel count, a missing file or member, and text that is not
  // JSON change nothing.
  auto& source = dynamic_cast<SourceProcessor&>(*restored);
  ASSERT_TRUE(Testing::writeFloatWav(dir + "/mono.wav", {std::vector<float>(441, 0.5f)}, 44100));
  for (const std::string& bad :
       {std::string(R"({"sequenced_clip":{"clip":{"audio_file_uri":"file://mono.wav"}}})"),
        std::string(R"({"sequenced_clip":{"clip":{"audio_file_uri":"file://none.wav"}}})"),
        std::string(R"({"sequenced_clip":{}})"), std::string(R"({"parameters":{}})"),
        std::string("{")}) {
    EXPECT_FALSE(source.setState(bytes(bad))) << bad;
    // Compared after each refusal, because the next text is tried on the same source and has to
    // start from the original state.
    EXPECT_EQ(source.getState(), built->getState());
    EXPECT_EQ(source.getNumOutputChannels(), 2);
  }
}

// A sox-made stereo file on beats 4-12 through Source -> Gain 0 dB comes out
// as the file's samples, 88200 samples (4 beats at 120 BPM) late.
TEST(SourceProcessor, GraphPlaysAFileClipBitForBit) {
  if (!Testing::toolAvailable("sox")) GTEST_SKIP() << "sox missing";
  const std::string dir = kivo_test::ScratchDir().string();
  // 32-bit float samples let the file be compared without rounding, and the two frequencies differ
  // so that swapped channels would be noticed. At 44100 Hz, 1.5 seconds are 66150 samples.
  ASSERT_TRUE(Testing::runQuietly("sox -n -r 44100 -c 2 -e floating-point -b 32 '" + dir +
                                  "/music.wav' synth 1.5 sine 330 sine 520 vol 0.7"));
  const auto file = Testing::readWavChannels(dir + "/music.wav");
  ASSERT_EQ(file.size(), 2u);
  const std::size_t length = file[0].size();
  ASSERT_EQ(length, 66150u);

  // The range of 8 beats is 176400 samples, longer than the file, so silence is expected after the
  // file ends and not a repeat.
  const std::string settings =
      R"({"sequenced_clip":{"clip":{"audio_file_uri":"file://music.wav","sample_rate":44100,)"
      R"("tempo":120},"timeline_end_beats":12,"timeline_start_beats":4}})";
  // 88200 + 66150 + 2000 = 156350: the leading silence, the file, and 2000 samples of the silence
  // behind it.
  const std::size_t total = 88200 + length + 2000;
  // The fixed seed gives the same block sizes, from 1 to 512, on each run, so a failure can be
  // repeated.
  std::mt19937 random(3);
  std::vector<int> randomSizes;
  for (int i = 0; i < 300; ++i) randomSizes.push_back(1 + static_cast<int>(random() % kBlock));
  // The same result is required for constant and for irregular block sizes, with a new graph for
  // each, so the clip's position must not depend on where blocks begin.
  for (const std::vector<int>& sizes : {std::vector<int>{kBlock}, randomSizes}) {
    auto graph =
        Graph::GraphBuilder()
            .emplaceNode("source", ProcessorFactory::build(
                                       "Source", settings, File::createSharedLocalFileLoader({dir})))
            .emplaceNode("gain", std::make_shared<GainProcessor>(0.0f))
            .withConnection(Graph::PortType::Audio, {"gain", 0}, {"source", 0})
            .withPort(Graph::PortDirection::Output, Graph::PortType::Audio, 0, {"gain", 0})
            .build();
    Graph::Testing::GraphDriver driver({graph}, graph, kRate, kBlock);
    driver.transport->playing = true;
    std::vector<std::vector<float>> out(2);
    for (std::size_t b = 0; out[0].size() < total; ++b) {
      // Starts over at the front of the list when more blocks are needed than it has sizes.
      const int n = sizes[b % sizes.size()];
      Graph::AudioPort& port = driver.render(n);
      for (int c = 0; c < 2; ++c) {
        const float* samples = port.getChannelPointer(c);
        out[c].insert(out[c].end(), samples, samples + n);
      }
    }
    for (int c = 0; c < 2; ++c) {
      // The last block may run past the total, and the surplus would make the vectors unequal in
      // length.
      out[c].resize(total);
      std::vector<float> expected(total, 0.0f);
      std::copy(file[c].begin(), file[c].end(), expected.begin() + 88200);
      // Exact equality holds because a gain of 0 dB is a factor of 1.
      EXPECT_EQ(out[c], expected) << "channel " << c << ", first size " << sizes.front();
    }
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
