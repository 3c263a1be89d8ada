// The audio paths of the effect layer allocate nothing once their first
// block has sized them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/agc/agc.h"
#include "audio_effect/src/audio_algorithm/limiter/limiter_x.h"
#include "audio_effect/src/audio_algorithm/loudness_extractor/loudness_extractor.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_processor.h"
#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"
#include "audio_effect/src/dsplib/dynamics_compressor/dynamics_compressor_core.h"
#include "audio_effect/src/include/framework/effect.h"
#include "audio_effect/src/include/framework/effect_switcher.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/testing/allocation_counter_hooks.h"

namespace {

using kivo_test::AllocationCounter;
using ostrel::Bus;

// A fixed-frame effect (by default 10 ms at 44.1 kHz) that scales every frame.
class FrameGain : public ostrel::Effect, public ostrel::RingBufferWrapper<FrameGain> {
 public:
  // The wrapper base is built before frame_length_ is set, so getFrameLength() gives no valid
  // answer until this constructor is done.
  explicit FrameGain(int frame_length = 441)
      : RingBufferWrapper(this), frame_length_(frame_length) {}
  const char* getName() override { return "frame_gain"; }
  void reset() override {}
  // The qualified name picks the wrapper's process, which cuts the stream into frames and calls
  // processFrame for each full one; an unqualified call would recurse into this override.
  int32_t process(std::vector<Bus>& buses) override { return RingBufferWrapper::process(buses); }
  int getFrameLength() const { return frame_length_; }
  // Works in place and only on the first bus, so the samples of a second bus such as "reference"
  // are not scaled.
  int32_t processFrame(std::vector<Bus>& frame) override {
    ostrel::AudioBuffer& view = *frame[0].audio_buffer;
    for (int c = 0; c < view.getNumChannels(); ++c) {
      for (int i = 0; i < view.getNumSamples(); ++i) view.getChannel(c)[i] *= 0.5f;
    }
    return 0;
  }

 private:
  const int frame_length_;
};

// Proves that the counter is live, since a zero in the tests below would mean nothing if the
// counting operator new were not in place. The two expected allocations are the int and the
// storage of the 16 floats.
TEST(RealtimeAllocation, CounterSeesAllocations) {
  AllocationCounter count;
  auto one = std::make_unique<int>(1);
  std::vector<float> many(16);
  EXPECT_EQ(count.stop(), 2u);
}

TEST(RealtimeAllocation, FixedFrameAdapterAllocatesNothingAfterTheFirstBlock) {
  // Against frames of 441 samples, 64 is shorter than a frame, 441 is exactly one, and 1024 is two
  // frames with 142 samples left over.
  for (int block : {64, 441, 1024}) {
    FrameGain effect;
    std::vector<float> left(block, 0.25f), right(block, -0.25f);
    float* channels[] = {left.data(), right.data()};
    std::vector<Bus> buses{Bus("master", channels, 2, block)};
    effect.process(buses);

    // Counting starts only after the buffers and the bus list are built and the first block has
    // run, so setup does not enter the count.
    AllocationCounter count;
    for (int call = 0; call < 1000; ++call) effect.process(buses);
    EXPECT_EQ(count.stop(), 0u) << "block " << block;
  }

  // Two buses whose first block is whole frames: the latency, and the
  // stores it streams through, come later (a long frame needs larger
  // stores than the default ones).
  for (int frame : {441, 4500}) {
    FrameGain effect(frame);
    constexpr int kChannelLength = 16384;
    // Four channels of 16384 samples, two for each bus. The longest block is 2 * 4500 = 9000
    // samples, so n stays within a channel; a longer frame in the list must keep to that limit.
    std::vector<float> samples(4 * kChannelLength, 0.25f);
    auto buses_of = [&](int n) {
      float* master[] = {samples.data(), samples.data() + kChannelLength};
      float* reference[] = {samples.data() + 2 * kChannelLength,
                            samples.data() + 3 * kChannelLength};
      return std::vector<Bus>{Bus("master", master, 2, n), Bus("reference", reference, 2, n)};
    };
    std::vector<std::vector<Bus>> blocks;
    // All bus lists are made before counting, as each one is a vector that allocates. The first
    // block is two whole frames; the 100 that follows is the first to leave a part frame.
    for (int n : {2 * frame, 100, 441, 2048, 1, 777}) blocks.push_back(buses_of(n));
    effect.process(blocks[0]);
    AllocationCounter count;
    // The index runs from 1 to 5, so the whole-frame block 0 is not used again and the change to a
    // delayed stream happens while the counter is running.
    for (int call = 0; call < 600; ++call) effect.process(blocks[1 + call % 5]);
    EXPECT_EQ(count.stop(), 0u) << "two buses, frame " << frame;
  }
}

TEST(RealtimeAllocation, AgcAllocatesNothingAfterTheFirstBlock) {
  struct Case {
    int rate, channels, block;
  };
  // The first two blocks last exactly 10 ms; 512 at 48 kHz is 32 samples longer than that. In the
  // mono case the bus is told of one channel and the right buffer goes unused.
  for (const Case& c : {Case{16000, 1, 160}, Case{44100, 2, 441}, Case{48000, 2, 512}}) {
    ostrel::AGC effect(c.rate, c.channels);
    std::vector<float> left(c.block), right(c.block);
    for (int i = 0; i < c.block; ++i) left[i] = right[i] = 0.01f * static_cast<float>(i % 50);
    float* channels[] = {left.data(), right.data()};
    std::vector<Bus> buses{Bus("master", channels, c.channels, c.block)};
    effect.process(buses);

    AllocationCounter count;
    for (int call = 0; call < 200; ++call) effect.process(buses);
    EXPECT_EQ(count.stop(), 0u) << c.rate << " Hz";
  }
}

TEST(RealtimeAllocation, SwitcherAllocatesNothingWhileCrossfading) {
  set_log_level(OSTREL_LOG_ERROR);  // keeps the switch messages off the output
  auto switcher = ostrel::EffectSwitcher::create(44100, 10.0f);
  switcher->prepare(512, 2);
  std::vector<std::shared_ptr<ostrel::Effect>> effects;
  for (int i = 0; i < 4; ++i) effects.push_back(std::make_shared<FrameGain>());
  std::vector<float> left(256, 0.25f), right(256, -0.25f);
  float* channels[] = {left.data(), right.data()};
  std::vector<Bus> buses{Bus("master", channels, 2, 256)};
  switcher->switchTo(effects[0]);
  switcher->process(buses);
  // Each effect's rings and frames are sized by its first block.
  for (const auto& effect : effects) effect->process(buses);

  AllocationCounter count;
  for (int call = 0; call < 1000; ++call) {
    // Switches at calls 100, 350, 600 and 850, to effects 1, 2, 3 and again 1. The 250 calls
    // between switches let one change play out before the next, and switchTo itself is counted
    // too.
    if (call % 250 == 100) switcher->switchTo(effects[1 + call / 250 % 3]);
    switcher->process(buses);
  }
  // The count is taken before the log level changes, so that nothing done by the logger or by the
  // check can add to it.
  const long allocations = count.stop();
  set_log_level(OSTREL_LOG_VERBOSE);
  EXPECT_EQ(allocations, 0);
}

TEST(RealtimeAllocation, LimiterAllocatesNothingWhileProcessing) {
  ostrel::LimiterX limiter(48000, 2);
  limiter.setParameter("RMSMax", 0.5f);
  std::vector<float> left(512), right(512);
  // The tone peaks near 2.0, four times the RMSMax value set above.
  for (int i = 0; i < 512; ++i) left[i] = right[i] = 2.0f * std::sin(0.06f * static_cast<float>(i));
  float* channels[] = {left.data(), right.data()};
  std::vector<Bus> buses{Bus("master", channels, 2, 512)};
  limiter.process(buses);

  AllocationCounter count;
  // The same buffers go in again each time, so a call starts from whatever samples the previous
  // one left there.
  for (int call = 0; call < 100; ++call) limiter.process(buses);
  EXPECT_EQ(count.stop(), 0u);
}

TEST(RealtimeAllocation, LoudnessProcessorAllocatesNothingInAnyClipMode) {
  for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
    // A new processor for each mode, so storage already sized by an earlier mode cannot hide an
    // allocation made by this one. The parameters are set before the uncounted first block, which
    // therefore already runs in the mode under test.
    ostrel::LoudnessProcessor effect(48000, 2);
    effect.setParameter("clip_mode", mode);
    effect.setParameter("adjust_gain", 3.0f);  // every mode limits
    effect.setParameter("contrast", 0.05f);
    std::vector<float> left(480, 0.9f), right(480, -0.9f);
    float* channels[] = {left.data(), right.data()};
    std::vector<Bus> buses{Bus("master", channels, 2, 480)};
    effect.process(buses);

    AllocationCounter count;
    for (int call = 0; call < 100; ++call) effect.process(buses);
    EXPECT_EQ(count.stop(), 0u) << "mode " << mode;
  }
}

