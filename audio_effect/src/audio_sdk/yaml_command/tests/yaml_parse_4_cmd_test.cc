/*
 * Exercises the command reader from texts and from files in a scratch folder, and the effect
 * description conversion on its own. Results are checked in the records, in the return codes and
 * in the captured log, because the log is the only place that tells which preset candidate was
 * used. The same malformed inputs go through the text and the file path, which report errors
 * differently.
 */
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/scratch_dir.h"

namespace {

using kivotest::PrintLogCapture;
using ostrel::CmdParameters;
using ostrel::YAMLParse4Cmd;

// The temporary stream closes at the end of the statement, so the text is on disk before a reader
// opens the file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Looks for a part of a line, so callers can leave out the path or error text that follows a fixed
// prefix.
bool Logged(const std::string& text) {
  for (const std::string& line : PrintLogCapture::Texts()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(YAMLParse4CmdTest, EmptyTextHasNoCommands) {
  YAMLParse4Cmd reader;
  EXPECT_EQ(reader.loadFromString(""), 0);
  EXPECT_EQ(reader.getCount(), 0);
  EXPECT_TRUE(reader.getCmdParameters().empty());
}

TEST(YAMLParse4CmdTest, ParameterValuesGoToTheMapOfTheirKind) {
  YAMLParse4Cmd reader;
  reader.loadFromString(
      "- effect: music_dsp_effect\n"
      "  parameter:\n"
      "    gain: 1.5\n"
      "    bands: [1, 0.5]\n"
      "    mix: {dry: 0.3, wet: 0.7}\n"
      "    unset:\n"
      "  chunk: {vuri_preset: reverb.json}\n"
      "  input: [master]\n"
      "  output: [master, temp]\n"
      "  misc: {note: x}\n"
      "- effect: aec\n"
      "  parameter: [1, 2]\n"
      "  input: [reference]\n");
  ASSERT_EQ(reader.getCount(), 2);
  const CmdParameters& first = reader.getCmdParameters()[0];
  EXPECT_EQ(first.effect, "music_dsp_effect");
  EXPECT_EQ(first.parameters, (std::map<std::string, float>{{"gain", 1.5f}}));
  EXPECT_EQ(first.vectorParameters.at("bands"), (std::vector<float>{1.0f, 0.5f}));
  EXPECT_EQ(first.mapParameters.at("mix"),
            (std::map<std::string, float>{{"dry", 0.3f}, {"wet", 0.7f}}));
  EXPECT_EQ(first.vectorParameters.size() + first.mapParameters.size(), 2u);  // "unset" nowhere
  EXPECT_EQ(first.chunk.at("vuri_preset"), "reverb.json");
  EXPECT_EQ(first.output, (std::vector<std::string>{"master", "temp"}));
  EXPECT_EQ(first.misc.at("note"), "x");
  // A "parameter" list is passed over; the rest of the command is read.
  const CmdParameters& second = reader.getCmdParameters()[1];
  EXPECT_EQ(second.effect, "aec");
  EXPECT_TRUE(second.parameters.empty() && second.vectorParameters.empty());
  EXPECT_EQ(second.input, (std::vector<std::string>{"reference"}));
}

TEST(YAMLParse4CmdTest, MapRootIsIndexedByPosition) {
  YAMLParse4Cmd reader;
  // Position 0 finds no key 0 and yields a default command; position 1 finds the key 1, hence
  // "agc". The pair keyed "name" adds to the count but is never looked up.
  reader.loadFromString("{1: {effect: agc}, name: {effect: aec}}");
  ASSERT_EQ(reader.getCount(), 2);
  EXPECT_EQ(reader.getCmdParameters()[0].effect, "");
  EXPECT_EQ(reader.getCmdParameters()[1].effect, "agc");
}

TEST(YAMLParse4CmdTest, ASecondShorterLoadShrinksTheList) {
  YAMLParse4Cmd reader;
  reader.loadFromString("- {effect: a, parameter: {x: 1}}\n- {effect: b}\n- {effect: c}\n");
  reader.loadFromString("- {effect: d}\n");
  ASSERT_EQ(reader.getCount(), 1);
  EXPECT_EQ(reader.getCmdParameters()[0].effect, "d");
  // The old first command had a parameter x. It must be gone, since a load replaces each record
  // whole rather than merging into it.
  EXPECT_TRUE(reader.getCmdParameters()[0].parameters.empty());
}

TEST(YAMLParse4CmdTest, MalformedCommandsThrowFromTextsAndFailFiles) {
  // In order: a scalar where a list is needed, a list where a string is needed, a word where a
  // number is needed, a command that is no map, and a syntax error. The first four parse as YAML
  // and fail only in the conversion.
  for (const char* text :
       {"- {effect: agc, input: master}", "- {effect: [a]}",
        "- {effect: agc, parameter: {gain: loud}}", "- just_a_scalar", "- [unclosed"}) {
    SCOPED_TRACE(text);
    YAMLParse4Cmd reader;
    EXPECT_ANY_THROW(reader.loadFromString(text));
    // Created anew for each text, so a matching line comes from this file and not from an earlier
    // round.
    PrintLogCapture log;
    const std::string path = kivo_test::ScratchFile("bad.yaml");
    WriteFile(path, text);
    EXPECT_EQ(reader.loadFile(path), 0);
    EXPECT_TRUE(Logged("Error Loading Preset: ")) << PrintLogCapture::Texts().back();
  }
}

TEST(YAMLParse4CmdTest, LoadPresetSearchesTheFileThenTheFolder) {
  const std::filesystem::path dir = kivo_test::ScratchDir() / "a" / "b";
  std::filesystem::create_directories(dir);
  const std::string folder = dir.string();
  const std::string command = "- effect: agc\n";
  PrintLogCapture log;
  YAMLParse4Cmd reader;

  WriteFile(folder + "/p.yaml", command);
  EXPECT_EQ(reader.loadPreset(folder + "/p.yaml"), 0);
  EXPECT_EQ(reader.getRootDir(), folder + "/");
  EXPECT_TRUE(Logged("Loading yaml successfully, path(0): "));

  // The folder itself fails as a file and preset2.yaml does not exist yet, so the third candidate
  // is taken and logged as 1.
  WriteFile(folder + "/preset.yaml", "- effect: aec\n");
  EXPECT_EQ(reader.loadPreset(folder), 0);
  EXPECT_EQ(reader.getRootDir(), folder + "/");
  EXPECT_TRUE(Logged("Loading yaml successfully, path(1): "));
  EXPECT_EQ(reader.getCmdParameters()[0].effect, "aec");

  // Both preset files now exist, and the "limiter" command shows that preset2.yaml is tried first.
  WriteFile(folder + "/preset2.yaml", "- effect: limiter\n");
  EXPECT_EQ(reader.loadPreset(folder), 0);
  EXPECT_TRUE(Logged("Loading yaml successfully, path(2): "));
  EXPECT_EQ(reader.getCmdParameters()[0].effect, "limiter");

  // Files without commands do not count as found.
  WriteFile(folder + "/preset2.yaml", "[]\n");
  WriteFile(folder + "/preset.yaml", "[]\n");
  PrintLogCapture::Clear();
  // Both files parse but hold no commands, which counts the same as a failed load. The root folder
  // set by the earlier loads has to be emptied too.
  EXPECT_EQ(reader.loadPreset(folder), -1);
  EXPECT_EQ(reader.getRootDir(), "");
  EXPECT_TRUE(Logged("Loading yaml failed, input: " + folder));
}

TEST(YAMLParse4CmdTest, PresetFileWithoutFolderKeepsAnEmptyRoot) {
  const std::filesystem::path dir = kivo_test::ScratchDir();
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working folder belongs to the whole process and is restored at the end. The checks in
  // between are EXPECT, not ASSERT, so that a failure does not skip the restoring line.
  std::filesystem::current_path(dir);
  WriteFile("p.yaml", "- effect: agc\n");
  YAMLParse4Cmd reader;
  EXPECT_EQ(reader.loadPreset("p.yaml"), 0);
  EXPECT_EQ(reader.getRootDir(), "");
  std::filesystem::current_path(previous);
}

TEST(EffectInfoTest, ConvertsEffectDescriptions) {
  const ostrel::EffectInfo info =
      YAML::Load("{effect: agc, parameter: {gain: 3}}").as<ostrel::EffectInfo>();
  EXPECT_EQ(info.effectName, "agc");
  ASSERT_EQ(info.parameters.size(), 1u);
  float minimum = 0, maximum = 0;
  info.parameters[0].getRange(&minimum, &maximum);
  EXPECT_EQ(info.parameters[0].getName(), "gain");
  EXPECT_EQ(info.parameters[0].getValue(), 3.0f);
  EXPECT_EQ(minimum, 3.0f);
  EXPECT_EQ(maximum, 3.0f);

  // "effect_name" wins although "effect" comes first in the text.
  EXPECT_EQ(YAML::Load("{effect: a, effect_name: b}").as<ostrel::EffectInfo>().effectName, "b");
  EXPECT_THROW(YAML::Load("[agc]").as<ostrel::EffectInfo>(), YAML::Exception);
  // A parameter list makes an effect description fail, whereas a command passes over it.
  EXPECT_THROW(YAML::Load("{effect: agc, parameter: [3]}").as<ostrel::EffectInfo>(),
               YAML::Exception);
}

}  // namespace
