// Cost of the "PitchCorrection" processor, stereo at 44.1 kHz in 256-sample
// blocks (the tune-to-target sizes), correcting 10 s of an 8-harmonic saw at
// MIDI 61.3 to the chromatic scale (a shift of -30 cents):
// realtime_factor = seconds of audio per second of our time, and ratio =
// our time / Rubber Band's (its default engine, real-time mode, pitch scale
// 2^(-30/1200)) on the same stereo signal in the same blocks, paired in
// process by kivo_bench::RunAgainstPeer. Our side fails when the corrected
// tone does not come through, the peer's when it hands back less than the
// audio it took in, less its latency. No file and no program is involved.
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/processor_factory.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kSeconds = 10;
constexpr double kToneHz = 282.03;  // MIDI 61.3
constexpr double kShiftCents = -30.0;

std::vector<float> Saw(std::size_t length) {
  std::vector<float> x(length);
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    double v = 0.0;
    for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.3 * v);
    phase = std::fmod(phase + 2.0 * M_PI * kToneHz / kRate, 2.0 * M_PI);
  }
  return x;
}

void BM_PitchCorrectionAgainstRubberband(benchmark::State& state) {
  auto processor = Processors::ProcessorFactory::build("PitchCorrection", std::vector<std::string>{});
  if (processor == nullptr) {
    state.SkipWithError("no PitchCorrection processor");
    return;
  }
  processor->prepare({static_cast<double>(kRate), kBlock});
  Core::Block in(2, kBlock), out(2, kBlock);
  const int blocks = kSeconds * kRate / kBlock;
  const std::vector<float> tone = Saw(static_cast<std::size_t>(blocks) * kBlock);

  using RubberBand::RubberBandStretcher;
  RubberBandStretcher peer(kRate, 2, RubberBandStretcher::OptionProcessRealTime, 1.0,
                           std::pow(2.0, kShiftCents / 1200.0));
  std::vector<float> peerLeft(4 * kBlock), peerRight(4 * kBlock);

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        processor->reset();
        for (int b = 0; b < blocks; ++b) {
          for (int c = 0; c < 2; ++c) {
            std::copy_n(tone.data() + static_cast<std::size_t>(b) * kBlock, kBlock,
                        in.audio.getWritePointer(c, 0));
          }
          processor->process(in, out);
          benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
        }
        // The corrected tone must have come through.
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
          for (int i = 0; i < kBlock; ++i) {
            peak = std::max(peak, std::fabs(out.audio.getReadPointer(c, 0)[i]));
          }
        }
        return peak > 0.1f && peak < 2.0f;
      },
      [&] {
        peer.reset();
        std::size_t produced = 0;
        float* outputs[2] = {peerLeft.data(), peerRight.data()};
        for (int b = 0; b < blocks; ++b) {
          const float* inputs[2] = {tone.data() + static_cast<std::size_t>(b) * kBlock,
                                    tone.data() + static_cast<std::size_t>(b) * kBlock};
          peer.process(inputs, kBlock, false);
          for (int available = peer.available(); available > 0; available = peer.available()) {
            produced += peer.retrieve(outputs, std::min<std::size_t>(available, peerLeft.size()));
          }
          benchmark::DoNotOptimize(peerLeft[0]);
        }
        // All it took in came back, less what it still holds (its latency
        // and the part of a window it has yet to finish).
        return produced + peer.getLatency() + 8 * kBlock >= tone.size();
      });
  if (state.error_occurred()) return;
  state.counters["realtime_factor"] = 1e3 * kSeconds / state.counters["ours_ms"];
}
BENCHMARK(BM_PitchCorrectionAgainstRubberband)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
