// A piano C4 rendered by FluidSynth as the sample of one voice: the notes it
// plays keep the sample's own pitch ratio, and a crossfaded loop over it does
// not click.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/aubio_measurements.h"
#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/instruments/sampler_voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

constexpr int kRate = 48000;
// Both the installation check in SetUp and the command line in render use this path, so the font
// that was checked is the one that plays.
const char* const kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

double medianPitch(const std::vector<float>& x, std::size_t from, std::size_t to) {
  return Testing::medianPitch(x, from, to, kRate);
}

using Testing::cents;

// Each test gets its own temporary folder for the MIDI and WAV files. The usual path is render,
// which leaves its file name in wavPath, then voiceFor on that file, then play.
class SamplerVoiceFluidSynth : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves folder empty. TearDown still runs after a skip, which is why it tests
    // folder before removing anything.
    if (!Testing::toolAvailable("fluidsynth") || !std::filesystem::exists(kSoundFont)) {
      GTEST_SKIP() << "fluidsynth or the General MIDI sound font is not installed";
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/sampler_fluidsynth_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // FluidSynth's piano playing the note for 2 s, first channel.
  std::vector<float> render(int note) {
    File::MidiFile::MidiFileData data;
    // At 120 beats per minute a beat lasts half a second, so the note off at time 4.0 falls at 2
    // s.
    data.info.tempo = 120.0;
    Core::MidiEventBuffer track(4);
    Core::MidiEvent on;
    on.type = 0x90;
    on.data1 = static_cast<std::uint8_t>(note);
    on.data2 = 100;
    // Copying the note on gives the note off the same note number; the type and time are then
    // replaced.
    Core::MidiEvent off = on;
    off.type = 0x80;
    off.time = 4.0;
    track.addEvent(on);
    track.addEvent(off);
    data.tracks.push_back(track);
    const std::string mid = (folder / ("n" + std::to_string(note) + ".mid")).string();
    const std::string wav = (folder / ("n" + std::to_string(note) + ".wav")).string();
    if (!File::MidiFile::saveMidiFile(mid, data)) return {};
    // The -ni flags turn off the MIDI input and the shell, so the command ends by itself, and -F
    // writes to a file. The rate must equal kRate, since the pitch measurement and the loop points
    // count in it.
    if (!Testing::runQuietly("fluidsynth -ni -F " + wav + " -r 48000 " + kSoundFont + " " + mid)) {
      return {};
    }
    // Set only when the render succeeded, and overwritten by the next one. A voice must therefore
    // be made before another note is rendered, or it would be given that note's file.
    wavPath = wav;
    const auto channels = Testing::readWavChannels(wav);
    return channels.empty() ? std::vector<float>{} : channels[0];
  }

  // The clip goes through the JSON reader, so these tests cover loading from a file path as well
  // as playback.
  std::unique_ptr<SamplerVoice> voiceFor(const nlohmann::json& clip) {
    SamplerSampleSettings sample;
    sample.clip = readSamplerClip(clip.dump(), nullptr);
    sample.baseMidiNote = 60;
    auto samples = std::make_shared<SampleCollection>();
    samples->push_back(std::move(sample));
    auto voice = std::make_unique<SamplerVoice>(samples, std::make_unique<SamplePlayer>(),
                                                std::make_unique<SamplerVoiceSubtractiveStage>(),
                                                SamplerVoiceSettings{});
    voice->prepare(kRate);
    return voice;
  }

  // Starts the note at full velocity on a voice that may still be sounding, which lets one voice
  // serve several notes in turn. Only the left output is kept, matching the first WAV channel that
  // render returns.
  static std::vector<float> play(SamplerVoice& voice, int note, int n) {
    voice.startNote(note, 1.0f);
    std::vector<float> out(static_cast<std::size_t>(n));
    for (auto& x : out) x = voice.renderNextSample().left;
    return out;
  }

  std::filesystem::path folder;
  std::string wavPath;
};

