// Cost of the "Chorus" and "Vibrato" processors per second of 48 kHz stereo
// in 512-sample blocks, each reporting ratio = our time over a 60 s signal /
// ffmpeg's chorus or vibrato filter on the same 60 s file as a whole process
// (0 when ffmpeg is missing). The file lives in a mkdtemp folder that is
// removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "music_dsp/core/block.h"
#include "music_dsp/processors/chorus_processor.h"
#include "music_dsp/processors/vibrato_processor.h"
#include "music_dsp_bench_files.h"

namespace {

using namespace Quillmar::MusicDSP;
using music_dsp_bench::CommandSeconds;
using music_dsp_bench::HaveTool;
using music_dsp_bench::MakeStereoWav;
using music_dsp_bench::Seconds;

constexpr int kBlock = 512;
constexpr int kRate = 48000;
constexpr int kSeconds = 60;

Core::Block SignalBlock() {
  Core::Block block(2, kBlock);
  block.setNumSamples(kBlock);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i)
      block.audio.getWritePointer(c, i)[0] = 0.5f * std::sin(0.013f * i + c);
  }
  return block;
}

void RunAgainstFfmpeg(benchmark::State& state, Processors::IProcessor& processor,
                      const std::string& filter) {
  std::string dir;
  const std::string path = HaveTool("ffmpeg") ? MakeStereoWav(dir, kRate, kSeconds, 220.0f) : "";
  processor.prepare({kRate, kBlock});
  auto in = SignalBlock();
  auto out = SignalBlock();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
      processor.process(in, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
    ours += Seconds(start);
    if (!path.empty()) {
      theirs += CommandSeconds("ffmpeg -v quiet -y -i " + path + " -af " + filter +
                               " -f f32le /dev/null");
    }
  }
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
  if (!dir.empty()) std::filesystem::remove_all(dir);
}

void BM_ChorusAgainstFfmpeg(benchmark::State& state) {
  Processors::ChorusProcessor chorus;
  // ffmpeg's chorus with one voice at the processor's defaults: 4 ms delay,
  // 2 ms depth, 1 Hz.
  RunAgainstFfmpeg(state, chorus, "chorus=0.5:0.9:4:0.4:1:2");
}
BENCHMARK(BM_ChorusAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VibratoAgainstFfmpeg(benchmark::State& state) {
  Processors::VibratoProcessor vibrato;
  // d = 0.468 swings a 1 kHz sine by the same 2.93 % as our 4 Hz, 0.5
  // semitone defaults.
  RunAgainstFfmpeg(state, vibrato, "vibrato=f=4:d=0.468");
}
BENCHMARK(BM_VibratoAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
