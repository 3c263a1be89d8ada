// 16 SubSynth voices (three sawtooth oscillators each, low-pass filter on)
// rendering 10 s of 48 kHz stereo in 512-sample blocks: realtime_factor =
// seconds of audio per second of our time; ratio = our time / FluidSynth's
// whole run rendering a 16-note chord of 10 s with reverb and chorus off,
// paired by kivo_bench::RunAgainstPeer (skipped when fluidsynth or its sound
// font is missing).
// The "SubSynth" processor (default sound, Poly with 6 voices) playing a
// melody that abc2midi made, block by block with its events: the same two
// counters against FluidSynth rendering that file with a sawtooth lead.
// Files live in mkdtemp folders that are removed afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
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

void BM_SubSynthVoicesAgainstFluidSynth(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  const std::string mid = folder.file("chord.mid");
  if (!fluidsynth_peer::Available() || !folder.ok() ||
      !fluidsynth_peer::WriteChord(mid, 48, kVoices, kSeconds)) {
    state.SkipWithError("needs fluidsynth, its General MIDI sound font and a scratch folder");
    return;
  }
  const std::string command = fluidsynth_peer::RenderCommand(mid, folder.file("chord.wav"));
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
  std::vector<float> left(kBlock), right(kBlock);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        synth->setSettings(settings);
        synth->reset();
        for (int v = 0; v < kVoices; ++v) {
          Core::MidiEvent on;
          on.type = 0x90;
          on.data1 = static_cast<std::uint8_t>(48 + v);
          on.data2 = 100;
          synth->handleMidiEvent(on);
        }
        for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
          std::fill(left.begin(), left.end(), 0.0f);
          std::fill(right.begin(), right.end(), 0.0f);
          synth->setSettings(settings);
          synth->render({{left.data(), right.data()}, kBlock, 120.0, b * 0.0213});
          benchmark::DoNotOptimize(left[0]);
        }
      },
      [&] { return std::system(command.c_str()) == 0; });
  if (!state.error_occurred()) {
    state.counters["realtime_factor"] = 1e3 * kSeconds / state.counters["ours_ms"];
  }
}
BENCHMARK(BM_SubSynthVoicesAgainstFluidSynth)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The melody of the end-to-end test, eight times over: 32 s at 120 bpm.
bool WriteMelody(const kivo_bench::ScratchFolder& folder, const std::string& mid) {
  {
    std::ofstream abc(folder.file("melody.abc"));
    abc << "X:1\nT:melody\nM:4/4\nL:1/8\nQ:1/4=120\n%%MIDI program 81\nK:C\n";
    for (int k = 0; k < 8; ++k) abc << "C z E z G z c z | B z G z A z F z |\n";
  }
  const std::string command =
      "abc2midi '" + folder.file("melody.abc") + "' -o '" + mid + "' >/dev/null 2>&1";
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

void PlayMelody(Processors::SubSynthProcessor& processor,
                const std::vector<std::pair<std::int64_t, Core::MidiEvent>>& events,
                std::int64_t totalSamples, Core::Block& input, Core::Block& output) {
  std::size_t next = 0;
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
}

void BM_SubSynthProcessorMelodyAgainstFluidSynth(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  const std::string mid = folder.file("melody.mid");
  if (!folder.ok() || !WriteMelody(folder, mid)) {
    state.SkipWithError("needs abc2midi and a scratch folder");
    return;
  }
  if (!fluidsynth_peer::Available()) {
    state.SkipWithError("needs fluidsynth and its General MIDI sound font");
    return;
  }
  const std::string command = fluidsynth_peer::RenderCommand(mid, folder.file("melody.wav"));
  const auto events = SampleEvents(mid);
  // The last event and a second of release.
  const std::int64_t total = (events.empty() ? 0 : events.back().first) + kRate;
  Processors::SubSynthProcessor processor;
  processor.prepare({static_cast<double>(kRate), kBlock});
  Core::Block input(0, 0), output(2, kBlock);
  input.context.num_samples = kBlock;
  input.context.tempo = 120.0;
  output.context.num_samples = kBlock;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        processor.reset();
        PlayMelody(processor, events, total, input, output);
      },
      [&] { return std::system(command.c_str()) == 0; });
  if (!state.error_occurred()) {
    state.counters["realtime_factor"] =
        1e3 * static_cast<double>(total) / kRate / state.counters["ours_ms"];
  }
}
BENCHMARK(BM_SubSynthProcessorMelodyAgainstFluidSynth)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
