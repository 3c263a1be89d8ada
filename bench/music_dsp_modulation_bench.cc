// Cost of the "Chorus" and "Vibrato" processors per second of 48 kHz stereo
// in 512-sample blocks, each paired by kivo_bench::RunAgainstPeer with
// ffmpeg's chorus or vibrato filter on the same 60 s as a file, as a whole
// process: ratio = our time / ffmpeg's (skipped without ffmpeg). The file
// lives in a mkdtemp folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/chorus_processor.h"
#include "music_dsp/processors/vibrato_processor.h"
#include "music_dsp_bench_files.h"

namespace {

using namespace Quillmar::MusicDSP;
using music_dsp_bench::HaveTool;
using music_dsp_bench::RunCommand;
using music_dsp_bench::WriteStereoWav;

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
  kivo_bench::ScratchFolder folder;
  const std::string path = folder.file("stereo.wav");
  if (!HaveTool("ffmpeg") || !folder.ok() || !WriteStereoWav(path, kRate, kSeconds, 220.0f)) {
    state.SkipWithError("needs ffmpeg and a scratch folder");
    return;
  }
  const std::string command =
      "ffmpeg -v quiet -y -i '" + path + "' -af " + filter + " -f f32le /dev/null";
  processor.prepare({kRate, kBlock});
  auto in = SignalBlock();
  auto out = SignalBlock();
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
          processor.process(in, out);
          benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
        }
      },
      [&] { return RunCommand(command); });
}

void BM_ChorusAgainstFfmpeg(benchmark::State& state) {
  Processors::ChorusProcessor chorus;
  // ffmpeg's chorus with one voice at the processor's defaults: 4 ms delay,
  // 2 ms depth, 1 Hz.
  RunAgainstFfmpeg(state, chorus, "chorus=0.5:0.9:4:0.4:1:2");
}
BENCHMARK(BM_ChorusAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VibratoAgainstFfmpeg(benchmark::State& state) {
  Processors::VibratoProcessor vibrato;
  // d = 0.468 swings a 1 kHz sine by the same 2.93 % as our 4 Hz, 0.5
  // semitone defaults.
  RunAgainstFfmpeg(state, vibrato, "vibrato=f=4:d=0.468");
}
BENCHMARK(BM_VibratoAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
