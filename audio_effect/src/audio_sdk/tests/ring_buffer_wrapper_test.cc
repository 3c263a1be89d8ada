#include "audio_effect/src/audio_sdk/ring_buffer_wrapper.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using ostrel::Bus;

// A 10 ms frame effect at 16 kHz whose output shows where each frame was cut:
// channel c becomes (c + 1) * x + frame index.
class FrameStamp : public ostrel::RingBufferWrapper<FrameStamp> {
 public:
  explicit FrameStamp(int frame_length = 160) : RingBufferWrapper(this), frame_(frame_length) {}
  virtual ~FrameStamp() = default;
  int getFrameLength() const { return frame_; }
  int32_t processFrame(std::vector<Bus>& frame) override {
    for (Bus& bus : frame) {
      for (int c = 0; c < bus.getNumChannels(); ++c) {
        auto channel = bus.audio_buffer->getChannel(c);
        for (int i = 0; i < bus.audio_buffer->getNumSamples(); ++i) {
          channel[i] = static_cast<float>(c + 1) * channel[i] + static_cast<float>(frames_);
        }
      }
    }
    ++frames_;
    return 0;
  }
  int32_t processReferenceFrame(std::vector<Bus>& frame) override {
    reference_frames_ += static_cast<int>(frame.size());
    return 0;
  }
  // The capture-only path negates, so its frames are told apart from
  // processFrame's.
  int32_t processCaptureFrame(std::vector<Bus>& frame) override {
    for (Bus& bus : frame) {
      for (int c = 0; c < bus.getNumChannels(); ++c) {
        auto channel = bus.audio_buffer->getChannel(c);
        for (int i = 0; i < bus.audio_buffer->getNumSamples(); ++i) channel[i] = -channel[i];
      }
    }
    ++capture_frames_;
    return 0;
  }
  void setFrameLength(int frame_length) { frame_ = frame_length; }
  int frames_ = 0;
  int reference_frames_ = 0;
  int capture_frames_ = 0;

 private:
  int frame_;
};

float Input(int64_t k) { return static_cast<float>(k % 1000) * 0.001f; }

// Drives the wrapper with the given block lengths (stereo, planar) and checks
// every call against the frame-cut signal: each call hands back exactly its
// block of processed samples, and the output stream is the input processed
// frame by frame, delayed by nothing until the first call that leaves the
// input short of a whole number of frames; from there on it lags by one
// frame less a sample, the gap filled once with silence.
void DriveAndCheck(const std::vector<int>& blocks, int frame_length, bool interleaved = false) {
  FrameStamp effect(frame_length);
  int64_t pushed = 0;
  int64_t gap_at = -1;  // output position of the silence, once it exists
  const int64_t gap = frame_length - 1;
  for (size_t call = 0; call < blocks.size(); ++call) {
    const int n = blocks[call];
    std::vector<float> left(n), right(n), both(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      left[i] = right[i] = both[2 * i] = both[2 * i + 1] = Input(pushed + i);
    float* channels[] = {left.data(), right.data()};
    std::vector<Bus> buses{interleaved ? Bus("master", both.data(), 2, n)
                                       : Bus("master", channels, 2, n)};
    ASSERT_EQ(effect.process(buses), n) << "call " << call;
    if (interleaved) {
      for (int i = 0; i < n; ++i) {
        left[i] = both[2 * i];
        right[i] = both[2 * i + 1];
      }
    }
    if (gap_at < 0 && (pushed + n) % frame_length != 0) gap_at = pushed;
    ASSERT_EQ(effect.getLatency(), gap_at < 0 ? 0 : gap);

    for (int i = 0; i < n; ++i) {
      int64_t k = pushed + i;
      if (gap_at >= 0 && k >= gap_at) {
        if (k < gap_at + gap) {
          ASSERT_EQ(left[i], 0.0f) << "call " << call << " sample " << i;
          ASSERT_EQ(right[i], 0.0f) << "call " << call << " sample " << i;
          continue;
        }
        k -= gap;
      }
      const float frame = static_cast<float>(k / frame_length);
      ASSERT_FLOAT_EQ(left[i], Input(k) + frame) << "call " << call << " sample " << i;
      ASSERT_FLOAT_EQ(right[i], 2.0f * Input(k) + frame) << "call " << call << " sample " << i;
    }
    pushed += n;
  }
}

TEST(RingBufferWrapper, FixedBlockSizesYieldTheFrameCutSignal) {
  for (int block : {1, 7, 160, 441, 1024}) {
    SCOPED_TRACE("block " + std::to_string(block));
    DriveAndCheck(std::vector<int>(300, block), 160);
  }
}

TEST(RingBufferWrapper, RandomBlockSizesIncludingRingGrowth) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> length(1, 3000);
  std::vector<int> blocks(400);
  for (int& b : blocks) b = length(random);
  DriveAndCheck(blocks, 160);
  // A block just under the ring's capacity right after a partial frame.
  DriveAndCheck({100, 4000, 7, 4000, 4090, 1}, 160);
  // Whole frames first: the silence comes in mid-stream, once.
  DriveAndCheck({160, 320, 160, 100, 160, 60, 441, 1, 160}, 160);
  // Blocks larger than any store is made for are carried whole.
  DriveAndCheck({100, 70000, 5, 160}, 160);
  // A frame nearly as long as a store: the frames move up in it often.
  DriveAndCheck({5000, 3, 9000, 4090, 1, 12000, 77, 20000}, 4090);
}

