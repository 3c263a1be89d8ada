// Cost of the mono pitch corrector (frame 2048, hop 256, formants kept, a
// shift of 300 cents) on espeak-ng speech brought to 44.1 kHz mono:
// realtime_factor = seconds of voice per second of our time, and ratio =
// our time / Rubber Band's (its default engine, real-time mode, one
// channel, the same shift) on the same samples in the same 256-sample
// blocks, both in process, paired by kivo_bench::RunAgainstPeer. espeak-ng
// is the one program started: it runs with the benchmark's mkdtemp folder
// as its home, runtime and temporary folder (so its sound-server client
// leaves nothing behind), and the folder is removed afterwards. Without
// espeak-ng the benchmark is skipped, saying so.
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "music_dsp/instruments/pitch/correction/mono_pitch_shifter.h"
#include "music_dsp_bench_files.h"
#include "peer_ratio.h"

namespace {

using namespace Quillmar::MusicDSP::Instruments::Pitch::Correction;
using music_dsp_bench::HaveTool;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr double kShiftCents = 300.0;

void BM_PitchCorrectorMonoAgainstRubberband(benchmark::State& state) {
  if (!HaveTool("espeak-ng")) {
    state.SkipWithError("espeak-ng is needed for the voice");
    return;
  }
  kivo_bench::ScratchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::vector<float> x = music_dsp_bench::SpokenVoice44k(folder.file("spoken.wav"));
  if (x.empty()) {
    state.SkipWithError("espeak-ng gave no voice at 22.05 or 44.1 kHz");
    return;
  }
  x.resize(x.size() / kBlock * kBlock);

  std::vector<float> y(x.size());
  const float ratio = static_cast<float>(std::pow(2.0, kShiftCents / 1200.0));
  MonoPitchShifter shifter(2048, 256, true);
  shifter.setRatio(ratio);

  using RubberBand::RubberBandStretcher;
  RubberBandStretcher peer(kRate, 1, RubberBandStretcher::OptionProcessRealTime, 1.0, ratio);
  std::vector<float> peerOut(4 * kBlock);

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        shifter.reset();
        shifter.process(x, y);
        benchmark::DoNotOptimize(y.data());
      },
      [&] {
        peer.reset();
        std::size_t produced = 0;
        float* outputs[1] = {peerOut.data()};
        for (std::size_t at = 0; at < x.size(); at += kBlock) {
          const float* inputs[1] = {x.data() + at};
          peer.process(inputs, kBlock, false);
          for (int available = peer.available(); available > 0; available = peer.available()) {
            produced += peer.retrieve(outputs, std::min<std::size_t>(available, peerOut.size()));
          }
          benchmark::DoNotOptimize(peerOut[0]);
        }
        // All it took in came back, less what it still holds (its latency
        // and the part of a window it has yet to finish).
        return produced + peer.getLatency() + 8 * kBlock >= x.size();
      });
  if (state.error_occurred()) return;
  const double audioSeconds = static_cast<double>(x.size()) / kRate;
  state.counters["realtime_factor"] = 1e3 * audioSeconds / state.counters["ours_ms"];
}
BENCHMARK(BM_PitchCorrectorMonoAgainstRubberband)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
