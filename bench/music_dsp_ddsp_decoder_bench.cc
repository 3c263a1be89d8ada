// One DDSP model frame: the decoder on the test network (2 inputs, a
// 16-unit recurrent layer, 64 harmonics and 65 noise magnitudes out, weights
// from a fixed seed) and the model processor's conditioning of its output,
// per frame. A model running at 250 frames/s has 4000 us per frame;
// share_of_frame_period is the measured frame time over that period (below 1
// keeps up in real time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "music_dsp/instruments/ddsp_effect_factory.h"
#include "music_dsp/instruments/ddsp_model_processor.h"

namespace {

using namespace Quillmar::MusicDSP::Instruments::DDSPEffect;

constexpr double kFramePeriodUs = 1e6 / 250.0;
constexpr int kHarmonics = 64;
constexpr int kNoise = 65;

// Forwards to the decoder and counts the runs that failed, so every timed
// decode has its status checked.
struct CheckedDecoder : IDDSPDecoder {
  explicit CheckedDecoder(std::unique_ptr<IDDSPDecoder> inner_) : inner(std::move(inner_)) {}
  int getOutputSize() override { return inner->getOutputSize(); }
  bool decode(float f0, float loudness, kivocore::span<float> out) override {
    const bool ok = inner->decode(f0, loudness, out);
    failures += ok ? 0 : 1;
    return ok;
  }
  void reset() override { inner->reset(); }
  std::string getState() override { return inner->getState(); }
  std::unique_ptr<IDDSPDecoder> inner;
  long failures = 0;
};

std::unique_ptr<IDDSPDecoder> buildDecoder() {
  const auto net = ddsp_test::DDSPTestNetwork::make(kHarmonics, kNoise);
  ddsp_test::MemoryLoader loader;
  return DDSPEffectFactory::buildDDSPDecoder(ddsp_test::serveNetwork(net, loader), loader);
}

DDSPEffectConfig benchConfig() {
  DDSPEffectConfig c{};
  c.model_training_frames_per_second = 250.0f;
  c.model_training_frame_size = 64;
  c.model_num_harmonics = kHarmonics;
  c.model_num_noise_mags = kNoise;
  c.model_noise_mags_bias = -5.0f;
  return c;
}

void reportShare(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double us = std::chrono::duration<double, std::micro>(elapsed).count();
  const double perFrame = us / static_cast<double>(state.iterations());
  state.counters["frame_us"] = perFrame;
  state.counters["share_of_frame_period"] = perFrame / kFramePeriodUs;
}

void BM_DDSPDecoderFrame(benchmark::State& state) {
  auto decoder = std::make_unique<CheckedDecoder>(buildDecoder());
  std::vector<float> out(static_cast<std::size_t>(decoder->getOutputSize()));
  float f0 = 0.0f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    decoder->decode(f0, 0.5f, out);
    f0 = f0 < 1.0f ? f0 + 0.001f : 0.0f;
    benchmark::DoNotOptimize(out.data());
  }
  reportShare(state, std::chrono::steady_clock::now() - start);
  if (decoder->failures != 0) state.SkipWithError("a decode failed");
}
BENCHMARK(BM_DDSPDecoderFrame)->Unit(benchmark::kMicrosecond);

void BM_DDSPDecoderAndModelProcessorFrame(benchmark::State& state) {
  auto owned = std::make_unique<CheckedDecoder>(buildDecoder());
  CheckedDecoder* decoder = owned.get();
  DDSPModelProcessor processor(std::move(owned), benchConfig());
  processor.prepare(48000.0);
  DDSPSynthParams params;
  params.harmonicDistribution.assign(kHarmonics, 0.0f);
  params.noiseMagnitudes.assign(kNoise, 0.0f);
  float pitch = 40.0f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    processor.process(true, pitch, -20.0f, params);
    pitch = pitch < 90.0f ? pitch + 0.01f : 40.0f;
    benchmark::DoNotOptimize(params.harmonicDistribution.data());
  }
  reportShare(state, std::chrono::steady_clock::now() - start);
  if (decoder->failures != 0) state.SkipWithError("a decode failed");
}
BENCHMARK(BM_DDSPDecoderAndModelProcessorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
