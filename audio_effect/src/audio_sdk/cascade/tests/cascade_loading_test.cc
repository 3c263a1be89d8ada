// Rebuilding a cascade from command lists, preset folders and its own chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/audio_sdk/music_dsp_effect/tests/graph_json_fixture.h"
#include "audio_effect/src/audio_sdk/parameter_chunk/parameter_chunk_codec.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/scratch_dir.h"

namespace {

using kivotest::PrintLogCapture;
using ostrel::CascadeEffect;

// Matches only at the start of a line, so callers can leave out a tail that varies, such as a
// path.
bool Logged(const std::string& text) {
  for (const std::string& line : PrintLogCapture::Texts()) {
    if (line.rfind(text, 0) == 0) return true;
  }
  return false;
}

// The temporary stream closes at the end of the statement, so the text is on disk before a load
// reads it. An existing file is overwritten.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Names come in chain order, so comparing two lists checks the order of the children as well as
// which ones exist.
std::vector<std::string> ChildNames(CascadeEffect& cascade) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < cascade.getEffectCount(); ++i)
    names.push_back(cascade.getEffect(i)->getName());
  return names;
}

TEST(CascadeLoadingTest, PresetFolderPrefersTheNewestPresetFile) {
  PrintLogCapture log;
  const std::filesystem::path folder = kivo_test::ScratchDir() / "preset";
  std::filesystem::create_directories(folder);
  // With no "preset3.yaml" in the folder, this file wins over "preset.yaml" and the load answers
  // 2.
  WriteFile(folder / "preset2.yaml", "- effect: agc\n  parameter:\n    gain_db: 6\n");
  WriteFile(folder / "preset.yaml", "- effect: limiter\n");
  CascadeEffect cascade(16000, 1);
  EXPECT_EQ(cascade.loadPreset(folder.string()), 2);
  EXPECT_EQ(ChildNames(cascade), std::vector<std::string>{"agc"});
  EXPECT_EQ(cascade.getEffect(0)->getParameter("gain_db").getValue(), 6.0f);
  // The folder was given without a final slash; the root gains one, and the child receives the
  // same root.
  EXPECT_EQ(cascade.getResRoot(), folder.string() + "/");
  EXPECT_EQ(cascade.getEffect(0)->getResRoot(), folder.string() + "/");
  EXPECT_TRUE(Logged("Cascade Loading yaml successfully, path(2): "));

  // A case file names its own folder as root.
  WriteFile(folder / "case.yaml", "- effect: limiter\n");
  // Code 0 stands for a file named directly. Only the limiter remains, because the load empties
  // the cascade before it rebuilds.
  EXPECT_EQ(cascade.loadPreset((folder / "case.yaml").string()), 0);
  EXPECT_EQ(ChildNames(cascade), std::vector<std::string>{"limiter"});
  EXPECT_EQ(cascade.getResRoot(), folder.string() + "/");
}

