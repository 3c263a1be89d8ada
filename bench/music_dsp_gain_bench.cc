// Cost of the "Gain" processor per second of 48 kHz stereo in 512-sample
// blocks. BM_GainWithQueue carries a gain queue in every block (the
// per-sample conversion of the queue's value) and reports
// ratio = its time / the same processor without a queue; BM_GainAgainstFfmpeg
// reports ratio = our time over a 60 s file / ffmpeg's volume filter on the
// same file as a whole process (0 when ffmpeg is missing). The file lives in
// a mkdtemp folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/gain_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr int kRate = 48000;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

Core::Block NoiseBlock() {
  Core::Block block(2, kBlock);
  block.setNumSamples(kBlock);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) block.audio.getWritePointer(c, i)[0] = std::sin(0.01f * i + c);
  }
  return block;
}

// Runs `blocks` blocks through a prepared processor; with a queue, each
// block carries two gain points.
double RunGain(Processors::GainProcessor& gain, Core::Block& in, Core::Block& out, int blocks,
               bool withQueue) {
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < blocks; ++b) {
    in.parameter_changes.clear();
    if (withQueue) {
      in.parameter_changes.addParameterChange({0, 0.0, 0.6f + 0.001f * static_cast<float>(b % 7)});
      in.parameter_changes.addParameterChange({0, 300.0, 0.62f});
    }
    gain.process(in, out);
    benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
  }
  return Seconds(start);
}

void BM_GainWithQueue(benchmark::State& state) {
  Processors::GainProcessor withQueue, plain;
  withQueue.prepare({kRate, kBlock});
  plain.prepare({kRate, kBlock});
  auto in = NoiseBlock();
  auto out = NoiseBlock();
  const int blocksPerSecond = kRate / kBlock;
  double ours = 0.0, reference = 0.0;
  for (auto _ : state) {
    ours += RunGain(withQueue, in, out, blocksPerSecond, true);
    reference += RunGain(plain, in, out, blocksPerSecond, false);
  }
  state.counters["ratio"] = reference > 0.0 ? ours / reference : 0.0;
}
BENCHMARK(BM_GainWithQueue)->Unit(benchmark::kMillisecond);

// A settled "Gain" processor (fixed -6 dB, the smoother at rest) over one
// second of 48 kHz in 512-sample blocks for 1, 2 and 8 channels, against a
// plain copy-and-scale of the same samples; ns_per_frame_channel is ours.
void BM_GainSettledAgainstPlainScale(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  Processors::GainProcessor gain(-6.0f, channels, channels);
  gain.prepare({kRate, kBlock});
  Core::Block in(channels, kBlock), out(channels, kBlock);
  in.setNumSamples(kBlock);
  out.setNumSamples(kBlock);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < kBlock; ++i) in.audio.getWritePointer(c, i)[0] = std::sin(0.01f * i + c);
  }
  // Past the glide from the initial state, so every timed block is settled.
  for (int b = 0; b < 8; ++b) gain.process(in, out);
  const float g = std::pow(10.0f, -6.0f / 20.0f);
  const int blocks = kRate / kBlock;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < blocks; ++b) gain.process(in, out);
        benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
      },
      [&] {
        for (int b = 0; b < blocks; ++b) {
          for (int c = 0; c < channels; ++c) {
            const float* x = in.audio.getReadPointer(c, 0);
            float* y = out.audio.getWritePointer(c, 0);
            for (int i = 0; i < kBlock; ++i) y[i] = x[i] * g;
          }
          benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
      });
  state.counters["ns_per_frame_channel"] =
      1e6 * state.counters["ours_ms"] / (static_cast<double>(blocks) * kBlock * channels);
}
BENCHMARK(BM_GainSettledAgainstPlainScale)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_GainAgainstFfmpeg(benchmark::State& state) {
  const int seconds = 60;
  char pattern[] = "/tmp/kivo_gain_bench_XXXXXX";
  const std::string dir = mkdtemp(pattern) ? pattern : "";
  const std::string path = dir + "/stereo60.wav";
  const bool haveFfmpeg = !dir.empty() && std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  if (haveFfmpeg) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info)) {
      std::vector<float> frames(2 * kRate);
      for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.5f * std::sin(0.013f * i);
      for (int s = 0; s < seconds; ++s) sf_writef_float(file, frames.data(), kRate);
      sf_close(file);
    }
  }
  Processors::GainProcessor gain(-6.0f);
  gain.prepare({kRate, kBlock});
  auto in = NoiseBlock();
  auto out = NoiseBlock();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours += RunGain(gain, in, out, seconds * kRate / kBlock, false);
    if (haveFfmpeg) {
      const auto start = std::chrono::steady_clock::now();
      const std::string command =
          "ffmpeg -v quiet -y -i " + path + " -af volume=-6dB -f f32le /dev/null";
      if (std::system(command.c_str()) == 0) theirs += Seconds(start);
    }
  }
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
  if (!dir.empty()) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GainAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
