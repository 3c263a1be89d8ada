// Cost of the "PitchCorrection" processor at 44.1 kHz in 256-sample blocks
// (the tune-to-target sizes), stereo (argument 2) or mono (1), on one of
// three signals: 10 s of an 8-harmonic saw at MIDI 61.3 corrected to the
// chromatic scale (a shift of -30 cents), the same saw over a white noise
// floor 48 dB below it (a recording's floor puts every bin of the spectrum
// in play), or espeak-ng speech (skipped, saying so, without espeak-ng).
// realtime_factor = seconds of audio per second of our time, and ratio =
// our time / Rubber Band's (its default engine, real-time mode, pitch scale
// 2^(-30/1200)) on the same signal and channels in the same blocks, paired
// in process by kivo_bench::RunAgainstPeer. Our side fails when the
// corrected signal does not come through, the peer's when it hands back
// less than the audio it took in, less its latency.
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/music_dsp_bench_files.h"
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

enum Signal { kSaw = 0, kSawOverNoise = 1, kSpeech = 2 };
const char* const kSignalNames[] = {"saw", "saw over a -48 dB noise floor", "speech"};

// The saw, with white noise 48 dB below its RMS when asked.
std::vector<float> Saw(std::size_t length, bool noiseFloor) {
  std::vector<float> x(length);
  double phase = 0.0, power = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    double v = 0.0;
    for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.3 * v);
    power += x[i] * x[i];
    phase = std::fmod(phase + 2.0 * M_PI * kToneHz / kRate, 2.0 * M_PI);
  }
  if (noiseFloor) {
    std::mt19937 rng(48);
    std::normal_distribution<float> noise(
        0.0f, static_cast<float>(std::sqrt(power / static_cast<double>(length)) * std::pow(10.0, -48.0 / 20.0)));
    for (float& v : x) v += noise(rng);
  }
  return x;
}

void BM_PitchCorrectionAgainstRubberband(benchmark::State& state) {
  const auto signal = static_cast<Signal>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  state.SetLabel(std::string(kSignalNames[signal]) + (channels == 2 ? ", stereo" : ", mono"));
  auto processor = Processors::ProcessorFactory::build("PitchCorrection", std::vector<std::string>{});
  if (processor == nullptr) {
    state.SkipWithError("no PitchCorrection processor");
    return;
  }
  if (channels == 1) {
    const std::string mono = R"({"num_input_channels":1})";
    if (!processor->setState({mono.begin(), mono.end()})) {
      state.SkipWithError("the mono engine was refused");
      return;
    }
  }
  std::vector<float> tone;
  if (signal == kSpeech) {
    kivo_bench::ScratchFolder folder;
    if (folder.ok() && music_dsp_bench::HaveTool("espeak-ng")) {
      tone = music_dsp_bench::SpokenVoice44k(folder.file("spoken.wav"));
    }
    if (tone.empty()) {
      state.SkipWithError("espeak-ng gave no voice at 22.05 or 44.1 kHz");
      return;
    }
  } else {
    tone = Saw(static_cast<std::size_t>(kSeconds) * kRate, signal == kSawOverNoise);
  }
  const int blocks = static_cast<int>(tone.size() / kBlock);
  processor->prepare({static_cast<double>(kRate), kBlock});
  Core::Block in(channels, kBlock), out(channels, kBlock);

  using RubberBand::RubberBandStretcher;
  RubberBandStretcher peer(kRate, static_cast<std::size_t>(channels),
                           RubberBandStretcher::OptionProcessRealTime, 1.0,
                           std::pow(2.0, kShiftCents / 1200.0));
  std::vector<float> peerLeft(4 * kBlock), peerRight(4 * kBlock);

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        processor->reset();
        double power = 0.0;
        for (int b = 0; b < blocks; ++b) {
          for (int c = 0; c < channels; ++c) {
            std::copy_n(tone.data() + static_cast<std::size_t>(b) * kBlock, kBlock,
                        in.audio.getWritePointer(c, 0));
          }
          processor->process(in, out);
          for (int c = 0; c < channels; ++c) {
            const float* y = out.audio.getReadPointer(c, 0);
            for (int i = 0; i < kBlock; ++i) power += y[i] * y[i];
          }
        }
        // The corrected signal must have come through, and stayed finite.
        return power > 1e-3 * blocks && std::isfinite(power);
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
        return produced + peer.getLatency() + 8 * kBlock >= static_cast<std::size_t>(blocks) * kBlock;
      });
  if (state.error_occurred()) return;
  state.counters["realtime_factor"] =
      1e3 * blocks * kBlock / kRate / state.counters["ours_ms"];
}
BENCHMARK(BM_PitchCorrectionAgainstRubberband)
    ->ArgsProduct({{kSaw, kSawOverNoise, kSpeech}, {2, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
