// The pipeline driven as a stream is: one thread pushes, another runs the
// passes, drains the output and ends the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/pipeline_test_nodes.h"

namespace {

using kivo::Pipeline;
using kivo_test::WindowNode;

constexpr int kLen = 3;

// Keeps the nodes reachable beside the pipeline that runs them, so a test can ask them for their
// counts after the stream has ended.
struct Chain {
  std::unique_ptr<Pipeline> pipeline = std::make_unique<Pipeline>();
  std::shared_ptr<WindowNode> source, twice, sum;
};

// source -> audio_feature_src (zero padding of 2) -> double -> sum3.
Chain MakeChain() {
  Chain c;
  c.source = std::make_shared<WindowNode>("audio_feature_src", kLen, 1, 1,
                                          kivo_test::CopyStep(kLen), 2, 0);
  c.twice = std::make_shared<WindowNode>("double", kLen, 1, 1, kivo_test::DoubleStep(kLen));
  c.sum = std::make_shared<WindowNode>("sum3", kLen, 3, 1, kivo_test::SumStep(kLen, 3));
  EXPECT_TRUE(c.pipeline->InsertNode(c.source, {{"source", 0}}, 16));
  EXPECT_TRUE(c.pipeline->InsertNode(c.twice, {{"audio_feature_src", 0}}, 16));
  EXPECT_TRUE(c.pipeline->InsertNode(c.sum, {{"double", 0}}, 16));
  EXPECT_TRUE(c.pipeline->Finalize(16));
  return c;
}

// Frame i of the stream: {i, i + 0.25, i + 0.5}.
std::vector<float> StreamFrames(int first, int count) {
  // Frame 2 is {2, 2.25, 2.5}. Quarters and the sums made of them are exact in float at these
  // sizes, so results can be compared for equality.
  std::vector<float> v;
  for (int i = first; i < first + count; ++i) {
    for (int k = 0; k < kLen; ++k) v.push_back(static_cast<float>(i) + 0.25f * k);
  }
  return v;
}

// What the chain makes of frames 0 .. count - 1.
std::vector<float> Expected(int count) {
  // Two zero frames on each side turn count frames into count + 4, and the window of three makes
  // count + 2 sums of them. The first one holds frame 0 alone, doubled: {0, 0.5, 1}.
  std::vector<float> padded(2 * kLen, 0.0f);
  const std::vector<float> frames = StreamFrames(0, count);
  padded.insert(padded.end(), frames.begin(), frames.end());
  padded.insert(padded.end(), 2 * kLen, 0.0f);
  std::vector<float> out;
  for (size_t f = 0; (f + 3) * kLen <= padded.size(); ++f) {
    for (int k = 0; k < kLen; ++k) {
      out.push_back(2.0f * padded[f * kLen + k] + 2.0f * padded[(f + 1) * kLen + k] +
                    2.0f * padded[(f + 2) * kLen + k]);
    }
  }
  return out;
}

void DrainInto(Pipeline* p, kivo::OutputStaging* staging, std::vector<float>* out) {
  // Stops on a frame count of 0, since a fetch from an empty output still returns true.
  while (p->GetOutput("sum3", 0, staging) && staging->frames > 0) {
    out->insert(out->end(), staging->data.get(), staging->data.get() + staging->frames * kLen);
  }
}

kivo::OutputStaging Staging() {
  kivo::OutputStaging staging;
  staging.capacity = 8 * kLen;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  return staging;
}

TEST(PipelineThreadsTest, EveryPushedFrameComesOutOnceInOrder) {
  Chain chain = MakeChain();
  Pipeline* p = chain.pipeline.get();
  constexpr int kFrames = 3000;
  std::atomic<bool> pushed_all{false};
  std::thread producer([&] {
    int next = 0;
    while (next < kFrames) {
      // The size follows from the position, which gives 1, 2, 4, 3 and then 1 again, so pushes
      // meet the ring at varying fill levels.
      const int n = std::min(1 + next % 5, kFrames - next);
      const std::vector<float> chunk = StreamFrames(next, n);
      const kivo::PipelineStatus status = p->PushInput(0, chunk.data(), n * kLen, kLen);
      if (status == kivo::kPipelinePushed) {
        // Advancing by the whole chunk is right because a push is taken completely or not at all;
        // after a refusal the same frames are built and offered again.
        next += n;
      } else {
        ASSERT_EQ(status, kivo::kPipelineBufferFull);  // the consumer is behind: try again
      }
    }
    pushed_all = true;
  });
  kivo::OutputStaging staging = Staging();
  std::vector<float> out;
  while (!pushed_all) {
    p->Process();
    DrainInto(p, &staging, &out);
  }
  // The producer has finished before the flush, so the stream ends behind the last of the 3000
  // frames.
  producer.join();
  p->Flush();
  DrainInto(p, &staging, &out);
  EXPECT_EQ(out, Expected(kFrames));
  // The sources outpace the drain at times; a full buffer has to hold a node back and must not
  // cost a frame.
  EXPECT_EQ(chain.twice->dropped() + chain.sum->dropped(), 0);
}

TEST(PipelineThreadsTest, AFlushWhilePushingTakesExactlyTheAcceptedFrames) {
  Chain chain = MakeChain();
  Pipeline* p = chain.pipeline.get();
  std::atomic<int> accepted{0};
  std::atomic<bool> started{false};
  std::thread producer([&] {
    int next = 0;
    for (;;) {
      const std::vector<float> frame = StreamFrames(next, 1);
      const kivo::PipelineStatus status = p->PushInput(0, frame.data(), kLen, kLen);
      // Set after the first push, whatever its status, so the consumer's passes begin when the
      // producer is already running.
      started = true;
      // The ended input is the producer's one way out of its loop. The flush therefore has to come
      // before the join, the reverse of the test above; joining first would wait forever.
      if (status == kivo::kPipelineInputEnded) break;
      // The number moves on with an accepted push alone, so the accepted frames are 0 to accepted
      // - 1 without gaps.
      if (status == kivo::kPipelinePushed) accepted = ++next;
    }
  });
  kivo::OutputStaging staging = Staging();
  std::vector<float> out;
  while (!started) std::this_thread::yield();
  for (int pass = 0; pass < 200; ++pass) {
    p->Process();
    DrainInto(p, &staging, &out);
  }
  p->Flush();
  producer.join();
  DrainInto(p, &staging, &out);
  // Read after the join, when the count is final. A frame accepted during the flush but missing
  // from the output, or the reverse, would make the two differ.
  EXPECT_EQ(out, Expected(accepted));
}

}  // namespace
