// Cost of the "Distortion" (Tanh with "X8") and "Echo" (two taps, both
// bands) processors over 60 s of 48 kHz stereo in 512-sample blocks;
// ms_per_second is our time per second of audio, and ratio = our time / the
// time of ffmpeg's asoftclip=type=tanh:oversample=8 or aecho with two delays
// over a 60 s file of the same shape as a whole process, paired by
// kivo_bench::RunAgainstPeer (skipped when ffmpeg is missing).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/peer_ratio.h"
#include "music_dsp_bench_support.h"
#include "music_dsp/processors/distortion_processor.h"
#include "music_dsp/processors/echo_processor.h"

namespace {

using namespace Quillmar::MusicDSP;
using namespace music_dsp_bench;

constexpr int kSeconds = 60;

void Run(Processors::IProcessor& processor, Core::Block& in, Core::Block& out) {
  const int blocks = kSeconds * kRate / kBlock;
  for (int b = 0; b < blocks; ++b) {
    processor.process(in, out);
    benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
  }
}

void Set(Processors::IProcessor& processor, const std::string& name, float plain) {
  Processors::findParameterByName(processor, name)->setPlainValue(plain);
}

void Compare(benchmark::State& state, Processors::IProcessor& processor, const std::string& filter) {
  FfmpegReference reference(kSeconds);
  if (!reference.ok()) {
    state.SkipWithError("needs ffmpeg and a scratch folder");
    return;
  }
  processor.prepare({kRate, kBlock});
  auto in = SineBlock();
  auto out = SineBlock();
  in.context.tempo = 120.0;
  kivo_bench::RunAgainstPeer(
      state, [&] { Run(processor, in, out); }, [&] { return reference.Run(filter); });
  if (!state.error_occurred()) {
    state.counters["ms_per_second"] = state.counters["ours_ms"] / kSeconds;
  }
}

void BM_DistortionAgainstFfmpeg(benchmark::State& state) {
  Processors::DistortionProcessor distortion;
  Processors::findParameterByName(distortion, "Distortion Mode")->setValueFromText("Tanh");
  Processors::findParameterByName(distortion, "Apply Upsampling")->setValueFromText("X8");
  Compare(state, distortion, "asoftclip=type=tanh:oversample=8");
}
BENCHMARK(BM_DistortionAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EchoAgainstFfmpeg(benchmark::State& state) {
  Processors::EchoProcessor echo;
  for (const char* tap : {"Tap 1 ", "Tap 2 "}) {
    Set(echo, std::string(tap) + "Bypass", 0.0f);
    Set(echo, std::string(tap) + "Sync", 0.0f);
    Set(echo, std::string(tap) + "Feedback", 0.3f);
  }
  Set(echo, "Tap 1 Delay Time", 0.06f);
  Set(echo, "Tap 2 Delay Time", 0.1f);
  Set(echo, "HPF Is Active", 1.0f);
  Set(echo, "HPF Frequency", 200.0f);
  Set(echo, "LPF Is Active", 1.0f);
  Set(echo, "LPF Frequency", 6000.0f);
  Compare(state, echo, "aecho=1:1:300|500:0.3|0.3");
}
BENCHMARK(BM_EchoAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
