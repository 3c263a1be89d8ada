// One second of 48 kHz mono through the "DDSPEffect" processor, built from
// its settings as a graph would build it: the test network (2 inputs, a
// 16-unit recurrent layer, 60 harmonics and 65 noise magnitudes out,
// weights from a fixed seed) at 250 frames per second, run at the host rate
// or downsampled to 16 kHz. realtime_factor is seconds of audio per second
// of processing (above 1 keeps up in real time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/processor_factory.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr int kBlocksPerSecond = 100;

void BM_DDSPEffectSecondOf48kHz(benchmark::State& state) {
  const double internalRate = static_cast<double>(state.range(0));
  const auto net = ddsp_test::DDSPTestNetwork::make(60, 65);
  auto loader = std::make_shared<ddsp_test::MemoryLoader>();
  const std::string settings =
      R"({"ddsp_effect_settings":)" +
      ddsp_test::effectSettings(ddsp_test::effectConfig(), ddsp_test::serveNetwork(net, *loader),
                                internalRate) +
      "}";
  auto processor = Processors::ProcessorFactory::build("DDSPEffect", settings, loader);
  processor->prepare({kRate, kBlock});

  // A buzzy 196 Hz tone with a slow vibrato, so pitch frames are voiced.
  Core::Block in(2, kBlock), out(2, kBlock);
  in.setNumSamples(kBlock);
  out.setNumSamples(kBlock);
  std::int64_t position = 0;
  auto fill = [&] {
    for (int i = 0; i < kBlock; ++i, ++position) {
      const double t = static_cast<double>(position) / kRate;
      const double f = 196.0 * (1.0 + 0.01 * std::sin(2.0 * 3.14159265 * 5.0 * t));
      double x = 0.0;
      for (int h = 1; h <= 6; ++h) x += std::sin(2.0 * 3.14159265 * f * h * t) / h;
      for (int c = 0; c < 2; ++c) in.audio.getWritePointer(c, 0)[i] = static_cast<float>(0.2 * x);
    }
  };
  fill();
  bool sound = false, finite = true;
  std::chrono::steady_clock::duration elapsed{};
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      fill();
      const auto start = std::chrono::steady_clock::now();
      processor->process(in, out);
      elapsed += std::chrono::steady_clock::now() - start;
      // The processor answers no status: a refused block is silent, a broken
      // one not finite.
      const float* y = out.audio.getReadPointer(0, 0);
      for (int i = 0; i < kBlock; ++i) {
        finite = finite && std::isfinite(y[i]);
        sound = sound || y[i] != 0.0f;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  state.counters["realtime_factor"] = static_cast<double>(state.iterations()) / seconds;
  if (!finite) state.SkipWithError("the effect produced a sample that is not finite");
  if (!sound) state.SkipWithError("the effect rendered only silence");
}
BENCHMARK(BM_DDSPEffectSecondOf48kHz)
    ->ArgName("internal_rate")
    ->Arg(0)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
