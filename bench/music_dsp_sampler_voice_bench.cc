// 16 sampler voices with the filter on rendering 10 s at 48 kHz stereo in
// 512-sample blocks, against FluidSynth rendering a 16-note chord of 10 s
// with reverb and chorus off: ratio = our wall time / FluidSynth's whole
// process (0 when fluidsynth or its General MIDI sound font is missing).
// Files live in a mkdtemp folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fluidsynth_peer.h"
#include "music_dsp/instruments/sampler_voice.h"

namespace {

using namespace Quillmar::MusicDSP;
using namespace Quillmar::MusicDSP::Instruments::Sampler;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A looping stereo tone of 2 s as every voice's sample.
std::shared_ptr<SampleCollection> Tone() {
  Core::AudioBuffer audio(2, 2 * kRate);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 2 * kRate; ++i) {
      audio.getWritePointer(c, i)[0] = 0.2f * std::sin(2.0f * 3.14159265f * 261.63f * i / kRate);
    }
  }
  SamplerSampleSettings sample;
  sample.clip = SamplerClip(audio, 0, 2 * kRate, 0.5 * kRate, 1.5 * kRate, 1024.0, false, true, "",
                            kRate);
  sample.baseMidiNote = 60;
  auto samples = std::make_shared<SampleCollection>();
  samples->push_back(std::move(sample));
  return samples;
}

double RenderOurs() {
  const auto samples = Tone();
  SamplerVoiceSettings settings;
  settings.filter.bypass = false;
  settings.filter.cutoff = DSP::ExponentialSmoothedValue<float, 0>(2000.0f);
  std::vector<std::unique_ptr<SamplerVoice>> voices;
  for (int v = 0; v < 16; ++v) {
    voices.push_back(std::make_unique<SamplerVoice>(samples, std::make_unique<SamplePlayer>(),
                                                    std::make_unique<SamplerVoiceSubtractiveStage>(),
                                                    settings));
    voices.back()->prepare(kRate);
    voices.back()->startNote(60, 0.8f);
    voices.back()->setNote(48 + v);
  }
  std::vector<float> left(kBlock), right(kBlock);
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (auto& voice : voices) voice->renderAdd({left.data(), right.data()}, kBlock);
    benchmark::DoNotOptimize(left[0]);
  }
  return Seconds(start);
}

double RenderFluidSynth(const std::filesystem::path& folder) {
  const std::string mid = (folder / "chord.mid").string();
  if (!fluidsynth_peer::WriteChord(mid, 48, 16, kSeconds)) return 0.0;
  return fluidsynth_peer::RenderSeconds(mid, (folder / "chord.wav").string());
}

void BM_SamplerVoicesAgainstFluidSynth(benchmark::State& state) {
  char pattern[] = "/tmp/sampler_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path folder(pattern);
  const bool peer = fluidsynth_peer::Available();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours += RenderOurs();
    if (peer) theirs += RenderFluidSynth(folder);
  }
  std::filesystem::remove_all(folder);
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_SamplerVoicesAgainstFluidSynth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
