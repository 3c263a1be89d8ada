// BM_SourcePlaysStereoClip: the "Source" processor playing a 10 s stereo
// clip at 48 kHz in 512-sample blocks, reporting realtime_factor = audio
// seconds / wall seconds and ratio = its time / a plain loop that copies the
// same clip samples into the block with a gain of 1 (the least any player
// must do). BM_MidiChannelFilter: the "MidiChannelFilter" processor over
// blocks of 256 note events and 16 switching points (one per channel
// parameter), reporting ns_per_event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/midi_channel_filter_processor.h"
#include "music_dsp/processors/source_processor.h"
#include "peer_ratio.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr int kClipSeconds = 10;
constexpr int kBlocksPerRun = 200;

Core::Clip StereoClip() {
  const int n = kClipSeconds * static_cast<int>(kRate);
  Core::Block block(2, n);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < n; ++i) {
      block.audio.getWritePointer(c, i)[0] = 0.5f * std::sin(0.013f * static_cast<float>(i) + c);
    }
  }
  const double beats = samplesToBeats(n, kRate, kTempo);
  return Core::Clip(std::move(block), 0.0, beats, false, "", "", "", kTempo, kRate);
}

void BM_SourcePlaysStereoClip(benchmark::State& state) {
  Core::Clip clip = StereoClip();
  const double beats = clip.getLengthInBeats();
  Processors::SourceProcessor source(
      std::make_unique<Core::Sequenced<Core::Clip>>(std::move(clip), 0.0, beats),
      File::createSharedLocalFileLoader({}));
  source.prepare({kRate, kBlock});
  const Core::Clip& played = source.getSequencedClip()->getItem();
  const int clipSamples = played.getBlock().audio.getNumSamples();
  Core::Block input(0, 0);
  Core::Block output(2, kBlock);
  output.context.num_samples = kBlock;
  output.context.tempo = kTempo;
  output.context.sample_rate = kRate;
  output.context.is_playing = true;
  Core::Block copy(2, kBlock);
  const float gain = 1.0f;
  std::int64_t position = 0;

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kBlocksPerRun; ++b) {
          output.clear();
          output.context.beat_position = samplesToBeats(position, kRate, kTempo);
          source.process(input, output);
          benchmark::DoNotOptimize(output.audio.getReadPointer(1, kBlock - 1)[0]);
          position = (position + kBlock) % (clipSamples - kBlock);
        }
      },
      [&] {
        for (int b = 0; b < kBlocksPerRun; ++b) {
          const int start = static_cast<int>((position + b * kBlock) % (clipSamples - kBlock));
          for (int c = 0; c < 2; ++c) {
            const float* from = played.getBlock().audio.getReadPointer(c, start);
            float* to = copy.audio.getWritePointer(c, 0);
            for (int i = 0; i < kBlock; ++i) to[i] = gain * from[i];
          }
          benchmark::DoNotOptimize(copy.audio.getReadPointer(1, kBlock - 1)[0]);
        }
      });
  // Audio seconds per wall second of our side.
  const double audioMsPerRun = 1e3 * kBlocksPerRun * kBlock / kRate;
  const double oursMs = state.counters["ours_ms"];
  state.counters["realtime_factor"] = oursMs > 0.0 ? audioMsPerRun / oursMs : 0.0;
}
BENCHMARK(BM_SourcePlaysStereoClip)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MidiChannelFilter(benchmark::State& state) {
  Processors::MidiChannelFilterProcessor filter;
  filter.prepare({kRate, kBlock});
  Core::Block input(0, 0);
  input.context.num_samples = kBlock;
  for (int i = 0; i < 256; ++i) {
    const auto channel = static_cast<std::uint8_t>(i % 16);
    const auto type = static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x90);
    input.midi.addEvent({2.0 * i, type, channel, static_cast<std::uint8_t>(i % 128), 100});
  }
  Core::Block output(0, 0);
  int block = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    input.parameter_changes.clear();
    // One point per channel parameter, switching half of them each block.
    for (int p = 0; p < 16; ++p) {
      input.parameter_changes.addParameterChange({p, 32.0 * p, ((p + block) % 2) ? 1.0f : 0.0f});
    }
    output.clear();
    seconds += kivo_bench::SecondsOf([&] { filter.process(input, output); });
    benchmark::DoNotOptimize(output.midi.size());
    ++block;
  }
  state.counters["ns_per_event"] = 1e9 * seconds / (static_cast<double>(state.iterations()) * 256.0);
}
BENCHMARK(BM_MidiChannelFilter);

}  // namespace
