// A monophonic melody written as ABC text, made into a MIDI file by
// abc2midi, played by a "MidiSequencer" node into a "SubSynth" node of a
// graph built from JSON: each note's sound starts within 2 ms of its note-on
// sample and its fundamental lies within 5 cents of equal temperament.
// FluidSynth's render of the same file (GM sawtooth lead, reverb and chorus
// off) is reported beside, its onsets and ours found by aubio.
#include <aubio/aubio.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/sub_synth_test_support.h"
#include "audio_tool_files.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/graph/realtime_rendering_context.h"
#include "music_dsp/processors/midi_sequencer_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using nlohmann::json;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// 24000 samples at 120 bpm, the tempo used in the ABC text and set on the rendering context.
constexpr double kSamplesPerBeat = kRate * 60.0 / 120.0;
const char* const kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// What the audio is checked against: the note's start in beats and its MIDI note number.
struct MelodyNote {
  double startBeat;
  int pitch;
};

// The port lists give channel counts per audio port: no inputs here, and outputs such as {2} for a
// single stereo port or an empty array for a node without audio.
json processorNode(const std::string& id, const std::string& name, json state, json outputs) {
  return {{"version", "12.2.2"},
          {"node_id", id},
          {"node_type", "processor_node"},
          {"processor_name", name},
          {"processor_state", std::move(state)},
          {"ports", {{"input_audio_channels", json::array()}, {"output_audio_channels", std::move(outputs)}}}};
}

// The sequencer's state holding the file's notes, as the processor writes it.
json sequencerState(const File::MidiFile::MidiFileData& data, std::vector<MelodyNote>& melody) {
  Instruments::MidiSequencer::NoteList notes(Instruments::MidiSequencer::kNoteCapacity);
  for (const auto& track : data.tracks) {
    // Open notes are kept per track and keyed by pitch, so a note-off closes the start in its own
    // track.
    std::map<int, double> started;
    for (const auto& e : track) {
      // A note-on with velocity 0 is a note-off in MIDI, so it has to end a note here rather than
      // start one.
      const bool on = e.type == 0x90 && e.data2 > 0;
      if (on) started[e.data1] = e.time;
      // Past this line only a note-off with a known start remains. A note-on has just been stored,
      // and other events or an unmatched note-off add nothing.
      if (on || (e.type != 0x80 && e.type != 0x90) || started.count(e.data1) == 0) continue;
      const double start = started[e.data1];
      // A note is written when it ends, because its length is known only then: on at beat 2 and
      // off at 2.5 gives start 2, length 0.5. Velocity is fixed at 100 whatever the file says.
      notes.push_back({static_cast<float>(start), static_cast<float>(e.time - start), e.data1, 100, 0,
                       static_cast<std::int32_t>(notes.size())});
      melody.push_back({start, e.data1});
      started.erase(e.data1);
    }
  }
  // A real sequencer writes the state, so the graph reads the processor's own format and not a
  // hand-made copy. setNotes takes effect in process, hence the empty block before getState.
  MidiSequencerProcessor sequencer;
  sequencer.setNotes(notes, static_cast<std::uint16_t>(notes.size()));
  Core::Block in(0, 0), out(0, 0);
  sequencer.process(in, out);  // applies the notes
  const auto bytes = sequencer.getState();
  return json::parse(std::string(bytes.begin(), bytes.end()));
}