TEST(RealtimeAllocation, CompressorCoreAllocatesNothing) {
  DynamicsCompressorCore core;
  core.setupDefault(48000);
  std::vector<float> left(1000), right(1000);
  for (int i = 0; i < 1000; ++i)
    left[i] = right[i] = 0.9f * std::sin(0.06f * static_cast<float>(i));

  // Unlike the other tests there is no uncounted first block: after setupDefault even the first
  // call must allocate nothing.
  AllocationCounter count;
  for (int call = 0; call < 50; ++call) {
    // The same vectors serve as several arguments of one call, so the test needs no further
    // buffers. A vector copied on the way in would show up in the count.
    core.processStereo(left, right, left, right);
    core.processMono(left, left);
    core.processSidechain(right, right, left, right, left, right);
  }
  EXPECT_EQ(count.stop(), 0u);
}

TEST(RealtimeAllocation, LoudnessExtractorCopyOnlyGrows) {
  // The interleaved copy of planar blocks grows to the largest block and keeps
  // that size, so after one block of each size nothing more is allocated (the
  // meter itself allocates with malloc, which is not counted).
  ostrel::LoudnessExtractor extractor(48000, 2);
  std::vector<float> left(1024), right(1024);
  for (int i = 0; i < 1024; ++i)
    left[i] = right[i] = 0.2f * std::sin(0.06f * static_cast<float>(i));
  float* channels[] = {left.data(), right.data()};
  // Both bus lists view the same two channels; the small one covers just the first 512 samples.
  std::vector<Bus> small{Bus("master", channels, 2, 512)};
  std::vector<Bus> large{Bus("master", channels, 2, 1024)};
  // These checks stop the test if a block is not accepted, since calls that fail early could also
  // count zero.
  ASSERT_EQ(extractor.process(small), 0);
  ASSERT_EQ(extractor.process(large), 0);

  AllocationCounter count;
  // Alternating the sizes would expose a copy that gives up its storage for the small block and
  // has to grow again for the large one.
  for (int call = 0; call < 20; ++call) {
    extractor.process(small);
    extractor.process(large);
  }
  EXPECT_EQ(count.stop(), 0u);
}

}  // namespace
