// Cost of the music-DSP processing graph and its delay lines. Each case
// pairs our path with a plain reference doing the same work through
// kivo_bench::RunAgainstPeer and reports ratio = our time / reference time
// (a pulled port must hold the block's samples):
// - a chain of 16 Through processor nodes pulled once per 512-sample stereo
//   block, against 16 plain copies of the same samples;
// - InterpolatingFeedbackAudioDelayLine::process over one second of 48 kHz,
//   against AudioDelayLine::processSample over the same samples;
// - a container holding a chain of 8 Through nodes pulled per 512-sample
//   stereo block, against pulling the same chain without the container.
// StreamSourceProcessor::process with 64 immediate and 64 pending events per
// block reports ns_per_event (unpaired: there is no plain form of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/dsp/interpolating_feedback_audio_delay_line.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/stream_source_processor.h"
#include "music_dsp/processors/through_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr int kRate = 48000;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A chain of Through nodes, each fed by the one before, prepared for
// 512-sample stereo blocks.
std::vector<std::shared_ptr<Graph::ProcessorNode>> ThroughChain(
    int length, const std::shared_ptr<Graph::HostTransport>& transport) {
  std::vector<std::shared_ptr<Graph::ProcessorNode>> chain;
  for (int i = 0; i < length; ++i) {
    chain.push_back(
        std::make_shared<Graph::ProcessorNode>(std::make_shared<Processors::ThroughProcessor>()));
    if (i > 0) {
      chain.back()->addUpstreamAudioConnection({chain[static_cast<std::size_t>(i - 1)], 0, 0});
    }
    chain.back()->setHostTransport(transport);
    chain.back()->prepare({kRate, kBlock});
  }
  return chain;
}

void BM_ThroughNodeChain16(benchmark::State& state) {
  auto transport = std::make_shared<Graph::HostTransport>();
  transport->sample_rate = kRate;
  transport->block_length = kBlock;
  const auto chain = ThroughChain(16, transport);
  // One stereo block copied 16 times, source and destination 6 KiB apart:
  // buffers a multiple of 4 KiB (plus a little) apart run into address
  // aliasing that slows the copy several times over.
  std::vector<float> storage(4 * kBlock + 512, 0.25f);
  const float* source = storage.data();
  float* destination = storage.data() + 2 * kBlock + 512;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (auto& node : chain) node->resetProcessedFlag();
        const auto& port = chain.back()->pullAudioPort(0);
        benchmark::DoNotOptimize(port.getChannelPointer(1));
        return port.getNumSamples() == kBlock;
      },
      [&] {
        for (int i = 0; i < 16; ++i) {
          std::copy(source, source + 2 * kBlock, destination);
          benchmark::ClobberMemory();
        }
      });
}
BENCHMARK(BM_ThroughNodeChain16)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InterpolatingDelayLineSecond(benchmark::State& state) {
  DSP::InterpolatingFeedbackAudioDelayLine interpolating(1234.5, kRate);
  interpolating.setFeedback(0.3f);
  DSP::AudioDelayLine whole(1234);
  std::vector<float> input(kRate), output(kRate);
  for (int i = 0; i < kRate; ++i) input[static_cast<std::size_t>(i)] = (i % 97) * 0.01f - 0.48f;

  // Neither delay line answers a status.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int i = 0; i < kRate; ++i)
          output[static_cast<std::size_t>(i)] =
              interpolating.process(input[static_cast<std::size_t>(i)]);
        benchmark::DoNotOptimize(output.data());
      },
      [&] {
        for (int i = 0; i < kRate; ++i)
          output[static_cast<std::size_t>(i)] =
              whole.processSample(input[static_cast<std::size_t>(i)]);
        benchmark::DoNotOptimize(output.data());
      });
}
BENCHMARK(BM_InterpolatingDelayLineSecond)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ContainerOf8Nodes(benchmark::State& state) {
  auto transport = std::make_shared<Graph::HostTransport>();
  transport->sample_rate = kRate;
  transport->block_length = kBlock;
  const auto contained = ThroughChain(8, transport);
  Graph::GraphBuilder builder;
  for (std::size_t i = 0; i < contained.size(); ++i) {
    builder.insertNode("node" + std::to_string(i), contained[i]);
  }
  builder.withPort(Graph::PortDirection::Output, Graph::PortType::Audio, 0, {"node7", 0});
  const auto container = builder.build();
  const auto direct = ThroughChain(8, transport);

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        container->resetProcessedFlag();
        const auto& port = container->pullAudioPort(0);
        benchmark::DoNotOptimize(port.getChannelPointer(0));
        return port.getNumSamples() == kBlock;
      },
      [&] {
        for (auto& node : direct) node->resetProcessedFlag();
        const auto& port = direct.back()->pullAudioPort(0);
        benchmark::DoNotOptimize(port.getChannelPointer(0));
        return port.getNumSamples() == kBlock;
      });
}
BENCHMARK(BM_ContainerOf8Nodes)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StreamSourceEvents(benchmark::State& state) {
  Processors::StreamSourceProcessor source(2);
  source.prepare({kRate, kBlock});
  Core::Block input(0, 0);
  Core::Block output(2, kBlock);
  output.context.tempo = 120.0;
  output.context.sample_rate = kRate;
  const double beatsPerBlock = kBlock * 120.0 / 60.0 / kRate;
  double beat = 0.0;
  double seconds = 0;
  for (auto _ : state) {
    // The pending events fall due in this block, eight samples apart.
    for (int i = 0; i < 64; ++i) {
      source.pushMidiEvent(0x90, 0, static_cast<std::uint8_t>(i), 100);
      source.pushMidiEventAtBeat(beat + beatsPerBlock * i / 64.0, 0x80, 0,
                                 static_cast<std::uint8_t>(i), 0);
    }
    output.context.beat_position = beat;
    const auto start = std::chrono::steady_clock::now();
    source.process(input, output);
    const double once = Seconds(start);
    benchmark::DoNotOptimize(output.midi.size());
    if (output.midi.size() != 128) state.SkipWithError("events were lost");
    seconds += once;
    state.SetIterationTime(once);
    beat += beatsPerBlock;
  }
  state.SetItemsProcessed(state.iterations() * 128);
  state.counters["ns_per_event"] =
      state.iterations() > 0 ? seconds * 1e9 / (static_cast<double>(state.iterations()) * 128) : 0;
}
BENCHMARK(BM_StreamSourceEvents)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