TEST_F(SamplerVoiceFluidSynth, NotesKeepTheSamplesPitchRatio) {
  const auto c4 = render(60);
  ASSERT_GT(c4.size(), static_cast<std::size_t>(kRate));
  // A piano's measured pitch drifts as its partials decay, so each note is
  // measured over the output that reads the same 0.1 .. 0.7 s of the sample.
  const std::size_t from = kRate / 10, to = kRate * 7 / 10;
  const double base = medianPitch(c4, from, to);
  // C4 lies near 261.6 Hz, so this stops the test on a failed reading or on one an octave low,
  // about 131 Hz, before other pitches are derived from it.
  ASSERT_GT(base, 200.0);
  auto voice = voiceFor({{"audio_file_path", wavPath}, {"sample_rate", 48000.0}});
  std::printf("C4 sample: %.3f Hz (%+.2f cents from equal temperament)\n", base,
              cents(base, 261.6255653005986));
  for (const int note : {48, 55, 67, 72}) {
    const double ratio = std::pow(2.0, (note - 60) / 12.0);
    const double expected = base * ratio;
    // A higher note runs through the sample faster, so its window shrinks by the ratio. Note 72
    // has ratio 2 and is measured over 2400 .. 16800 of 24992 samples; note 48 has ratio 0.5 and
    // uses 9600 .. 67200 of 75392.
    const auto out = play(*voice, note, static_cast<int>(to / ratio) + 8192);
    const double measured = medianPitch(out, static_cast<std::size_t>(from / ratio),
                                        static_cast<std::size_t>(to / ratio));
    EXPECT_NEAR(cents(measured, expected), 0.0, 2.0) << "note " << note;
    // FluidSynth's own rendering of the note is printed for comparison and decides nothing: the
    // sound font may use another sample for that key.
    const double theirs = medianPitch(render(note), from, to);
    std::printf("note %d: ours %.3f Hz (%+.2f cents from equal temperament), FluidSynth %.3f Hz "
                "(%+.2f cents)\n",
                note, measured, cents(measured, midiNoteToFrequency(note)), theirs,
                cents(theirs, midiNoteToFrequency(note)));
  }
}

TEST_F(SamplerVoiceFluidSynth, ACrossfadedLoopDoesNotClick) {
  const auto c4 = render(60);
  // The loop ends at sample 48000, so this keeps it inside the clip with 4096 samples to spare.
  ASSERT_GT(c4.size(), static_cast<std::size_t>(kRate + 4096));
  auto voice = voiceFor({{"audio_file_path", wavPath},
                         {"sample_rate", 48000.0},
                         {"clip_start_sample_inclusive", 0},
                         {"clip_end_sample_exclusive", static_cast<int>(c4.size())},
                         {"loop_start_sample_inclusive", 0.5 * kRate},
                         {"loop_end_sample_inclusive", 1.0 * kRate},
                         {"loop_boundary_crossfade_samples", 2048.0},
                         {"is_looping", true}});
  // Base note, one sample per sample: the loop end is met at 1 s, 1.5 s, ...
  const auto out = play(*voice, 60, 2 * kRate);
  // A click is a jump between neighbouring samples, so the largest step in a range measures it.
  // The start is held at 1 because each step reads the sample before it.
  const auto largestStep = [&](int from, int to) {
    float largest = 0.0f;
    for (int i = std::max(from, 1); i < to; ++i) {
      largest = std::max(largest, std::fabs(out[static_cast<std::size_t>(i)] -
                                            out[static_cast<std::size_t>(i - 1)]));
    }
    return largest;
  };
  // 5 ms is 240 samples on either side, wide enough that a loop point one sample off still falls
  // inside.
  const int window = kRate * 5 / 1000;
  for (const int loopPoint : {kRate, kRate * 3 / 2}) {
    // The music's own steps in the 100 ms before the loop point set the scale, so the limit
    // follows the level of the decaying note. For the first point that is 43200 .. 48000 against a
    // window of 47760 .. 48240. Silent output fails too, as 0 is not less than 0.
    const float before = largestStep(loopPoint - kRate / 10, loopPoint);
    EXPECT_LT(largestStep(loopPoint - window, loopPoint + window), 2.0f * before) << loopPoint;
  }
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