TEST(RingBufferWrapper, InterleavedBusesStreamLikePlanarOnes) {
  DriveAndCheck({160, 320, 7, 1024, 159, 1, 160, 333}, 160, true);
}

TEST(RingBufferWrapper, EveryCallHandsBackItsWholeBlock) {
  FrameStamp effect(480);
  std::vector<float> samples(256);
  for (int call = 0; call < 12; ++call) {
    float* channels[] = {samples.data()};
    std::vector<Bus> buses{Bus("master", channels, 1, 256)};
    EXPECT_EQ(effect.process(buses), 256) << call;
    EXPECT_EQ(effect.getLatency(), 479);
  }

  FrameStamp exact(480);
  std::vector<float> frame(480);
  for (int call = 0; call < 3; ++call) {
    float* channels[] = {frame.data()};
    std::vector<Bus> buses{Bus("master", channels, 1, 480)};
    EXPECT_EQ(exact.process(buses), 480);
  }
  EXPECT_EQ(exact.getLatency(), 0);
}

TEST(RingBufferWrapper, InterleavedBusesAndSecondBank) {
  FrameStamp effect(4);
  std::vector<float> master{1, 10, 2, 20, 3, 30, 4, 40};
  std::vector<float> reference(8, 0.5f);
  std::vector<Bus> both{Bus("master", master.data(), 2, 4),
                        Bus("reference", reference.data(), 2, 4)};
  EXPECT_EQ(effect.process(both), 4);
  EXPECT_EQ(master, (std::vector<float>{1, 20, 2, 40, 3, 60, 4, 80}));
  EXPECT_EQ(reference, (std::vector<float>{0.5f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1}));

  std::vector<Bus> ref_only{Bus("reference", reference.data(), 2, 4)};
  EXPECT_EQ(effect.processReferenceOnly(ref_only), 4);
  EXPECT_EQ(effect.reference_frames_, 1);
}

