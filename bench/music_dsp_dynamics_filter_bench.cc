// Cost of the "Filter" (stereo, cutoff automated every block) and
// "Compressor" processors over 60 s of 48 kHz stereo in 512-sample blocks;
// ms_per_second is our time per second of audio, and ratio = our time / the
// time of ffmpeg's lowpass or acompressor over a 60 s file of the same shape
// as a whole process (0 when ffmpeg is missing).
#include <benchmark/benchmark.h>

#include <chrono>

#include "music_dsp_bench_support.h"
#include "music_dsp/processors/compressor_processor.h"
#include "music_dsp/processors/state_variable_filter_processor.h"

namespace {

using namespace Quillmar::MusicDSP;
using namespace music_dsp_bench;

constexpr int kSeconds = 60;

template <typename BeforeBlock>
double Run(Processors::IProcessor& processor, BeforeBlock beforeBlock) {
  auto in = SineBlock();
  auto out = SineBlock();
  const int blocks = kSeconds * kRate / kBlock;
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < blocks; ++b) {
    in.parameter_changes.clear();
    beforeBlock(in, b);
    processor.process(in, out);
    benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
  }
  return Seconds(start);
}

void Report(benchmark::State& state, double ours, double theirs, int runs) {
  state.counters["ms_per_second"] = runs > 0 ? 1000.0 * ours / (runs * kSeconds) : 0.0;
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
}

void BM_FilterAgainstFfmpeg(benchmark::State& state) {
  FfmpegReference reference(kSeconds);
  Processors::StateVariableFilterProcessor filter;
  filter.prepare({kRate, kBlock});
  double ours = 0.0, theirs = 0.0;
  int runs = 0;
  for (auto _ : state) {
    ours += Run(filter, [](Core::Block& in, int b) {
      in.parameter_changes.addParameterChange(
          {Processors::StateVariableFilterProcessor::kCutoffFreq, 0.0,
           0.4f + 0.2f * static_cast<float>(b % 50) / 50.0f});
    });
    theirs += reference.Time("lowpass=f=1000:width_type=q:width=1");
    ++runs;
  }
  Report(state, ours, theirs, runs);
}
BENCHMARK(BM_FilterAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompressorAgainstFfmpeg(benchmark::State& state) {
  FfmpegReference reference(kSeconds);
  Processors::CompressorProcessor compressor;
  Processors::findParameterByName(compressor, "Threshold dB")->setPlainValue(-20.0f);
  Processors::findParameterByName(compressor, "Ratio")->setPlainValue(4.0f);
  compressor.prepare({kRate, kBlock});
  double ours = 0.0, theirs = 0.0;
  int runs = 0;
  for (auto _ : state) {
    ours += Run(compressor, [](Core::Block&, int) {});
    theirs += reference.Time("acompressor=threshold=0.1:ratio=4:detection=peak");
    ++runs;
  }
  Report(state, ours, theirs, runs);
}
BENCHMARK(BM_CompressorAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
