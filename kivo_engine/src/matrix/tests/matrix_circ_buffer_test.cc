/*
 * Drives the ring through pushes, pops and growth with frames whose second value is the first plus
 * 0.5, so a frame mixed from two others shows up. Place builds a ring with a chosen head and
 * count, and Held reads the frames back in order, so the growth tests can compare the contents
 * with the expected sequence. The last two tests check the state kept beside the ring in a
 * pipeline buffer and the counts NodeDims derives from a list.
 */
#include "kivo_engine/src/matrix/matrix_circ_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo_engine/src/matrix/matrix_buff.h"
#include "kivo_engine/src/matrix/node_dims.h"

namespace {

using kivo::MatrixCircBuffer;

// Frame v of length 2: {v, v + 0.5}.
std::vector<float> Frame(float v) { return {v, v + 0.5f}; }

// The first value of every held frame, oldest first.
std::vector<float> Held(const MatrixCircBuffer& ring) {
  std::vector<float> v;
  for (uint64_t i = 0; i < ring.Count(); ++i) {
    const float* f = ring.FrameAt(i);
    EXPECT_EQ(f[1], f[0] + 0.5f) << "frame " << i << " torn";
    v.push_back(f[0]);
  }
  return v;
}

// A ring of frame length 2 and the given capacity whose head sits at slot
// `head` (below the capacity), holding frames 1 .. count (count >= 1) in
// order.
void Place(MatrixCircBuffer* ring, uint64_t capacity, uint64_t head, uint64_t count) {
  // Emptying the ring first lets Grow take exactly the capacity asked for, even a smaller one.
  ring->Reset();
  ASSERT_EQ(ring->Grow(2, capacity), 0);
  // Placeholders fill the slots before the head; frame 1 keeps the ring from
  // emptying (which would restart it at slot 0) while they are dropped.
  for (uint64_t i = 0; i < head; ++i) ASSERT_EQ(ring->PushFrame(Frame(-1).data(), 2), 0);
  ASSERT_EQ(ring->PushFrame(Frame(1).data(), 2), 0);
  ring->PopFrames(head);
  // For capacity 4, head 2 and count 4, frame 1 already sits in slot 2, and frames 2, 3 and 4 go
  // to slots 3, 0 and 1.
  for (uint64_t v = 2; v <= count; ++v) ASSERT_EQ(ring->PushFrame(Frame(v).data(), 2), 0);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(ring->Head(), head);
  ASSERT_EQ(ring->Count(), count);
}

TEST(MatrixCircBufferTest, PushPopAndFrameOrder) {
  MatrixCircBuffer ring;
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_EQ(ring.PushFrame(Frame(0).data(), 2), -1) << "a ring of capacity 0 is full";
  ASSERT_EQ(ring.Grow(2, 3), 0);
  for (float v : {1.0f, 2.0f, 3.0f}) EXPECT_EQ(ring.PushFrame(Frame(v).data(), 2), 0);
  EXPECT_EQ(ring.PushFrame(Frame(4).data(), 2), -1);
  EXPECT_EQ(ring.FreeSpace(), 0u);
  ring.PopFront();
  EXPECT_EQ(ring.PushFrame(Frame(4).data(), 2), 0);
  EXPECT_EQ(ring.Tail(), 1u) << "the fourth frame lands in slot 0";
  EXPECT_EQ(ring.FrameAt(0)[0], 2.0f);
  EXPECT_EQ(Held(ring), (std::vector<float>{2, 3, 4}));
  // Index 3 equals the count, the first index past the newest frame.
  EXPECT_EQ(ring.FrameAt(3), nullptr);

  const std::vector<float> three = {1, 2, 3};
  // Makes room, so the length is the only reason left for the next push to be refused.
  ring.PopFront();
  EXPECT_EQ(ring.PushFrame(three.data(), 3), -1) << "another frame length";
  EXPECT_EQ(Held(ring), (std::vector<float>{3, 4}));

  // Only two frames are held, yet the answer is the number asked for.
  EXPECT_EQ(ring.PopFrames(5), 5u);
  EXPECT_TRUE(ring.IsEmpty());
  ring.PopFront();  // nothing to drop
  ring.Reset();
  EXPECT_EQ(ring.FrameAt(0), nullptr);
  // Reset left the cursors at their empty marker; this push has to bring them back to slot 0.
  EXPECT_EQ(ring.PushFrame(Frame(9).data(), 2), 0);
  EXPECT_EQ(ring.Head(), 0u);
  EXPECT_EQ(Held(ring), (std::vector<float>{9}));
}

TEST(MatrixCircBufferTest, GrowOfAWrappedRing) {
  // Frames A..D in slots 2, 3, 0, 1 (head 2, tail 2).
  struct Case {
    uint64_t requested, capacity, tail;
  };
  // A request for 8 adds 4 slots, enough for the 2 frames before the tail, which ends at 2 + 4 =
  // 6. A request for 5 would add only 1, so the ring gets 6 slots and the tail wraps to 0.
  for (const Case& c : {Case{8, 8, 6}, Case{5, 6, 0}}) {
    MatrixCircBuffer ring;
    Place(&ring, 4, 2, 4);
    ASSERT_EQ(ring.Tail(), 2u);
    ASSERT_EQ(ring.Grow(2, c.requested), 0);
    EXPECT_EQ(ring.Capacity(), c.capacity) << c.requested;
    EXPECT_EQ(ring.Head(), 2u);
    EXPECT_EQ(ring.Tail(), c.tail);
    EXPECT_EQ(Held(ring), (std::vector<float>{1, 2, 3, 4}));
    for (uint64_t slot = 0; slot < 4; ++slot) {
      // Comparing addresses shows that the frames now sit in slots 2 to 5 without a break.
      EXPECT_EQ(ring.FrameAt(slot), ring.ColumnPtr(static_cast<int64_t>(2 + slot)));
    }
  }
}

TEST(MatrixCircBufferTest, GrowInEveryWrapPositionKeepsFrameOrder) {
  for (uint64_t capacity : {1u, 3u, 4u}) {
    for (uint64_t head = 0; head < capacity; ++head) {
      for (uint64_t count = 1; count <= capacity; ++count) {
        // The first request equals the capacity and must change nothing; the others grow the ring
        // by one slot, to double, and beyond double.
        for (uint64_t requested : {capacity, capacity + 1, 2 * capacity, 3 * capacity + 1}) {
          MatrixCircBuffer ring;
          Place(&ring, capacity, head, count);
          const std::string where = "capacity " + std::to_string(capacity) + " head " +
                                    std::to_string(head) + " count " + std::to_string(count) +
                                    " requested " + std::to_string(requested);
          ASSERT_EQ(ring.Grow(2, requested), 0) << where;
          // A wrapped ring may get more than it asked for: capacity 4 with the tail at 3 and a
          // request for 5 gives 4 + max(3, 1) = 7.
          EXPECT_GE(ring.Capacity(), requested) << where;
          std::vector<float> expected;
          for (uint64_t v = 1; v <= count; ++v) expected.push_back(static_cast<float>(v));
          EXPECT_EQ(Held(ring), expected) << where;
          // New frames keep following the old ones until the ring is full.
          while (ring.FreeSpace() > 0) {
            // The next number in the sequence. Filling every free slot also writes through the
            // tail that Grow computed, so a wrong tail would overwrite a held frame or break the
            // order.
            expected.push_back(static_cast<float>(expected.size() + 1));
            ASSERT_EQ(ring.PushFrame(Frame(expected.back()).data(), 2), 0) << where;
          }
          EXPECT_EQ(Held(ring), expected) << where;
          EXPECT_EQ(ring.PushFrame(Frame(0).data(), 2), -1) << where;
        }
      }
    }
  }
}

TEST(MatrixCircBufferTest, GrowRefusesAnotherFrameLengthWhileFramesAreHeld) {
  MatrixCircBuffer ring;
  ASSERT_EQ(ring.Grow(2, 2), 0);
  ASSERT_EQ(ring.PushFrame(Frame(1).data(), 2), 0);
  // The refusal is logged to stderr, so the capture has to begin before the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ring.Grow(3, 8), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Col first matrix: rows mismatch: 3 vs 2"), std::string::npos) << log;
  EXPECT_EQ(ring.Capacity(), 2u);
  EXPECT_EQ(Held(ring), (std::vector<float>{1}));

  EXPECT_EQ(ring.Grow(2, 1), 0) << "never shrinks a ring that holds frames";
  EXPECT_EQ(ring.Capacity(), 2u);

  // Drops the only frame, which lifts the ban on another frame length and on shrinking.
  ring.PopFront();
  EXPECT_EQ(ring.Grow(3, 1), 0) << "an empty ring takes any shape";
  EXPECT_EQ(ring.FrameLength(), 3);
  EXPECT_EQ(ring.Capacity(), 1u);
  // The shape is checked in 64 bits before the capacity is cast to int, so a huge request is
  // refused rather than cut down.
  EXPECT_EQ(ring.Grow(3, uint64_t{1} << 40), -1) << "beyond what a ring can hold";
  EXPECT_EQ(ring.Capacity(), 1u);
}

TEST(MatrixCircBufferTest, EndFlagAndPaddingStateSurviveGrowth) {
  kivo::MatrixBuff buff;
  EXPECT_FALSE(buff.input_end);
  EXPECT_EQ(buff.pad_state.pad_type, -1);
  EXPECT_EQ(buff.pad_state.pad_frames, 0);
  buff.input_end = true;
  buff.pad_state = kivo::PadState{1, 2, 1};
  // Head 2 with 3 frames in 3 slots is a wrapped ring, so the growth below has to move frames.
  Place(&buff.buffer, 3, 2, 3);
  ASSERT_EQ(buff.buffer.Grow(2, 7), 0);
  EXPECT_TRUE(buff.input_end);
  EXPECT_EQ(buff.pad_state.pad_type, 1);
  EXPECT_EQ(buff.pad_state.pad_frames, 2);
  EXPECT_EQ(buff.pad_state.padded_frames, 1);
  EXPECT_EQ(Held(buff.buffer), (std::vector<float>{1, 2, 3}));
}

TEST(NodeDimsTest, FramesAndLengthsFromTheList) {
  struct Case {
    std::vector<int> dims;
    int ndims, frames, feat_len, total_len;
  };
  // The leading dimensions multiply to the frames and the last is the length: {1, 4, 533} gives 4
  // frames and 4 * 533 = 2132 floats. In the last case 65536 * 65536 is already 2^32.
  const Case cases[] = {
      {{1, 4, 533}, 3, 4, 533, 2132},
      {{-1, 40}, 2, -1, 40, -40},
      {{1, -1, 80}, 3, -1, 80, -80},
      {{80}, 1, 1, 80, 80},
      {{}, 0, 0, 0, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0, 0, 0},  // more than eight
      {{65536, 65536, 4}, 0, 0, 0, 0},            // counts beyond 32 bits
  };
  for (const Case& c : cases) {
    const kivo::NodeDims d(c.dims);
    EXPECT_EQ(d.ndims_, c.ndims) << c.dims.size();
    EXPECT_EQ(d.frames_, c.frames) << c.dims.size();
    EXPECT_EQ(d.feat_len_, c.feat_len) << c.dims.size();
    EXPECT_EQ(d.total_len_, c.total_len) << c.dims.size();
    for (int i = 0; i < kivo::NodeDims::kMaxDims; ++i) {
      // A refused list has ndims_ 0, so all eight entries must be 0, and the nine-entry list is
      // not read at all.
      EXPECT_EQ(d.dims_[i], i < d.ndims_ ? c.dims[i] : 0);
    }
  }
}

}  // namespace