TEST(CascadeLoadingTest, FailedLoadsLeaveAnEmptyCascade) {
  const std::filesystem::path folder = kivo_test::ScratchDir();
  // The unknown name sits between two others, so a count of 0 shows that the agc ahead of it is
  // not kept.
  WriteFile(folder / "unknown.yaml",
            "- effect: agc\n- effect: no_such_effect\n- effect: loudness\n");
  WriteFile(folder / "version2.yaml",
            "case_name: c\nversion: 2\ncascade_effect:\n  - effect:\n      effect_name: agc\n");
  const struct {
    std::string path;
    std::string line;
    // Tells which file was read, not whether it gave a chain: both existing files answer 0 and
    // still leave the cascade empty.
    int32_t code;
  } kCases[] = {
      {(folder / "missing").string(), "Cascade Loading yaml failed, input: ", -1},
      {(folder / "unknown.yaml").string(),
       "Creating Effect Failed in Cascade: no_such_effect, 16000, 1", 0},
      {(folder / "version2.yaml").string(), "Error Parsing Preset", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    PrintLogCapture log;
    CascadeEffect cascade(16000, 1);
    // Starting from one child makes the later count of 0 prove that the failed load cleared the
    // chain.
    cascade.loadPresetFromText("- effect: limiter\n");
    ASSERT_EQ(cascade.getEffectCount(), 1);
    EXPECT_EQ(cascade.loadPreset(c.path), c.code);
    EXPECT_EQ(cascade.getEffectCount(), 0);
    EXPECT_TRUE(Logged(c.line));
  }
}

TEST(CascadeLoadingTest, MusicDspAndDdspCommandsThatCannotLoadLeaveTheChain) {
  PrintLogCapture log;
  CascadeEffect cascade(48000, 2);
  cascade.loadPresetFromText(
      "- effect: music_dsp_effect\n"
      "- effect: ddsp\n  input: [violin_v1.0.model, not_a_model]\n  chunk: {model_name: violin}\n"
      "- effect: limiter\n");
  // Neither graph command adds a child, and their failures do not stop the list, unlike an effect
  // name the factory cannot build, which empties the cascade.
  EXPECT_EQ(ChildNames(cascade), std::vector<std::string>{"limiter"});
  EXPECT_TRUE(Logged("[CascadeEffect]: load vuri preset failed"));
  EXPECT_TRUE(Logged("loading ddsp model violin_v1.0.model"));
  EXPECT_TRUE(Logged("[CascadeEffect]: load ddsp model failed"));
}

TEST(CascadeLoadingTest, ChunkRebuildsTheSameChain) {
  CascadeEffect original(48000, 2);
  // The colon followed by a space would split a plain YAML scalar, so this root returns intact
  // only if it is quoted when written.
  original.setResRoot("/data/res: a/");
  original.loadPresetFromText(
      "- effect: agc\n  parameter: {gain_db: 4.5, target_level: 6}\n"
      "- effect: limiter\n  parameter: {gain: 0.5}\n");
  ASSERT_EQ(original.getEffectCount(), 2);
  int32_t length = 0;
  const char* chunk = original.getParameterAsChunk(&length);
  ASSERT_NE(chunk, nullptr);
  // The length leaves out the closing zero byte, and equality also shows that no zero byte occurs
  // earlier in the text.
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(chunk));
  // Copied because the returned pointer is valid only until the next getParameterAsChunk call on
  // the same cascade.
  const std::string saved(chunk, static_cast<size_t>(length));

  CascadeEffect restored(48000, 2);
  restored.setParameterFromChunk(saved.data(), static_cast<int32_t>(saved.size()));
  EXPECT_EQ(ChildNames(restored), ChildNames(original));
  EXPECT_EQ(restored.getResRoot(), "/data/res: a/");
  for (int32_t i = 0; i < 2; ++i) {
    // Walks the full parameter list, so values the command list never set are compared too.
    for (const ostrel::Parameter* parameter : original.getEffect(i)->getParameterList()) {
      EXPECT_EQ(restored.getEffect(i)->getParameter(parameter->getName()).getValue(),
                parameter->getValue())
          << parameter->getName();
    }
  }
  // The same output, block after block.
  std::vector<float> a(2 * 480), b;
  // Several blocks in a row let state carried from one block to the next show up as a difference.
  for (int block = 0; block < 20; ++block) {
    for (size_t s = 0; s < a.size(); ++s)
      a[s] = 0.8f * std::sin(0.01f * static_cast<float>(block * 960 + s));
    // Copied before either cascade runs, since process overwrites its input.
    b = a;
    // Planar layout in one vector: left takes samples 0 to 479 and right 480 to 959.
    float* pa[] = {a.data(), a.data() + 480};
    float* pb[] = {b.data(), b.data() + 480};
    std::vector<ostrel::Bus> ba{ostrel::Bus("master", pa, 2, 480)},
        bb{ostrel::Bus("master", pb, 2, 480)};
    ASSERT_EQ(original.process(ba), restored.process(bb));
    ASSERT_EQ(a, b) << "block " << block;
  }
  // A second chunk replaces the first buffer.
  EXPECT_NE(original.getParameterAsChunk(nullptr), nullptr);
}

TEST(CascadeLoadingTest, ChunkEdgeCases) {
  CascadeEffect cascade(16000, 1);
  cascade.loadPresetFromText("- effect: limiter\n");
  // The null pointer decides, not the length: the limiter must survive although 10 bytes are
  // announced.
  cascade.setParameterFromChunk(nullptr, 10);
  EXPECT_EQ(cascade.getEffectCount(), 1);

  // Valid YAML without a list of effects: nothing throws, yet the earlier limiter is gone.
  const std::string noCases = "{case_name: x, version: 3, effect: {effect_name: agc}}";
  cascade.setParameterFromChunk(noCases.data(), static_cast<int32_t>(noCases.size()));
  EXPECT_EQ(cascade.getEffectCount(), 0);

  // A version-2 document is not a command list: the reader's error reaches
  // the caller with the cascade cleared.
  cascade.loadPresetFromText("- effect: limiter\n");
  const std::string version2 =
      "case_name: c\nversion: 2\ncascade_effect:\n  - effect:\n      effect_name: agc\n";
  EXPECT_THROW(
      cascade.setParameterFromChunk(version2.data(), static_cast<int32_t>(version2.size())),
      YAML::Exception);
  EXPECT_EQ(cascade.getEffectCount(), 0);

  // A music-DSP chunk sets the root and fails to load its graph.
  PrintLogCapture log;
  const std::string graph =
      "resource_root_dir: /r/\nvuri_name: ddsp\nvuri_json: \"\"\nmodel_name: m\n";
  cascade.setParameterFromChunk(graph.data(), static_cast<int32_t>(graph.size()));
  EXPECT_EQ(cascade.getResRoot(), "/r/");
  // This line accompanies a successful load, so its absence shows that the graph was not restored
  // although the root was taken over.
  EXPECT_FALSE(Logged("load ddsp from chunk"));
  // A sequence where the effect name belongs cannot be read as a string. Unlike loadPreset, this
  // call lets the YAML error through.
  EXPECT_THROW(cascade.loadPresetFromText("- effect: [x]"), YAML::Exception);
}

