// Cost of the realtime rendering context. BM_RenderPassThrough renders a
// pass-through graph (its stream source fed by a callback, the wrapper and
// the fade) per 512-sample stereo block and reports ratio = its time / a
// plain copy of the same block, paired by kivo_bench::RunAgainstPeer (a
// render answers its buffer, checked for the block's length). BM_SetGraph16Nodes times setGraph of a
// 16-node chain on the control thread (wrapping, preparing and posting), in
// microseconds, with the audio thread's adoption and disposal kept apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/graph/realtime_rendering_context.h"
#include "music_dsp/processors/through_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::shared_ptr<Graph::INode> Through() {
  return std::make_shared<Graph::ProcessorNode>(std::make_shared<Processors::ThroughProcessor>());
}

std::shared_ptr<Graph::INode> Chain(int length) {
  Graph::GraphBuilder builder;
  for (int i = 0; i < length; ++i) {
    const std::string id = "n" + std::to_string(i);
    builder.emplaceNode(id, std::make_shared<Processors::ThroughProcessor>());
    if (i > 0) {
      builder.withConnection(Graph::PortType::Audio, {id, 0}, {"n" + std::to_string(i - 1), 0});
    }
  }
  builder.withPort(Graph::PortDirection::Input, Graph::PortType::Audio, 0, {"n0", 0});
  builder.withPort(Graph::PortDirection::Output, Graph::PortType::Audio, 0,
                   {"n" + std::to_string(length - 1), 0});
  return builder.build();
}

void BM_RenderPassThrough(benchmark::State& state) {
  std::vector<std::vector<float>> source(2, std::vector<float>(kBlock, 0.25f));
  Graph::RealtimeRenderingContext context(Through());
  context.setAudioSourceCallback(0, [&source](Core::AudioBuffer& audio,
                                              const Core::ProcessingContext& ctx) {
    for (int c = 0; c < 2; ++c) std::copy_n(source[c].data(), ctx.num_samples, audio.getWritePointer(c, 0));
  });
  context.prepare(kRate, kBlock);
  std::vector<std::vector<float>> copy(2, std::vector<float>(kBlock));
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int r = 0; r < 64; ++r) {
          const auto& rendered = context.render(kBlock);
          if (rendered.getNumSamples() != kBlock) return false;
          benchmark::DoNotOptimize(rendered.getChannelPointer(0)[0]);
        }
        return true;
      },
      [&] {
        for (int r = 0; r < 64; ++r) {
          for (int c = 0; c < 2; ++c) std::copy_n(source[c].data(), kBlock, copy[c].data());
          benchmark::DoNotOptimize(copy[0][0]);
          benchmark::ClobberMemory();
        }
      });
}
BENCHMARK(BM_RenderPassThrough)->UseManualTime();

void BM_SetGraph16Nodes(benchmark::State& state) {
  Graph::RealtimeRenderingContext context(Through());
  context.prepare(kRate, kBlock);
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = Chain(16);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    context.setGraph(graph);
    seconds += Seconds(start);
    state.PauseTiming();
    // Adopt it and let the fade run out, so the rings never fill.
    for (int b = 0; b < 12; ++b) context.render(kBlock);
    state.ResumeTiming();
  }
  state.counters["us"] = 1e6 * seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetGraph16Nodes)->Unit(benchmark::kMicrosecond);

}  // namespace