std::vector<double> aubioOnsetsMs(const std::vector<float>& x) {
  constexpr int kHop = 256;
  aubio_onset_t* onset = new_aubio_onset("default", 1024, kHop, static_cast<uint_t>(kRate));
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  std::vector<double> onsets;
  // aubio takes whole hops of 256 samples, so a remainder shorter than that at the end is not
  // analysed.
  for (std::size_t at = 0; at + kHop <= x.size(); at += kHop) {
    for (int i = 0; i < kHop; ++i) in->data[i] = x[at + static_cast<std::size_t>(i)];
    aubio_onset_do(onset, in, out);
    if (out->data[0] != 0.0f) onsets.push_back(aubio_onset_get_last_ms(onset));
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_onset(onset);
  return onsets;
}

TEST(SubSynthGraph, MidiSequencerPlaysAMelodyOnTimeAndInTune) {
  if (!Testing::toolAvailable("abc2midi")) GTEST_SKIP() << "abc2midi is not installed";
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/sub_synth_graph_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  {
    // The inner scope closes the stream, which flushes the text to disk before abc2midi opens it.
    std::ofstream abc(folder / "melody.abc");
    // Each of the eight notes lasts an eighth, half a beat or 12000 samples, followed by an equal
    // rest. The rests leave silence before the next onset, which the threshold search below
    // depends on.
    abc << "X:1\nT:melody\nM:4/4\nL:1/8\nQ:1/4=120\n%%MIDI program 81\nK:C\n"
           "C z E z G z c z | B z G z A z F z |]\n";
  }
  const std::string mid = (folder / "melody.mid").string();
  ASSERT_TRUE(Testing::runQuietly("abc2midi " + (folder / "melody.abc").string() + " -o " + mid));
  std::vector<MelodyNote> melody;
  const json sequencer = sequencerState(File::MidiFile::loadMidiFromFile(mid), melody);
  ASSERT_EQ(melody.size(), 8u);

  // A release of 1.5 ms is 72 samples, so a note has died away well before the search for the next
  // one begins.
  const json synthState = {{"parameters", {{"Amp Env Release ms", 1.5}, {"Filter Frequency", 5000.0}}},
                           {"version", "12.2.2"}};
  const json graph = {
      {"version", "12.2.2"},
      {"node_id", "graph"},
      {"node_type", "graph_container_node"},
      {"nodes",
       {processorNode("sequencer", "MidiSequencer", sequencer, json::array()),
        processorNode("synth", "SubSynth", synthState, {2})}},
      {"connections",
       {{{"port_type", "midi"},
         {"upstream_node_id", "sequencer"},
         {"upstream_port_index", 0},
         {"downstream_node_id", "synth"},
         {"downstream_port_index", 0}}}},
      {"ports",
       {{{"port_direction", "output"},
         {"port_type", "audio"},
         {"port_index", 0},
         {"internal_node_id", "synth"},
         {"internal_node_port_index", 0}}}}};
  const std::string text = graph.dump();
  auto node = Graph::buildNodeFromJsonText({text.begin(), text.end()},
                                                        File::createSharedLocalFileLoader({}));
  auto container = std::dynamic_pointer_cast<Graph::GraphContainerNode>(node);
  ASSERT_NE(container, nullptr);
  for (const auto& child : container->getNodes()) {
    if (auto processorNode = std::dynamic_pointer_cast<Graph::ProcessorNode>(child)) {
      // The synth is a processor node too, and the second cast is what picks out the sequencer.
      // Playback is switched on at the processor itself, in addition to starting the context's
      // transport.
      if (auto seq = std::dynamic_pointer_cast<MidiSequencerProcessor>(processorNode->getProcessor())) {
        seq->setLooping(false);
        seq->play();
      }
    }
  }

  Graph::RealtimeRenderingContext context(node);
  context.prepare(kRate, kBlock);
  context.setTempo(120.0);
  context.play();
  std::vector<float> ours;
  // 8.5 beats are 204000 samples, reached after 399 whole blocks. The last note starts one beat
  // after the seventh, at beat 7, and ends at 7.5, so it is fully rendered.
  while (ours.size() < static_cast<std::size_t>(8.5 * kSamplesPerBeat)) {
    const Graph::AudioPort& out = context.render(kBlock);
    ASSERT_EQ(out.getNumChannels(), 2);
    ours.insert(ours.end(), out.getChannelPointer(0), out.getChannelPointer(0) + kBlock);
  }

  for (const MelodyNote& note : melody) {
    const auto expected = static_cast<std::size_t>(std::floor(note.startBeat * kSamplesPerBeat));
    // The search begins 50 ms early so that a premature sound is noticed too. The first note
    // starts at 0, where an unsigned subtraction would wrap, hence the clamp.
    std::size_t onset = expected > 2400 ? expected - 2400 : 0;
    while (onset < ours.size() && std::abs(ours[onset]) < 1e-4f) ++onset;
    // 2 ms is 96 samples at this rate.
    EXPECT_LE(std::abs(static_cast<double>(onset) - static_cast<double>(expected)), 0.002 * kRate)
        << "note " << note.pitch << " at beat " << note.startBeat;
    // Over the held part of the note.
    const double hz = Testing::zeroCrossingFrequency(ours, expected + 2400, expected + 10800, kRate);
    // A frequency of 0 would make the logarithm below infinite.
    ASSERT_GT(hz, 0.0) << note.pitch;
    // Note 69 is 440 Hz and 1200 cents make an octave, so pitch 60 is compared with about 261.63
    // Hz.
    const double cents = 1200.0 * std::log2(hz / (440.0 * std::pow(2.0, (note.pitch - 69) / 12.0)));
    EXPECT_NEAR(cents, 0.0, 5.0) << "note " << note.pitch;
  }

  // FluidSynth beside: onsets by aubio, reported, not asserted.
  const std::string wav = (folder / "fluidsynth.wav").string();
  if (Testing::toolAvailable("fluidsynth") && std::filesystem::exists(kSoundFont) &&
      Testing::runQuietly("fluidsynth -ni -R 0 -C 0 -F " + wav + " -r 48000 " + kSoundFont + " " + mid)) {
    const auto theirs = Testing::readWavChannels(wav);
    const std::vector<double> oursMs = aubioOnsetsMs(ours);
    // An unreadable render gives no channels, so the first one is taken only if it exists.
    const std::vector<double> theirsMs = theirs.empty() ? std::vector<double>{} : aubioOnsetsMs(theirs[0]);
    // The detected onset nearest each note-on, -1 when none is within 50 ms.
    const auto nearest = [](const std::vector<double>& onsets, double ms) {
      double best = -1.0;
      for (double t : onsets) {
        // A negative best means nothing found yet, and the first onset within 50 ms replaces it.
        // On equal distance the earlier onset stays.
        if (std::abs(t - ms) <= 50.0 && (best < 0.0 || std::abs(t - ms) < std::abs(best - ms))) best = t;
      }
      return best;
    };
    for (const MelodyNote& note : melody) {
      // One beat lasts 500 ms at 120 bpm.
      const double ms = note.startBeat * 500.0;
      std::printf("note %d at %.1f ms: onset ours %.1f ms, FluidSynth %.1f ms\n", note.pitch, ms,
                  nearest(oursMs, ms), nearest(theirsMs, ms));
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
