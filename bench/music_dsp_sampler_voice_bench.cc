// 16 sampler voices with the filter on rendering 10 s at 48 kHz stereo in
// 512-sample blocks, against FluidSynth rendering a 16-note chord of 10 s
// with reverb and chorus off, paired by kivo_bench::RunAgainstPeer: ratio =
// our time (the notes started, then rendered) / FluidSynth's whole process
// (skipped when fluidsynth or its General MIDI sound font is missing). Files
// live in a mkdtemp folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "fluidsynth_peer.h"
#include "music_dsp/instruments/sampler_voice.h"

namespace {

using namespace Quillmar::MusicDSP;
using namespace Quillmar::MusicDSP::Instruments::Sampler;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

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

void BM_SamplerVoicesAgainstFluidSynth(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  const std::string mid = folder.file("chord.mid");
  if (!fluidsynth_peer::Available() || !folder.ok() ||
      !fluidsynth_peer::WriteChord(mid, 48, 16, kSeconds)) {
    state.SkipWithError("needs fluidsynth, its General MIDI sound font and a scratch folder");
    return;
  }
  const std::string command = fluidsynth_peer::RenderCommand(mid, folder.file("chord.wav"));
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
  }
  std::vector<float> left(kBlock), right(kBlock);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int v = 0; v < 16; ++v) {
          voices[v]->startNote(60, 0.8f);
          voices[v]->setNote(48 + v);
        }
        for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
          std::fill(left.begin(), left.end(), 0.0f);
          std::fill(right.begin(), right.end(), 0.0f);
          for (auto& voice : voices) voice->renderAdd({left.data(), right.data()}, kBlock);
          benchmark::DoNotOptimize(left[0]);
        }
      },
      [&] { return std::system(command.c_str()) == 0; });
}
BENCHMARK(BM_SamplerVoicesAgainstFluidSynth)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
