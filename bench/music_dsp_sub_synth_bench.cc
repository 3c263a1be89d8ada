// 16 SubSynth voices (three sawtooth oscillators each, low-pass filter on)
// rendering 10 s of 48 kHz stereo in 512-sample blocks: realtime_factor =
// seconds of audio per second of wall time; ratio = our wall time /
// FluidSynth's whole run rendering a 16-note chord of 10 s with reverb and
// chorus off (0 when fluidsynth or its sound font is missing).
// The "SubSynth" processor (default sound, Poly with 6 voices) playing a
// melody that abc2midi made, block by block with its events: the same two
// counters against FluidSynth rendering that file with a sawtooth lead.
// Files live in mkdtemp folders that are removed afterwards.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "fluidsynth_peer.h"
#include "music_dsp/instruments/sub_synth.h"
#include "music_dsp/processors/sub_synth_processor.h"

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

// The melody of the end-to-end test, eight times over: 32 s at 120 bpm.
bool WriteMelody(const std::filesystem::path& folder, const std::string& mid) {
  {
    std::ofstream abc(folder / "melody.abc");
    abc << "X:1\nT:melody\nM:4/4\nL:1/8\nQ:1/4=120\n%%MIDI program 81\nK:C\n";
    for (int k = 0; k < 8; ++k) abc << "C z E z G z c z | B z G z A z F z |\n";
  }
  const std::string command =
      "abc2midi " + (folder / "melody.abc").string() + " -o " + mid + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Note events at their samples at 120 bpm.
std::vector<std::pair<std::int64_t, Core::MidiEvent>> SampleEvents(const std::string& mid) {
  std::vector<std::pair<std::int64_t, Core::MidiEvent>> events;
  for (const auto& track : File::MidiFile::loadMidiFromFile(mid).tracks) {
    for (const auto& e : track) {
      if (e.type == 0x80 || e.type == 0x90) {
        events.push_back({static_cast<std::int64_t>(e.time * kRate / 2.0), e});
      }
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return events;
}

double PlayMelody(const std::vector<std::pair<std::int64_t, Core::MidiEvent>>& events,
                  std::int64_t totalSamples) {
  Processors::SubSynthProcessor processor;
  processor.prepare({static_cast<double>(kRate), kBlock});
  Core::Block input(0, 0), output(2, kBlock);
  input.context.num_samples = kBlock;
  input.context.tempo = 120.0;
  output.context.num_samples = kBlock;
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t at = 0; at < totalSamples; at += kBlock) {
    input.midi.clear();
    for (; next < events.size() && events[next].first < at + kBlock; ++next) {
      Core::MidiEvent e = events[next].second;
      e.time = static_cast<double>(events[next].first - at);
      input.midi.addEvent(e);
    }
    input.context.beat_position = 2.0 * static_cast<double>(at) / kRate;
    processor.process(input, output);
    benchmark::DoNotOptimize(output.audio.getWritePointer(0, 0)[0]);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SubSynthProcessorMelodyAgainstFluidSynth(benchmark::State& state) {
  char pattern[] = "/tmp/sub_synth_melody_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path folder(pattern);
  const std::string mid = (folder / "melody.mid").string();
  if (!WriteMelody(folder, mid)) {
    std::filesystem::remove_all(folder);
    state.SkipWithError("abc2midi is not installed");
    return;
  }
  const auto events = SampleEvents(mid);
  // The last event and a second of release.
  const std::int64_t total = (events.empty() ? 0 : events.back().first) + kRate;
  const bool peer = fluidsynth_peer::Available();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours += PlayMelody(events, total);
    if (peer) theirs += fluidsynth_peer::RenderSeconds(mid, (folder / "melody.wav").string());
  }
  std::filesystem::remove_all(folder);
  const double seconds = static_cast<double>(total) / kRate * static_cast<double>(state.iterations());
  state.counters["realtime_factor"] = ours > 0.0 ? seconds / ours : 0.0;
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_SubSynthProcessorMelodyAgainstFluidSynth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