// Runs one block of `n` samples of `value` in both channels, answering the
// processed left channel.
std::vector<float> RunBlock(CascadeEffect& cascade, int n, float value) {
  std::vector<std::vector<float>> signal(2, std::vector<float>(static_cast<size_t>(n), value));
  // The right channel gets a sine of the same amplitude, so the two channels carry different
  // signals.
  for (int i = 0; i < n; ++i) signal[1][static_cast<size_t>(i)] = value * std::sin(0.01f * i);
  std::vector<float*> pointers = {signal[0].data(), signal[1].data()};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", pointers.data(), 2, n);
  // Holds in both modes: neither the graph nor the limiter chain may change the block length here.
  EXPECT_EQ(cascade.process(buses), n);
  return signal[0];
}

// Counts lines that start with the text, so a shorter prefix also catches lines with other numbers
// after it.
int CountLogged(const std::string& text) {
  int count = 0;
  for (const std::string& line : PrintLogCapture::Texts()) count += line.rfind(text, 0) == 0;
  return count;
}

TEST(CascadeLoadingTest, MusicDspModeRunsTheGraphAloneAndItsChunkRestoresIt) {
  const auto folder = kivo_test::ScratchDir("music_dsp_mode");
  WriteFile(folder / "graph.json", kivotest::gainMixerGraph(-6.0));
  PrintLogCapture log;
  CascadeEffect cascade(48000, 2);
  // Has to come before the load, because the relative "graph.json" is looked up under this root.
  cascade.setResRoot(folder.string() + "/");
  cascade.loadPresetFromText(
      "- effect: music_dsp_effect\n  chunk: {vuri_preset: graph.json}\n- effect: limiter\n");
  EXPECT_EQ(ChildNames(cascade), std::vector<std::string>{"limiter"}) << "kept, not run";
  EXPECT_TRUE(Logged("loadFromFile: " + folder.string() + "/graph.json, 48000"));
  EXPECT_TRUE(Logged("[VURIEffect]: prepare with sample rate 48000.000000 and block size 1024"));

  // Samples above 1 pass unclamped at the graph's -6 dB; the prepared length
  // grows once, to 2048.
  const float half = std::pow(10.0f, -6.0f / 20.0f);
  const std::vector<float> out = RunBlock(cascade, 2048, 3.0f);
  // Sample 2000 lies beyond the initial prepared length of 1024, so it also checks the grown part
  // of the block.
  EXPECT_NEAR(out[2000], 3.0f * half, 1e-4);
  EXPECT_EQ(CountLogged("[CascadeEffect]: prepared with 48000 and 2048"), 1);
  RunBlock(cascade, 1024, 3.0f);
  // The shorter block must not prepare the graph again. The prefix stops before the numbers, so a
  // line for any length would raise the count.
  EXPECT_EQ(CountLogged("[CascadeEffect]: prepared with "), 1);

  int32_t length = 0;
  const char* bytes = cascade.getParameterAsChunk(&length);
  EXPECT_TRUE(Logged("getParameterAsChunk: resRoot_:" + folder.string() + "/"));
  // Built with the explicit length, so decoding does not depend on where a zero byte falls.
  const ParameterChunk chunk =
      ParameterChunkCodec::decode(std::string(bytes, static_cast<size_t>(length)));
  EXPECT_EQ(chunk.vuri_name, "music_dsp_effect");
  EXPECT_EQ(chunk.resource_root_dir, folder.string() + "/");
  EXPECT_EQ(nlohmann::json::parse(chunk.vuri_json)["nodes"].size(), 2u);

  CascadeEffect restored(48000, 2);
  // The bytes still belong to the first cascade; they remain valid because it has not been asked
  // for another chunk.
  restored.setParameterFromChunk(bytes, length);
  EXPECT_TRUE(Logged("load vuri from chunk"));
  const std::vector<float> again = RunBlock(restored, 1024, 0.5f);
  // Half scale in gives about 0.25 out, so the restored cascade applies the graph's gain without
  // having loaded the file itself.
  EXPECT_NEAR(again[1000], 0.5f * half, 1e-4);

  // Clearing leaves music-DSP mode: the limiter chain runs again and clamps.
  cascade.clear();
  cascade.loadPresetFromText("- effect: limiter\n");
  const std::vector<float> chain = RunBlock(cascade, 1024, 3.0f);
  // The same input of 3.0 came out near 1.504 through the graph, so a value of at most 1 shows
  // that the graph no longer runs.
  EXPECT_LE(chain[1000], 1.0f);
}

}  // namespace
