/*
 * Drives the renderer with hand-built blocks and checks the audio, MIDI and automation that
 * process writes into them. Small helpers build a ramp clip, an envelope and a block whose context
 * carries tempo, rate and beat position; the renderer takes ownership of clip and envelope and is
 * prepared before it processes. Playback position comes from the block's beat position, while the
 * gate passed to process drives the envelope that isFinished reports on. The closing fixture
 * builds a clip from generated WAV and MIDI files and compares joined blocks of several sizes with
 * the clip itself.
 */
#include "music_dsp/processors/fading_sequenced_clip_renderer.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"
#include "music_dsp/core/clip_serialisation.h"
#include "music_dsp/core/tempo_conversions.h"
#include "../../core/tests/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SourceProcessorUtilities {
namespace {

// At 120 BPM a beat is 0.5 s, or 24000 samples, the figure behind the sample counts in the tests
// at that tempo.
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

// Attack 0 and sustain 1: the gain is exactly 1 from the first open sample.
std::unique_ptr<DSP::EnvelopeGenerator> openEnvelope(float releaseMs = 0.0f) {
  EnvelopeGeneratorSettings settings;
  settings.releaseMs = releaseMs;
  return std::make_unique<DSP::EnvelopeGenerator>(settings);
}

// Two channels of distinct ramps over 4 beats at 120 BPM and 48 kHz, a note
// at beat 1 and a parameter ramping from 0 at beat 0 to 1 at beat 4.
std::unique_ptr<SequencedClip> fourBeatClip(double timelineStart) {
  // 4 beats x 24000 samples fill the block exactly.
  Core::Block block(2, 96000);
  for (int i = 0; i < 96000; ++i) {
    // Starting at i + 1 keeps the first sample non-zero, so an offset of one sample shows. The
    // other channel is negative and half as large, so swapped or mixed channels show too.
    block.audio.getWritePointer(0, i)[0] = static_cast<float>(i + 1) / 96000.0f;
    block.audio.getWritePointer(1, i)[0] = -static_cast<float>(i + 1) / 192000.0f;
  }
  // Event times inside a clip are beats from the clip's own start, not timeline beats.
  block.midi.addEvent({1.0, 0x90, 0, 60, 100});
  block.parameter_changes.addParameterChange({3, 0.0, 0.0f});
  block.parameter_changes.addParameterChange({3, 4.0, 1.0f});
  Core::Clip clip(std::move(block), 0.0, 4.0, false, "", "", "", 120.0, kRate);
  return std::make_unique<SequencedClip>(std::move(clip), timelineStart, timelineStart + 4.0);
}

// The audio always has room for kMaxBlock samples; n only sets the length the context announces,
// so it must not exceed 512.
Core::Block blockAt(double beats, int n, int channels = 2) {
  Core::Block block(channels, kMaxBlock);
  block.context.num_samples = n;
  block.context.tempo = 120.0;
  block.context.sample_rate = kRate;
  block.context.beat_position = beats;
  return block;
}

std::unique_ptr<FadingSequencedClipRenderer> prepared(
    std::unique_ptr<SequencedClip> clip,
    std::unique_ptr<DSP::EnvelopeGenerator> envelope = openEnvelope()) {
  auto renderer = std::make_unique<FadingSequencedClipRenderer>(std::move(clip), std::move(envelope));
  renderer->prepare({kRate, kMaxBlock});
  return renderer;
}

TEST(FadingSequencedClipRenderer, ClipStartsWhereTheTimelinePassesIt) {
  auto renderer = prepared(fourBeatClip(4.0));
  Core::Block out = blockAt(3.99, 512);
  renderer->process(out, true);
  // The reference points into the clip the renderer owns, so it is valid only while the renderer
  // lives.
  const Core::Clip& clip = renderer->getSequencedClip()->getItem();
  // 0.01 beats at 120 BPM is 240 samples.
  for (int i = 0; i < 240; ++i) ASSERT_EQ(out.audio.getReadPointer(0, i)[0], 0.0f) << i;
  // Output sample 240 is the clip's sample 0. Exact comparison works because the open envelope
  // multiplies by exactly 1.
  for (int i = 240; i < 512; ++i) {
    ASSERT_EQ(out.audio.getReadPointer(0, i)[0], clip.getSample(0, i - 240)) << i;
    ASSERT_EQ(out.audio.getReadPointer(1, i)[0], clip.getSample(1, i - 240)) << i;
  }
  // The note sits at timeline beat 4 + 1 = 5, while this block ends at about beat 4.011.
  EXPECT_TRUE(out.midi.empty());
  // Before the clip the automation holds its first value.
  ASSERT_EQ(out.parameter_changes.size(), 1u);
  EXPECT_EQ(out.parameter_changes.at(0).points.at(0).time, 0.0);
  EXPECT_EQ(out.parameter_changes.at(0).points.at(0).value, 0.0f);
}

TEST(FadingSequencedClipRenderer, AfterTheClipOnlyHeldAutomation) {
  auto renderer = prepared(fourBeatClip(4.0));
  // Beat 8 is exactly the clip's timeline end, 4 + 4. The end is exclusive, so even the block's
  // first sample is silent.
  Core::Block out = blockAt(8.0, 512);
  renderer->process(out, true);
  EXPECT_EQ(out.audio.getPeakMagnitude(), 0.0f);
  EXPECT_TRUE(out.midi.empty());
  ASSERT_EQ(out.parameter_changes.size(), 1u);
  const auto& points = out.parameter_changes.at(0).points;
  // The held value is written as a flat line from the first sample to the last, 512 - 1 = 511, at
  // the ramp's final value of 1.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points.at(0).time, 0.0);
  EXPECT_EQ(points.at(1).time, 511.0);
  EXPECT_EQ(points.at(0).value, 1.0f);
  EXPECT_EQ(points.at(1).value, 1.0f);
}

TEST(FadingSequencedClipRenderer, EventsLandOnSamplesAndLateOnesOnTheLast) {
  Core::Block block(1, 96000);
  block.midi.addEvent({1.0, 0x90, 0, 60, 100});
  // A note off exactly on the block's end belongs to it; it lands on n - 1.
  block.midi.addEvent({1.0 + 512.0 / 24000.0, 0x80, 0, 60, 0});
  // This clip carries neither tempo nor sample rate; its events are still placed by their beats
  // and the block's context.
  Core::Clip clip(std::move(block), 0.0, 4.0, false, "", "", "", std::nullopt, std::nullopt);
  auto renderer =
      prepared(std::make_unique<SequencedClip>(std::move(clip), 0.0, 4.0));
  Core::Block out = blockAt(1.0, 512);
  renderer->process(out, true);
  ASSERT_EQ(out.midi.size(), 2u);
  EXPECT_EQ(out.midi.at(0).time, 0.0);
  EXPECT_EQ(out.midi.at(1).time, 511.0);
  EXPECT_EQ(out.midi.at(1).type, 0x80);
}

TEST(FadingSequencedClipRenderer, ClosedGateFadesAudioAndPassesNoEvents) {
  auto renderer = prepared(fourBeatClip(0.0), openEnvelope(5.0f));
  const Core::Clip& clip = renderer->getSequencedClip()->getItem();
  Core::Block open = blockAt(0.0, 512);
  // An open block first brings the envelope to full level, so the release below starts from 1.
  renderer->process(open, true);
  EXPECT_FALSE(renderer->isFinished());
  // The next block covers the note at beat 1 and the ramp's points.
  const double p = samplesToBeats(24000 - 100, kRate, 120.0);
  // The block covers clip samples 23900 to 24411, so with an open gate the note at 24000 would
  // land on sample 100.
  Core::Block closed = blockAt(p, 512);
  renderer->process(closed, false);
  EXPECT_TRUE(closed.midi.empty());
  EXPECT_TRUE(closed.parameter_changes.empty());
  // 5 ms at 48 kHz: the gain falls from 1 to 0 over 240 samples.
  const float first = closed.audio.getReadPointer(0, 0)[0] / clip.getSample(0, 23900);
  // Dividing by the clip's own sample leaves the gain. 120 of 240 samples into the fall it is
  // about 0.5; the tolerance of 0.01 equals roughly 2.4 samples of that fall.
  const float middle = closed.audio.getReadPointer(0, 120)[0] / clip.getSample(0, 24020);
  EXPECT_NEAR(first, 1.0f, 1e-6f);
  EXPECT_NEAR(middle, 0.5f, 0.01f);
  for (int i = 241; i < 512; ++i) ASSERT_EQ(closed.audio.getReadPointer(0, i)[0], 0.0f) << i;
  EXPECT_TRUE(renderer->isFinished());
}

TEST(FadingSequencedClipRenderer, LongerBlockThanPreparedIsSkipped) {
  // Built without the prepared helper, which would allow blocks of 512.
  auto renderer = std::make_unique<FadingSequencedClipRenderer>(fourBeatClip(0.0), openEnvelope());
  renderer->prepare({kRate, 256});
  Core::Block out = blockAt(0.0, 512);
  renderer->process(out, true);
  EXPECT_EQ(out.audio.getPeakMagnitude(), 0.0f);
  EXPECT_TRUE(out.parameter_changes.empty());
  EXPECT_TRUE(renderer->isFinished());  // the envelope did not start
  // A block of exactly the prepared length is still accepted.
  Core::Block fits = blockAt(0.0, 256);
  renderer->process(fits, true);
  EXPECT_FALSE(renderer->isFinished());
  EXPECT_GT(fits.audio.getPeakMagnitude(), 0.0f);
  // Ends the fade at once, without a closed-gate block to run the release.
  renderer->resetFade();
  EXPECT_TRUE(renderer->isFinished());
}

TEST(FadingSequencedClipRenderer, WithoutAClipSilenceAndTheEnvelopeRuns) {
  auto renderer = prepared(nullptr);
  EXPECT_EQ(renderer->getSequencedClip(), nullptr);
  Core::Block out = blockAt(0.0, 512);
  renderer->process(out, true);
  EXPECT_EQ(out.audio.getPeakMagnitude(), 0.0f);
  EXPECT_TRUE(out.midi.empty());
  // The open gate starts the envelope even with no clip to play, so finished reflects the envelope
  // and not the clip.
  EXPECT_FALSE(renderer->isFinished());
  EXPECT_EQ(getNumChannelsOf(nullptr), 0);
}

TEST(FadingSequencedClipRenderer, NarrowerOutputGetsOnlyItsOwnChannels) {
  auto renderer = prepared(fourBeatClip(0.0));
  Core::Block mono = blockAt(0.0, 512, 1);
  renderer->process(mono, true);
  // The mono output gets the clip's first channel unmixed: 11 / 96000 here, where an average of
  // both channels would give a quarter of that.
  EXPECT_EQ(mono.audio.getReadPointer(0, 10)[0], renderer->getSequencedClip()->getItem().getSample(0, 10));
  // Audio shorter than the block's nominal length is written only as far as it goes.
  Core::Block shortAudio(2, 100);
  // The copied context announces 512 samples while the audio holds 100, so the write has to be
  // bounded by both.
  shortAudio.context = blockAt(0.0, 512).context;
  renderer->process(shortAudio, true);
  EXPECT_GT(shortAudio.audio.getPeakMagnitude(), 0.0f);
}

TEST(FadingSequencedClipRenderer, ProcessAllocatesNothing) {
  auto renderer = prepared(fourBeatClip(1.0), openEnvelope(5.0f));
  Core::Block out = blockAt(0.0, 512);
  // Runs before the counter exists, so only later calls are counted.
  renderer->process(out, true);
  Testing::AllocationCounter counter;
  // The gate closes at block 30. The 240-sample release fits inside that block, and the remaining
  // ones run with the envelope finished.
  for (int b = 1; b < 40; ++b) {
    out.clear();
    out.context.beat_position = samplesToBeats(512 * b, kRate, 120.0);
    renderer->process(out, b < 30);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

// A sox-made WAV and a csvmidi-made MIDI file as one clip at timeline 0.5
// beats, rendered at 110 BPM in blocks of the given sizes.
class RenderedClip : public ::testing::Test {
 protected:
  // A beat is 48000 x 60 / 110 = 26181.8 samples, so beat positions rarely fall on whole samples.
  static constexpr double kTempo = 110.0;
  static constexpr double kTimelineStart = 0.5;

  void SetUp() override {
    if (std::system("command -v sox >/dev/null 2>&1 && command -v csvmidi >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "sox or csvmidi missing";
    }
    const std::string wav = kivo_test::ScratchFile("clip.wav");
    const std::string csv = kivo_test::ScratchFile("clip.csv");
    const std::string mid = kivo_test::ScratchFile("clip.mid");
    ASSERT_EQ(std::system(("sox -r 48000 -c 2 -n -b 16 '" + wav +
                           "' synth 48000s sine 300 sine 500 vol 0.6 >/dev/null 2>&1")
                              .c_str()),
              0);
    // Ticks at 96 per beat that fall between samples at 110 BPM.
    std::ofstream(csv) << "0, 0, Header, 0, 1, 96\n"
                          "1, 0, Start_track\n"
                          "1, 5, Note_on_c, 0, 60, 90\n"
                          "1, 37, Note_off_c, 0, 60, 0\n"
                          "1, 58, Control_c, 0, 7, 100\n"
                          "1, 101, Note_on_c, 0, 64, 80\n"
                          "1, 167, Note_off_c, 0, 64, 0\n"
                          "1, 167, End_track\n"
                          "0, 0, End_of_file\n";
    // The temporary stream above is destroyed at the end of its statement, which flushes and
    // closes the file before csvmidi reads it.
    ASSERT_EQ(std::system(("csvmidi '" + csv + "' '" + mid + "'").c_str()), 0);
    // The rate, tempo and start written here repeat kRate, kTempo and kTimelineStart and must
    // change with them. Paths go in unescaped, so they must not contain quotes or backslashes.
    const std::string settings = "{\"clip\":{\"audio_file_path\":\"" + wav + "\",\"midi_file_path\":\"" +
                                 mid + "\",\"sample_rate\":48000,\"tempo\":110},\"timeline_start_beats\":0.5}";
    renderer = std::make_unique<FadingSequencedClipRenderer>(sequencedClipFromJson(settings, nullptr),
                                                             openEnvelope());
    renderer->prepare({kRate, kMaxBlock});
  }

  struct Rendered {
    // Makes two empty channels, not one vector holding a 2.
    std::vector<std::vector<float>> audio{2};
    std::vector<std::int64_t> eventSamples;
  };

  // Cycles through sizes until total samples are done and trims the last block: with 480 and
  // 65000, 135 full blocks leave one of 200. Sizes must be non-empty and lie between 1 and
  // kMaxBlock.
  Rendered render(const std::vector<int>& sizes, std::int64_t total) {
    Rendered result;
    std::int64_t start = 0;
    Core::Block out(2, kMaxBlock);
    for (std::size_t b = 0; start < total; ++b) {
      const int n = static_cast<int>(std::min<std::int64_t>(sizes[b % sizes.size()], total - start));
      out.clear();
      out.context.num_samples = n;
      out.context.tempo = kTempo;
      out.context.sample_rate = kRate;
      // Computed from the absolute sample each time, so rounding errors do not add up across
      // blocks.
      out.context.beat_position = samplesToBeats(start, kRate, kTempo);
      renderer->process(out, true);
      for (int c = 0; c < 2; ++c) {
        result.audio[c].insert(result.audio[c].end(), out.audio.getReadPointer(c, 0),
                               out.audio.getReadPointer(c, 0) + n);
      }
      // Event times are sample offsets within the block; adding start makes them comparable
      // between block sizes.
      for (const auto& e : out.midi) result.eventSamples.push_back(start + static_cast<std::int64_t>(e.time));
      start += n;
    }
    return result;
  }

  std::unique_ptr<FadingSequencedClipRenderer> renderer;
};

TEST_F(RenderedClip, JoinedBlocksEqualTheClipAtItsTimelineOffset) {
  const SequencedClip& sequenced = *renderer->getSequencedClip();
  const Core::Clip& clip = sequenced.getItem();
  ASSERT_EQ(clip.getNumChannels(), 2);
  const std::int64_t total = 65000;
  // The clip's sample d plays at d - s0, up to the sample of its end.
  const auto s0 = static_cast<std::int64_t>(std::round(beatsToSamples(-kTimelineStart, kTempo, kRate)));
  const auto s1 = static_cast<std::int64_t>(std::round(
      beatsToSamples(sequenced.getTimelineEndBeats() - kTimelineStart, kTempo, kRate)));
  std::vector<std::vector<float>> expected(2, std::vector<float>(total, 0.0f));
  for (std::int64_t k = 0; k < total; ++k) {
    // 0.5 beats is 13090.9 samples, so s0 rounds to -13091 and output sample 13091 plays the
    // clip's sample 0. Samples outside the clip stay at the expected zero.
    const std::int64_t d = k + s0;
    if (d >= 0 && d < s1) {
      for (int c = 0; c < 2; ++c) expected[c][k] = clip.getSample(c, static_cast<int>(d));
    }
  }
  std::vector<std::int64_t> expectedEvents;
  // Events round down, unlike the audio start. Tick 5 of 96 is timeline beat 0.5521, or sample
  // 14454.5, and is expected at 14454.
  for (const auto& e : clip.getBlock().midi) {
    expectedEvents.push_back(
        static_cast<std::int64_t>(std::floor(beatsToSamples(kTimelineStart + e.time, kTempo, kRate))));
  }
  // Four note events and one controller; without this check a clip that lost its events could
  // still match.
  ASSERT_EQ(expectedEvents.size(), 5u);

  // The fixed seed gives the same sizes on every run, each from 1 to 512.
  std::mt19937 random(7);
  std::vector<int> randomSizes;
  for (int i = 0; i < 400; ++i) randomSizes.push_back(1 + static_cast<int>(random() % kMaxBlock));
  for (const std::vector<int>& sizes : {std::vector<int>{64}, {480}, {512}, randomSizes}) {
    // The same renderer starts again from sample 0 for each list without a reset, so the result
    // must follow the beat position and not what was played before.
    const Rendered rendered = render(sizes, total);
    EXPECT_EQ(rendered.audio, expected) << sizes.front();
    EXPECT_EQ(rendered.eventSamples, expectedEvents) << sizes.front();
  }
}

}  // namespace
}  // namespace SourceProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
