// Cost of the "Filter" (stereo, cutoff automated every block) and
// "Compressor" processors over 60 s of 48 kHz stereo in 512-sample blocks;
// ms_per_second is our time per second of audio, and ratio = our time / the
// time of ffmpeg's lowpass or acompressor over a 60 s file of the same shape
// as a whole process (0 when ffmpeg is missing).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/peer_ratio.h"
#include "music_dsp_bench_support.h"
#include "music_dsp/processors/compressor_processor.h"
#include "music_dsp/processors/state_variable_filter_processor.h"

namespace {

using namespace Quillmar::MusicDSP;
using namespace music_dsp_bench;

constexpr int kSeconds = 60;

// Pairs 60 s of the processor, beforeBlock(in, b) ahead of each block, with
// one ffmpeg run of the filter.
template <typename BeforeBlock>
void Compare(benchmark::State& state, Processors::IProcessor& processor, const std::string& filter,
             BeforeBlock beforeBlock) {
  FfmpegReference reference(kSeconds);
  if (!reference.ok()) {
    state.SkipWithError("needs ffmpeg and a scratch folder");
    return;
  }
  processor.prepare({kRate, kBlock});
  auto in = SineBlock();
  auto out = SineBlock();
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const int blocks = kSeconds * kRate / kBlock;
        for (int b = 0; b < blocks; ++b) {
          in.parameter_changes.clear();
          beforeBlock(in, b);
          processor.process(in, out);
          benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
        }
      },
      [&] { return reference.Run(filter); });
  if (!state.error_occurred()) {
    state.counters["ms_per_second"] = state.counters["ours_ms"] / kSeconds;
  }
}

void BM_FilterAgainstFfmpeg(benchmark::State& state) {
  Processors::StateVariableFilterProcessor filter;
  Compare(state, filter, "lowpass=f=1000:width_type=q:width=1", [](Core::Block& in, int b) {
    in.parameter_changes.addParameterChange(
        {Processors::StateVariableFilterProcessor::kCutoffFreq, 0.0,
         0.4f + 0.2f * static_cast<float>(b % 50) / 50.0f});
  });
}
BENCHMARK(BM_FilterAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompressorAgainstFfmpeg(benchmark::State& state) {
  Processors::CompressorProcessor compressor;
  Processors::findParameterByName(compressor, "Threshold dB")->setPlainValue(-20.0f);
  Processors::findParameterByName(compressor, "Ratio")->setPlainValue(4.0f);
  Compare(state, compressor, "acompressor=threshold=0.1:ratio=4:detection=peak",
          [](Core::Block&, int) {});
}
BENCHMARK(BM_CompressorAgainstFfmpeg)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