TEST(RingBufferWrapper, SingleStreamEntryPointsReachTheirFrameOperations) {
  FrameStamp effect(4);
  std::vector<float> master{1, 2, 3, 4, 5, 6, 7, 8};
  float* mono[] = {master.data()};
  std::vector<Bus> buses{Bus("master", mono, 1, 8)};
  EXPECT_EQ(effect.processMasterOnly(buses), 8);
  EXPECT_EQ(master, (std::vector<float>{-1, -2, -3, -4, -5, -6, -7, -8}));
  EXPECT_EQ(effect.capture_frames_, 2);
  EXPECT_EQ(effect.frames_, 0);

  // The reference path leaves its samples alone and hands them back, delayed
  // by nothing beyond the frame cut.
  std::vector<float> reference{9, 8, 7, 6, 5, 4, 3, 2};
  float* ref[] = {reference.data()};
  std::vector<Bus> ref_only{Bus("reference", ref, 1, 8)};
  EXPECT_EQ(effect.processReferenceOnly(ref_only), 8);
  EXPECT_EQ(reference, (std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_EQ(effect.reference_frames_, 2);

  // All entry points share bus position 0: a partial frame left by one is
  // completed by the next call of another. The part frame brings in the
  // silence of the latency (3 samples) instead of handing the block back dry.
  std::vector<float> part{1, 1};
  float* p[] = {part.data()};
  std::vector<Bus> two{Bus("reference", p, 1, 2)};
  EXPECT_EQ(effect.processReferenceOnly(two), 2);
  EXPECT_EQ(part, (std::vector<float>{0, 0}));
  EXPECT_EQ(effect.getLatency(), 3);
  part = {1, 1};
  std::vector<Bus> same{Bus("master", p, 1, 2)};
  EXPECT_EQ(effect.processMasterOnly(same), 2);
  EXPECT_EQ(part, (std::vector<float>{0, -1}));
}

TEST(RingBufferWrapper, RefusesUncarriedBusesAndBadFrameLength) {
  FrameStamp effect(4);
  std::vector<float> a(4, 1.0f), b(4, 1.0f), c(4, 1.0f);
  float* three[] = {a.data(), b.data(), c.data()};
  std::vector<Bus> surround{Bus("master", three, 3, 4)};
  EXPECT_EQ(effect.process(surround), FrameStamp::kRefused);
  EXPECT_EQ(a[0], 1.0f);
  std::vector<Bus> none;
  EXPECT_EQ(effect.process(none), FrameStamp::kRefused);

  // Buses of different lengths in one call.
  std::vector<float> shorter(3, 1.0f);
  float* one[] = {a.data()};
  float* other[] = {shorter.data()};
  std::vector<Bus> uneven{Bus("master", one, 1, 4), Bus("reference", other, 1, 3)};
  EXPECT_EQ(effect.process(uneven), FrameStamp::kRefused);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(effect.getLatency(), 0);

  effect.setFrameLength(0);
  float* mono[] = {a.data()};
  std::vector<Bus> buses{Bus("master", mono, 1, 4)};
  EXPECT_EQ(effect.process(buses), FrameStamp::kRefused);
}

TEST(RingBufferWrapper, FrameLengthChanges) {
  FrameStamp effect(4);
  std::vector<float> block(8, 1.0f);
  float* mono[] = {block.data()};
  std::vector<Bus> buses{Bus("master", mono, 1, 8)};
  EXPECT_EQ(effect.process(buses), 8);
  effect.setFrameLength(8);
  std::fill(block.begin(), block.end(), 1.0f);
  EXPECT_EQ(effect.process(buses), 8);
  EXPECT_EQ(block[7], 3.0f);  // one 8-sample frame, the third frame overall

  // A change while samples wait starts the stream again: no latency until a
  // block that is not whole frames of the new length.
  std::vector<Bus> six{Bus("master", mono, 1, 6)};
  EXPECT_EQ(effect.process(six), 6);
  EXPECT_EQ(effect.getLatency(), 7);
  effect.setFrameLength(6);
  std::fill(block.begin(), block.end(), 1.0f);
  EXPECT_EQ(effect.process(six), 6);
  EXPECT_EQ(effect.getLatency(), 0);
  EXPECT_EQ(block[0], 4.0f);  // the fourth frame, at once
  EXPECT_EQ(block[5], 4.0f);
}

}  // namespace
