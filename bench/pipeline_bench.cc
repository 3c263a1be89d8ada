// The streaming pipeline's own cost: a minute of 100-frame/s, 40-dim
// features pushed frame by frame through three light nodes (a padded copy, a
// doubler, a 3-frame summing window), a pass after every push, the output
// drained every ten frames, then the flush. Reported as frames per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/pipeline_test_nodes.h"

namespace {

constexpr int kDim = 40;
constexpr int kFrames = 60 * 100;
constexpr int kPad = 2;

void BM_PipelineThreeNodes(benchmark::State& state) {
  kivo::Pipeline p;
  using kivo_test::WindowNode;
  const bool built =
      p.InsertNode(std::make_shared<WindowNode>("audio_feature_src", kDim, 1, 1,
                                                kivo_test::CopyStep(kDim), kPad, 1),
                   {{"source", 0}}, 64) &&
      p.InsertNode(std::make_shared<WindowNode>("double", kDim, 1, 1, kivo_test::DoubleStep(kDim)),
                   {{"audio_feature_src", 0}}, 64) &&
      p.InsertNode(std::make_shared<WindowNode>("sum3", kDim, 3, 1, kivo_test::SumStep(kDim, 3)),
                   {{"double", 0}}, 64) &&
      p.Finalize(64);
  if (!built) {
    state.SkipWithError("pipeline not built");
    return;
  }
  std::vector<float> features(static_cast<size_t>(kFrames) * kDim);
  for (size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 97) * 0.01f;
  kivo::OutputStaging staging;
  staging.capacity = 64 * kDim;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  // Two padding frames at each end, two frames taken by the window's width.
  constexpr int kExpected = kFrames + 2 * kPad - 2;

  for (auto _ : state) {
    int fetched = 0;
    const auto drain = [&] {
      while (p.GetOutput("sum3", 0, &staging) && staging.frames > 0) {
        fetched += staging.frames;
        benchmark::DoNotOptimize(staging.data.get());
      }
    };
    for (int f = 0; f < kFrames; ++f) {
      if (p.PushInput(0, features.data() + static_cast<size_t>(f) * kDim, kDim, kDim) !=
          kivo::kPipelinePushed) {
        state.SkipWithError("push refused");
        return;
      }
      p.Process();
      if (f % 10 == 9) drain();
    }
    p.Flush();
    drain();
    if (fetched != kExpected) {
      state.SkipWithError("wrong number of output frames");
      return;
    }
    p.Reset();
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineThreeNodes)->Unit(benchmark::kMillisecond);

}  // namespace
