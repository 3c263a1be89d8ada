// Cost of the "Reverb" processor per second of 48 kHz stereo in 512-sample
// blocks, paired by kivo_bench::RunAgainstPeer with sox's reverb on the same
// 60 s as a file, as a whole process: ratio = our time / sox's (skipped
// without sox); the reverb's
// cost on silence after a loud burst against its cost on noise (a tail
// settling into denormals would show here); and the realtime factor of the
// filter-bank vocoder with 48 bands of 3 filters at 48 kHz. The file lives
// in a mkdtemp folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/filterbank_vocoder_processor.h"
#include "music_dsp/processors/reverb_processor.h"
#include "music_dsp_bench_files.h"

namespace {

using namespace Quillmar::MusicDSP;
using music_dsp_bench::HaveTool;
using music_dsp_bench::RunCommand;
using music_dsp_bench::Seconds;
using music_dsp_bench::WriteStereoWav;

constexpr int kBlock = 512;
constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kBlocksPerSecond = kRate / kBlock;

float noise(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
}

Core::Block Block(int channels, bool filled, std::uint32_t seed = 1) {
  Core::Block block(channels, kBlock);
  block.setNumSamples(kBlock);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < kBlock; ++i) {
      block.audio.getWritePointer(c, i)[0] =
          filled ? 0.5f * std::sin(0.013f * i + c) + 0.1f * noise(seed) : 0.0f;
    }
  }
  return block;
}

void BM_ReverbAgainstSox(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  const std::string path = folder.file("stereo.wav");
  if (!HaveTool("sox") || !folder.ok() || !WriteStereoWav(path, kRate, kSeconds, 220.0f)) {
    state.SkipWithError("needs sox and a scratch folder");
    return;
  }
  const std::string command = "sox -q '" + path + "' -t f32 /dev/null reverb 50 50 100";
  Processors::ReverbProcessor reverb;
  reverb.prepare({kRate, kBlock});
  auto in = Block(2, true);
  auto out = Block(2, false);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kSeconds * kBlocksPerSecond; ++b) {
          reverb.process(in, out);
          benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
        }
      },
      [&] { return RunCommand(command); });
  if (!state.error_occurred()) {
    state.counters["ms_per_second"] = state.counters["ours_ms"] / kSeconds;
  }
}
BENCHMARK(BM_ReverbAgainstSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Time per block of silence 60 s after a burst (the tail has died long
// before), against the time per block of noise.
void BM_ReverbSilenceAfterBurstVsNoise(benchmark::State& state) {
  Processors::ReverbProcessor reverb;
  reverb.getParameters()[Processors::ReverbProcessor::kDecayTime].setPlainValue(3.0f);
  reverb.prepare({kRate, kBlock});
  auto loud = Block(2, true);
  loud.audio.applyGain(8.0f);
  auto silent = Block(2, false);
  auto out = Block(2, false);
  double silence = 0.0, noisy = 0.0;
  for (auto _ : state) {
    reverb.reset();
    for (int b = 0; b < kBlocksPerSecond / 2; ++b) reverb.process(loud, out);
    for (int b = 0; b < 60 * kBlocksPerSecond; ++b) reverb.process(silent, out);
    auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < 4 * kBlocksPerSecond; ++b) {
      reverb.process(silent, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
    silence += Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int b = 0; b < 4 * kBlocksPerSecond; ++b) {
      reverb.process(loud, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
    noisy += Seconds(start);
  }
  const double blocks = 4.0 * kBlocksPerSecond * static_cast<double>(state.iterations());
  state.counters["silence_us_per_block"] = 1e6 * silence / blocks;
  state.counters["noise_us_per_block"] = 1e6 * noisy / blocks;
  state.counters["silence_over_noise"] = noisy > 0.0 ? silence / noisy : 0.0;
}
BENCHMARK(BM_ReverbSilenceAfterBurstVsNoise)->Unit(benchmark::kMillisecond)->Iterations(2);

// 48 bands of 3 filters on a stereo carrier at 48 kHz: seconds of audio per
// second of processing.
void BM_FilterbankVocoderRealtimeFactor(benchmark::State& state) {
  Processors::NonInteractive::FilterbankVocoderProcessor vocoder;
  vocoder.prepare({kRate, kBlock});
  auto in = Block(4, true);
  auto out = Block(2, false);
  double spent = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      vocoder.process(in, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
    spent += Seconds(start);
  }
  state.counters["realtime_factor"] =
      spent > 0.0 ? static_cast<double>(state.iterations()) / spent : 0.0;
}
BENCHMARK(BM_FilterbankVocoderRealtimeFactor)->Unit(benchmark::kMillisecond);

}  // namespace
