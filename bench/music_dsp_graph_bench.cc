// Cost of the music-DSP processing graph and its delay lines. Each case
// times our path and a plain reference doing the same work in the same
// iteration and reports ratio = our time / reference time:
// - a chain of 16 Through processor nodes pulled once per 512-sample stereo
//   block, against 16 plain copies of the same samples;
// - InterpolatingFeedbackAudioDelayLine::process over one second of 48 kHz,
//   against AudioDelayLine::processSample over the same samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/dsp/interpolating_feedback_audio_delay_line.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/through_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr int kRate = 48000;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_ThroughNodeChain16(benchmark::State& state) {
  auto transport = std::make_shared<Graph::HostTransport>();
  transport->sample_rate = kRate;
  transport->block_length = kBlock;
  std::vector<std::shared_ptr<Graph::ProcessorNode>> chain;
  for (int i = 0; i < 16; ++i) {
    chain.push_back(
        std::make_shared<Graph::ProcessorNode>(std::make_shared<Processors::ThroughProcessor>()));
    if (i > 0)
      chain.back()->addUpstreamAudioConnection({chain[static_cast<std::size_t>(i - 1)], 0, 0});
  }
  for (auto& node : chain) {
    node->setHostTransport(transport);
    node->prepare({kRate, kBlock});
  }
  std::vector<std::vector<float>> buffers(17, std::vector<float>(2 * kBlock, 0.25f));

  double ours = 0, plain = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (auto& node : chain) node->resetProcessedFlag();
    benchmark::DoNotOptimize(chain.back()->pullAudioPort(0).getChannelPointer(1));
    const double once = Seconds(start);

    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < 16; ++i) {
      std::copy(buffers[i].begin(), buffers[i].end(), buffers[i + 1].begin());
    }
    benchmark::DoNotOptimize(buffers[16].data());
    benchmark::ClobberMemory();
    plain += Seconds(start);
    ours += once;
    state.SetIterationTime(once);
  }
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_ThroughNodeChain16)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InterpolatingDelayLineSecond(benchmark::State& state) {
  DSP::InterpolatingFeedbackAudioDelayLine interpolating(1234.5, kRate);
  interpolating.setFeedback(0.3f);
  DSP::AudioDelayLine whole(1234);
  std::vector<float> input(kRate), output(kRate);
  for (int i = 0; i < kRate; ++i) input[static_cast<std::size_t>(i)] = (i % 97) * 0.01f - 0.48f;

  double ours = 0, plain = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRate; ++i)
      output[static_cast<std::size_t>(i)] =
          interpolating.process(input[static_cast<std::size_t>(i)]);
    benchmark::DoNotOptimize(output.data());
    const double once = Seconds(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRate; ++i)
      output[static_cast<std::size_t>(i)] = whole.processSample(input[static_cast<std::size_t>(i)]);
    benchmark::DoNotOptimize(output.data());
    plain += Seconds(start);
    ours += once;
    state.SetIterationTime(once);
  }
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_InterpolatingDelayLineSecond)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
