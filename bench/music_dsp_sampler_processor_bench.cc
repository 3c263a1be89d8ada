// The Sampler processor (one layer of 16 voices whose sample is FluidSynth's
// piano C4) playing an abc2midi melody of 40 s at 48 kHz stereo in
// 512-sample blocks, against FluidSynth rendering the same MIDI file with
// reverb and chorus off: ratio = our wall time / FluidSynth's whole process,
// ours_ms_per_s = our time per second of audio. Skipped without fluidsynth,
// its General MIDI sound font or abc2midi. Files live in a mkdtemp folder
// that is removed afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_dsp/core/block.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/processors/sampler_processor.h"
#include "fluidsynth_peer.h"
#include "music_dsp_bench_files.h"
#include "peer_ratio.h"

namespace {

using namespace Quillmar::MusicDSP;
using nlohmann::json;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr double kSamplesPerBeat = 0.5 * kRate;  // 120 bpm
const char* const kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

std::string FluidSynthCommand(const std::string& wav, const std::string& mid) {
  return fluidsynth_peer::RenderCommand(mid, wav);
}

// The melody's note events at their samples, in order.
std::vector<Core::MidiEvent> MelodyEvents(const std::string& mid) {
  std::vector<Core::MidiEvent> events;
  for (const auto& track : File::MidiFile::loadMidiFromFile(mid).tracks) {
    for (auto e : track) {
      if (e.type != 0x90 && e.type != 0x80) continue;
      e.time *= kSamplesPerBeat;
      events.push_back(e);
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Core::MidiEvent& a, const Core::MidiEvent& b) { return a.time < b.time; });
  return events;
}

void BM_SamplerProcessorAgainstFluidSynth(benchmark::State& state) {
  if (!music_dsp_bench::HaveTool("fluidsynth") || !music_dsp_bench::HaveTool("abc2midi") ||
      !std::filesystem::exists(kSoundFont)) {
    state.SkipWithError("fluidsynth, its General MIDI sound font or abc2midi is missing");
    return;
  }
  kivo_bench::ScratchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  // The sample: FluidSynth's piano holding C4 for 2 s.
  File::MidiFile::MidiFileData c4;
  c4.info.tempo = 120.0;
  Core::MidiEventBuffer track(2);
  track.addEvent({0.0, 0x90, 0, 60, 100});
  track.addEvent({4.0, 0x80, 0, 60, 0});
  c4.tracks.push_back(track);
  const std::string c4Mid = folder.file("c4.mid"), c4Wav = folder.file("c4.wav");
  // The melody: 40 half notes at 120 bpm.
  const std::string abc = folder.file("melody.abc"), mid = folder.file("melody.mid");
  {
    std::ofstream text(abc);
    text << "X:1\nT:melody\nM:4/4\nL:1/2\nQ:1/4=120\nK:C\n";
    for (int i = 0; i < 4; ++i) text << "C E | G c | B G | D G, | A, C |\n";
  }
  if (!File::MidiFile::saveMidiFile(c4Mid, c4) ||
      music_dsp_bench::CommandSeconds(FluidSynthCommand(c4Wav, c4Mid)) == 0.0 ||
      music_dsp_bench::CommandSeconds("abc2midi " + abc + " -o " + mid + " >/dev/null 2>&1") ==
          0.0) {
    state.SkipWithError("could not make the sample or the melody");
    return;
  }
  const auto events = MelodyEvents(mid);
  const int length = static_cast<int>(events.back().time) + kRate;

  const json description = {
      {"layers",
       {{{"max_voices", 16},
         {"polyphony", 16},
         {"samples",
          {{{"base_midi_note", 60},
            {"sampler_clip", {{"audio_file_uri", "file://c4.wav"}, {"sample_rate", 48000.0}}}}}}}}}};
  const std::string stateText = json{{"sampler_desc", description}}.dump();
  Processors::SamplerProcessor processor(
      File::createSharedLocalFileLoader({std::filesystem::path(c4Wav).parent_path().string()}));
  if (!processor.setState({stateText.begin(), stateText.end()})) {
    state.SkipWithError("the sampler description did not load");
    return;
  }
  processor.prepare({static_cast<double>(kRate), kBlock});
  Core::Block in(0, kBlock), out(2, kBlock);

  const auto ours = [&] {
    processor.reset();
    std::size_t next = 0;
    for (int start = 0; start < length; start += kBlock) {
      in.midi.clear();
      while (next < events.size() && events[next].time < start + kBlock) {
        Core::MidiEvent e = events[next++];
        e.time = std::max(0.0, e.time - start);
        in.midi.addEvent(e);
      }
      processor.process(in, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
  };
  const std::string wav = folder.file("melody.wav");
  const auto peer = [&] { music_dsp_bench::CommandSeconds(FluidSynthCommand(wav, mid)); };
  kivo_bench::RunAgainstPeer(state, ours, peer);
  state.counters["ours_ms_per_s"] =
      state.counters["ours_ms"] / (static_cast<double>(length) / kRate);
}
BENCHMARK(BM_SamplerProcessorAgainstFluidSynth)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
