// A melody made with abc2midi, sequenced by a "MidiSequencer" node and
// played by a "Sampler" node whose one sample is a FluidSynth piano C4,
// built from graph JSON and rendered by a rendering context: the notes start
// when the sequencer says and keep the sample's pitch, scaled by their
// interval. FluidSynth's own rendering of the file is reported beside.
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/aubio_measurements.h"
#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/graph/realtime_rendering_context.h"
#include "music_dsp/instruments/midi_sequencer.h"
#include "music_dsp/processors/midi_sequencer_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using nlohmann::json;
namespace Sequencing = Instruments::MidiSequencer;

constexpr int kRate = 48000;
constexpr double kTempo = 120.0;
constexpr double kSamplesPerBeat = 60.0 / kTempo * kRate;
const char* const kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

class SamplerGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"fluidsynth", "abc2midi"}) {
      if (!Testing::toolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << "no General MIDI sound font";
    char pattern[] = "/tmp/sampler_graph_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  std::string path(const std::string& name) const { return (folder / name).string(); }

  // FluidSynth's piano rendering a MIDI file, first channel.
  std::vector<float> fluidSynth(const std::string& mid, const std::string& wav) {
    if (!Testing::runQuietly("fluidsynth -ni -F " + path(wav) + " -r 48000 " + kSoundFont + " " +
                             path(mid))) {
      return {};
    }
    const auto channels = Testing::readWavChannels(path(wav));
    return channels.empty() ? std::vector<float>{} : channels[0];
  }

  std::filesystem::path folder;
};

// The fraction of expected onsets (samples) with a found one within the
// tolerance.
double matchedFraction(const std::vector<double>& expected, const std::vector<double>& found,
                       double tolerance) {
  int matched = 0;
  for (double e : expected) {
    for (double f : found) {
      if (std::fabs(f - e) <= tolerance) {
        ++matched;
        break;
      }
    }
  }
  return expected.empty() ? 0.0 : static_cast<double>(matched) / expected.size();
}

TEST_F(SamplerGraph, SequencedMelodyStartsOnTimeAndKeepsTheSamplesPitch) {
  // The sample: FluidSynth's piano holding C4 for 2 s.
  {
    File::MidiFile::MidiFileData c4;
    c4.info.tempo = kTempo;
    Core::MidiEventBuffer track(2);
    track.addEvent({0.0, 0x90, 0, 60, 100});
    track.addEvent({4.0, 0x80, 0, 60, 0});
    c4.tracks.push_back(track);
    ASSERT_TRUE(File::MidiFile::saveMidiFile(path("c4.mid"), c4));
  }
  const auto c4 = fluidSynth("c4.mid", "c4.wav");
  ASSERT_GT(c4.size(), static_cast<std::size_t>(kRate));

  // The melody: half notes at 120 bpm, a second apart, G3 to C5.
  {
    std::ofstream abc(path("melody.abc"));
    abc << "X:1\nT:melody\nM:4/4\nL:1/2\nQ:1/4=120\nK:C\nC E | G c | B G | D G, | A, C |]\n";
  }
  ASSERT_TRUE(Testing::runQuietly("abc2midi " + path("melody.abc") + " -o " + path("melody.mid")));
  const auto midi = File::MidiFile::loadMidiFromFile(path("melody.mid"));
  Sequencing::NoteList notes(Sequencing::kNoteCapacity);
  for (const auto& track : midi.tracks) {
    std::map<int, double> started;
    for (const auto& e : track) {
      if (e.type == 0x90 && e.data2 > 0) {
        started[e.data1] = e.time;
      } else if ((e.type == 0x80 || e.type == 0x90) && started.count(e.data1)) {
        // A beat of silence first, so the first onset has something before it.
        notes.push_back({static_cast<float>(started[e.data1] + 1.0),
                         static_cast<float>(e.time - started[e.data1]), e.data1, 100, 0,
                         static_cast<std::int32_t>(notes.size())});
        started.erase(e.data1);
      }
    }
  }
  ASSERT_EQ(notes.size(), 10u);

  const json sampler = {
      {"layers",
       {{{"max_voices", 4},
         {"midi_note_range", {{"lower", 48}, {"upper", 72}}},
         {"samples",
          {{{"base_midi_note", 60},
            {"zone", {{"midi_note_range", {{"lower", 48}, {"upper", 72}}}}},
            {"sampler_clip", {{"audio_file_uri", "file://c4.wav"}, {"sample_rate", 48000.0}}}}}}}}}};
  json sequencerState = json::parse(Sequencing::midiNotesToJson(notes, 10));
  sequencerState["version"] = "12.2.2";
  const auto processorNode = [](const std::string& id, const std::string& name, json state,
                                std::vector<int> outputs) {
    return json{{"version", "12.2.2"},
                {"node_id", id},
                {"node_type", "processor_node"},
                {"processor_name", name},
                {"processor_state", std::move(state)},
                {"ports", {{"input_audio_channels", json::array()},
                           {"output_audio_channels", std::move(outputs)}}}};
  };
  const json graphJson = {
      {"version", "12.2.2"},
      {"node_id", "graph"},
      {"node_type", "graph_container_node"},
      {"nodes",
       {processorNode("sequencer", "MidiSequencer", sequencerState, {}),
        processorNode("sampler", "Sampler",
                      {{"sampler_desc", sampler}, {"parameters", json::object()},
                       {"version", "12.2.2"}},
                      {2})}},
      {"connections",
       {{{"port_type", "midi"},
         {"upstream_node_id", "sequencer"},
         {"upstream_port_index", 0},
         {"downstream_node_id", "sampler"},
         {"downstream_port_index", 0}}}},
      {"ports",
       {{{"port_direction", "output"},
         {"port_type", "audio"},
         {"port_index", 0},
         {"internal_node_id", "sampler"},
         {"internal_node_port_index", 0}}}}};
  const std::string graphText = graphJson.dump();
  auto graph = Graph::buildNodeFromJsonText({graphText.begin(), graphText.end()},
                                            File::createSharedLocalFileLoader({folder.string()}));
  auto container = std::dynamic_pointer_cast<Graph::GraphContainerNode>(graph);
  ASSERT_NE(container, nullptr);
  for (const auto& node : container->getNodes()) {
    auto processor = std::dynamic_pointer_cast<Graph::ProcessorNode>(node);
    ASSERT_NE(processor, nullptr);
    if (auto sequencer =
            std::dynamic_pointer_cast<MidiSequencerProcessor>(processor->getProcessor())) {
      sequencer->setLooping(false);
      sequencer->play();
    }
  }

  constexpr int kBlock = 512;
  Graph::RealtimeRenderingContext context(graph);
  context.prepare(kRate, kBlock);
  context.setTempo(kTempo);
  context.play();
  const int total = 12 * kRate;
  std::vector<float> ours;
  while (static_cast<int>(ours.size()) < total) {
    const float* left = context.render(kBlock).getChannelPointer(0);
    ours.insert(ours.end(), left, left + kBlock);
  }

  // The detector finds the piano's onset some milliseconds into its attack;
  // that lag, measured on the sample alone after half a second of silence,
  // is the sample's and the detector's, not the sequencing's.
  std::vector<float> delayedSample(static_cast<std::size_t>(kRate / 2), 0.0f);
  delayedSample.insert(delayedSample.end(), c4.begin(), c4.end());
  const auto sampleOnsets = Testing::onsetTimes(delayedSample, kRate);
  ASSERT_FALSE(sampleOnsets.empty());
  const double lag = sampleOnsets.front() - kRate / 2;
  std::vector<double> noteOns, heard;
  for (const auto& note : notes) {
    noteOns.push_back(note.start * kSamplesPerBeat);
    heard.push_back(noteOns.back() + lag);
  }
  const double tolerance = 0.010 * kRate;
  const auto ourOnsets = Testing::onsetTimes(ours, kRate);
  const double ourFraction = matchedFraction(heard, ourOnsets, tolerance);
  EXPECT_GE(ourFraction, 0.95) << ourOnsets.size() << " onsets found";

  // Each note's pitch over the output that reads 0.1 .. 0.7 s of the sample.
  const double base = Testing::medianPitch(c4, kRate / 10, kRate * 7 / 10, kRate);
  ASSERT_GT(base, 200.0);
  for (const auto& note : notes) {
    const double ratio = std::pow(2.0, (note.pitch - 60) / 12.0);
    const auto start = static_cast<std::size_t>(note.start * kSamplesPerBeat);
    const double measured = Testing::medianPitch(
        ours, start + static_cast<std::size_t>(0.1 * kRate / ratio),
        start + static_cast<std::size_t>(std::min(0.7 / ratio, 0.95) * kRate), kRate);
    EXPECT_NEAR(Testing::cents(measured, base * ratio), 0.0, 2.0) << "note " << int(note.pitch);
  }

  const auto theirs = fluidSynth("melody.mid", "melody.wav");
  ASSERT_FALSE(theirs.empty());
  const auto theirOnsets = Testing::onsetTimes(theirs, kRate);
  // FluidSynth plays the file from its own start, without the beat of
  // silence.
  std::vector<double> theirNoteOns;
  for (double t : heard) theirNoteOns.push_back(t - kSamplesPerBeat);
  std::printf("detector lag on the sample %.1f ms; onsets within 10 ms of the note-ons plus that "
              "lag: ours %.0f %% (%.0f %% without it), FluidSynth %.0f %%\n",
              1000.0 * lag / kRate, 100.0 * ourFraction,
              100.0 * matchedFraction(noteOns, ourOnsets, tolerance),
              100.0 * matchedFraction(theirNoteOns, theirOnsets, tolerance));
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
