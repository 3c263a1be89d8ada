// 16 SubSynth voices (three sawtooth oscillators each, low-pass filter on)
// rendering 10 s of 48 kHz stereo in 512-sample blocks: realtime_factor =
// seconds of audio per second of wall time; ratio = our wall time /
// FluidSynth's whole run rendering a 16-note chord of 10 s with reverb and
// chorus off (0 when fluidsynth or its sound font is missing). Files live in
// a mkdtemp folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "fluidsynth_peer.h"
#include "music_dsp/instruments/sub_synth.h"

namespace {

using namespace Quillmar::MusicDSP;
using namespace Quillmar::MusicDSP::Instruments::SubSynth;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;
constexpr int kVoices = 16;

double RenderOurs() {
  const auto collection = std::make_shared<const DSP::WavetableCollection>(20.0f, 22050.0f, 2.0f);
  auto synth = makeSubSynth(collection, kVoices);
  SubSynthSettings settings;
  settings.polyphony = kVoices;
  for (int k = 0; k < 3; ++k) {
    settings.oscillatorGroup.oscillatorOn[k] = true;
    settings.oscillatorGroup.waveform[k] = 1;
    settings.oscillatorGroup.fine[k] = 0.1f * k;
  }
  settings.subtractiveStage.cutoffFrequency = SmoothedValue(2000.0f);
  settings.subtractiveStage.resonance = SmoothedValue(2.0f);
  synth->prepare(kRate, kBlock);
  synth->setSettings(settings);
  synth->reset();
  for (int v = 0; v < kVoices; ++v) {
    Core::MidiEvent on;
    on.type = 0x90;
    on.data1 = static_cast<std::uint8_t>(48 + v);
    on.data2 = 100;
    synth->handleMidiEvent(on);
  }
  std::vector<float> left(kBlock), right(kBlock);
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    synth->setSettings(settings);
    synth->render({{left.data(), right.data()}, kBlock, 120.0, b * 0.0213});
    benchmark::DoNotOptimize(left[0]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SubSynthVoicesAgainstFluidSynth(benchmark::State& state) {
  char pattern[] = "/tmp/sub_synth_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path folder(pattern);
  const std::string mid = (folder / "chord.mid").string();
  const bool peer = fluidsynth_peer::Available() && fluidsynth_peer::WriteChord(mid, 48, kVoices, kSeconds);
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours += RenderOurs();
    if (peer) theirs += fluidsynth_peer::RenderSeconds(mid, (folder / "chord.wav").string());
  }
  std::filesystem::remove_all(folder);
  state.counters["realtime_factor"] = ours > 0.0 ? kSeconds * state.iterations() / ours : 0.0;
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_SubSynthVoicesAgainstFluidSynth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
