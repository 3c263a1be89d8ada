// "PitchCorrection" built from graph description JSON with the "Major" scale
// corrects espeak-ng speech at 44.1 kHz: aubio's yin hears the output on a
// C major note almost everywhere the voice is voiced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../graph/tests/graph_test_utilities.h"
#include "../../instruments/pitch/correction/tests/pitch_correction_measurements.h"
#include "audio_tool_files.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "graph_test_processors.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/graph/processor_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

namespace Correction = Instruments::Pitch::Correction;
using nlohmann::json;

constexpr int kRate = 44100, kBlock = 256, kHop = 256;

// espeak-ng's voice as 32-bit float mono at 44.1 kHz; empty when a tool failed.
std::vector<float> speech44k(std::string& path) {
  const auto spoken = kivo_test::Speak(
      "The early morning rain was gently falling on the old green meadow, and we walked home "
      "along the river.",
      "speech_espeak.wav", "-v en -s 140");
  if (spoken.status != 0) return {};
  path = kivo_test::ScratchFile("speech44k_f32_mono.wav");
  const std::string command =
      "sox '" + spoken.path + "' -r 44100 -c 1 -e floating-point -b 32 '" + path + "'";
  if (!MusicDSP::Testing::runQuietly(command)) return {};
  const auto channels = MusicDSP::Testing::readWavChannels(path);
  return channels.size() == 1 ? channels[0] : std::vector<float>{};
}

// Semitones from the pitch to the nearest note of C major.
double distanceToMajor(double midi) {
  const int steps[] = {0, 2, 4, 5, 7, 9, 11};
  double best = 12.0;
  for (int octave = 0; octave < 11; ++octave) {
    for (const int s : steps) best = std::min(best, std::fabs(midi - (12.0 * octave + s)));
  }
  return best;
}

TEST(PitchCorrectionSpeech, GraphJsonMajorScalePutsVoicedFramesOnScaleNotes) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  if (!MusicDSP::Testing::toolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
  if (!Correction::Testing::aubiopitchAvailable()) {
    GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
  }
  std::string inputPath;
  const std::vector<float> x = speech44k(inputPath);
  ASSERT_GT(x.size(), static_cast<std::size_t>(kRate)) << "no speech from espeak-ng and sox";

  const json description = {
      {"version", "12.2.2"},
      {"node_id", "tune"},
      {"node_type", "processor_node"},
      {"processor_name", "PitchCorrection"},
      {"processor_state",
       {{"num_input_channels", 1}, {"parameters", {{"Scale", "Major"}, {"Retune Speed", 0.0}}}, {"version", "12.2.2"}}},
      {"ports", {{"input_audio_channels", {1}}, {"output_audio_channels", {1}}}}};
  const std::string text = description.dump();
  auto node = Graph::buildNodeFromJsonText({text.begin(), text.end()},
                                           File::createSharedLocalFileLoader({}));
  ASSERT_NE(node, nullptr);
  auto source = std::make_shared<Graph::ProcessorNode>(
      std::make_shared<Testing::SignalSourceProcessor>(1, x));
  node->addUpstreamAudioConnection({source, 0, 0});
  Graph::Testing::GraphDriver driver({source, node}, node, kRate, kBlock);
  const int latency = 5120;
  const std::vector<float> y = driver.renderAll(x.size() + latency, {kBlock}, 0);
  const std::string outputPath = kivo_test::ScratchFile("speech44k_major.wav");
  ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(outputPath, {y}, kRate));

  const auto in = Correction::Testing::aubioYinTrack(inputPath, kHop);
  const auto out = Correction::Testing::aubioYinTrack(outputPath, kHop);
  const std::size_t shift = latency / kHop;
  const auto voice = [](double midi) { return midi >= 36.0 && midi <= 84.0; };
  std::size_t voiced = 0, onScale = 0, held = 0, heldOnScale = 0, heldOnScaleBefore = 0;
  for (std::size_t t = 1; t + 1 < in.size() && t + shift + 1 < out.size(); ++t) {
    const double before = in[t].midi, after = out[t + shift].midi;
    // Frames where yin hears a steady voice in the input and a voice in
    // the output.
    if (!voice(before) || std::fabs(before - in[t - 1].midi) > 0.3 || !voice(after)) continue;
    ++voiced;
    if (distanceToMajor(after) <= 0.2) ++onScale;
    // Of those, the frames where the output holds its pitch (within 10
    // cents of both neighbours) rather than moving between two notes.
    if (std::fabs(out[t + shift - 1].midi - after) > 0.1 ||
        std::fabs(out[t + shift + 1].midi - after) > 0.1) {
      continue;
    }
    ++held;
    if (distanceToMajor(after) <= 0.2) ++heldOnScale;
    if (distanceToMajor(before) <= 0.2) ++heldOnScaleBefore;
  }
  ASSERT_GT(held, 200u);
  const double share = static_cast<double>(heldOnScale) / held;
  const double shareBefore = static_cast<double>(heldOnScaleBefore) / held;
  std::printf("%zu voiced frames, %.1f %% within 20 cents of C major; %zu of them holding a pitch: "
              "%.1f %% within 20 cents after, %.1f %% before\n",
              voiced, 100.0 * onScale / voiced, held, 100.0 * share, 100.0 * shareBefore);
  // Between two notes the smoothed ratio glides (over 19 frames at this
  // speed), so the frames in transit miss the scale; the held ones land.
  EXPECT_GE(share, 0.8);
  EXPECT_LT(shareBefore, 0.4);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
