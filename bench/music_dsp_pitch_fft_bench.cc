// Cost of the "TimeDomainPitchShifter" processor per second of 48 kHz stereo
// in 512-sample blocks, on the mono mix and on both channels, against the
// peer on the same 60 s file as a whole process (sox's pitch and ffmpeg's
// rubberband; skipped when the tool is missing); and DSP::FFT's real forward
// plus inverse transforms of 1024 and 4096 points against the effect
// layer's kissfft transform of the same size (its inverse scaled by 1 / n,
// as ours is). Every comparison goes through kivo_bench::RunAgainstPeer:
// ratio = our time / the peer's. The file lives in a mkdtemp folder that is
// removed afterwards.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_effect/src/dsplib/fft/fft.h"
#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/dsp/fft.h"
#include "music_dsp/processors/time_domain_pitch_shifter_processor.h"
#include "music_dsp_bench_files.h"

namespace {

using namespace Quillmar::MusicDSP;
using music_dsp_bench::HaveTool;
using music_dsp_bench::WriteStereoWav;

constexpr int kBlock = 512;
constexpr int kRate = 48000;
constexpr int kSeconds = 60;

void RunShifter(benchmark::State& state, bool monoInput, bool againstSox) {
  const std::string tool = againstSox ? "sox" : "ffmpeg";
  if (!HaveTool(tool)) {
    state.SkipWithError(("needs " + tool).c_str());
    return;
  }
  kivo_bench::ScratchFolder folder;
  const std::string path = folder.file("stereo.wav");
  if (!folder.ok() || !WriteStereoWav(path, kRate, kSeconds, 220.0f)) {
    state.SkipWithError("the test file could not be written");
    return;
  }
  // A fifth up: 1.5, 701.955 cents.
  const std::string command =
      againstSox ? "sox '" + path + "' -t f32 /dev/null pitch 701.955"
                 : "ffmpeg -v quiet -y -i '" + path + "' -af rubberband=pitch=1.5 -f f32le /dev/null";
  Processors::TimeDomainPitchShifterProcessor shifter(1024, 256, 2.0f, monoInput);
  shifter.getParameters()[Processors::TimeDomainPitchShifterProcessor::kPitchRatio].setPlainValue(
      1.5f);
  shifter.prepare({kRate, kBlock});
  Core::Block in(2, kBlock), out(2, kBlock);
  in.setNumSamples(kBlock);
  out.setNumSamples(kBlock);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i)
      in.audio.getWritePointer(c, i)[0] = 0.4f * std::sin(0.0288f * i);
  }
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
          shifter.process(in, out);
          benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
        }
      },
      [&] { return std::system(command.c_str()) == 0; });
}

void BM_TimeDomainPitchShifterMonoAgainstSox(benchmark::State& state) {
  RunShifter(state, true, true);
}
void BM_TimeDomainPitchShifterStereoAgainstSox(benchmark::State& state) {
  RunShifter(state, false, true);
}
void BM_TimeDomainPitchShifterMonoAgainstRubberband(benchmark::State& state) {
  RunShifter(state, true, false);
}
void BM_TimeDomainPitchShifterStereoAgainstRubberband(benchmark::State& state) {
  RunShifter(state, false, false);
}
BENCHMARK(BM_TimeDomainPitchShifterMonoAgainstSox)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_TimeDomainPitchShifterStereoAgainstSox)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_TimeDomainPitchShifterMonoAgainstRubberband)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_TimeDomainPitchShifterStereoAgainstRubberband)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_MusicDspFftAgainstKissfft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  DSP::FFT<float> ours;
  ours.init(n);
  ostrel::FFT theirs(n);
  std::vector<float> x(n), back(n);
  for (int i = 0; i < n; ++i) x[i] = std::sin(0.1f * i) + 0.25f * std::cos(0.37f * i);
  std::vector<std::complex<float>> spectrum(n / 2 + 1);
  std::vector<ostrel::FFT::Complex> theirSpectrum(n / 2 + 1);
  constexpr int kRounds = 200;
  const float scale = 1.0f / static_cast<float>(n);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int r = 0; r < kRounds; ++r) {
          if (ours.forwardReal(x.data(), spectrum.data()) != n / 2) return false;
          ours.inverseReal(spectrum.data(), back.data());
          benchmark::DoNotOptimize(back[0]);
        }
        return true;
      },
      [&] {
        for (int r = 0; r < kRounds; ++r) {
          theirs.forward(x.data(), theirSpectrum.data());
          theirs.inverse(theirSpectrum.data(), back.data());
          for (float& v : back) v *= scale;
          benchmark::DoNotOptimize(back[0]);
        }
      });
  state.counters["primary"] = ours.usesFallback() ? 0.0 : 1.0;
}
BENCHMARK(BM_MusicDspFftAgainstKissfft)
    ->Arg(1024)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
