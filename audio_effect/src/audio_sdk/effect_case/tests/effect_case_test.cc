#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/audio_sdk/cascade/tests/named_effect.h"
#include "audio_effect/src/audio_sdk/effect_case/ae_yaml_parse.h"
#include "audio_effect/src/audio_sdk/effect_case/yaml_serializer.h"
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/scratch_dir.h"

namespace {

using kivotest::NamedEffect;
using kivotest::PrintLogCapture;
using ostrel::AEYAMLParse;
using ostrel::CascadeEffect;
using ostrel::YamlCaseInfo;
using ostrel::YAMLSerializer;

// Matches whole lines, with or without a final line break, since some log calls end their format
// with one and others do not.
bool Logged(const std::string& text) {
  for (const std::string& line : PrintLogCapture::Texts()) {
    if (line == text || line == text + "\n") return true;
  }
  return false;
}

// aec without parameters, then agc with gain 3.
std::unique_ptr<CascadeEffect> AecThenAgc() {
  auto cascade = std::make_unique<CascadeEffect>();
  cascade->addEffect(std::make_shared<NamedEffect>("aec"));
  auto agc = std::make_shared<NamedEffect>("agc");
  agc->addParameter("gain", 3.0f);
  cascade->addEffect(agc);
  return cascade;
}

// The version-1 text of AecThenAgc. Its blank line arises because an entry ends with a line break
// and the serializer puts another between entries.
const char kChainText[] = "- effect: aec\n\n- effect: agc\n  parameter:\n    gain: 3\n";

TEST(AEYAMLParseTest, ReadsBothVersions) {
  PrintLogCapture log;
  {
    AEYAMLParse reader;
    // A bare list whose first element has no version key, so it is read as version 1 and kept
    // verbatim as the chain.
    const std::string list = "- effect: agc\n- effect: aec\n";
    ASSERT_TRUE(reader.parse(list));
    ASSERT_EQ(reader.getCases().size(), 1u);
    const YamlCaseInfo& only = reader.getCases()[0];
    EXPECT_EQ(only.caseName, "a_generated_name");
    EXPECT_EQ(only.version, 1);
    EXPECT_EQ(only.effectKind, YamlCaseInfo::kCascadeEffect);
    EXPECT_EQ(only.effectText, list);
    // The version line is logged for documents that are not maps, which is why it is checked with
    // the bare list.
    EXPECT_TRUE(Logged("audio effect yaml configuration version is 1 "));
  }
  {
    AEYAMLParse reader;
    // Holds both an effect and a chain, to show that "effect" wins and the other key is passed
    // over.
    ASSERT_TRUE(reader.parse(
        "case_name: vocal_chain\nversion: 2\nmetadata: {res_root: /data/res/}\ninput: [master]\n"
        "effect:\n  effect_name: agc\ncascade_effect:\n  - effect: {effect_name: aec}\n"));
    ASSERT_EQ(reader.getCases().size(), 1u);
    const YamlCaseInfo& one = reader.getCases()[0];
    EXPECT_EQ(one.caseName, "vocal_chain");
    EXPECT_EQ(one.version, 2);
    EXPECT_EQ(one.effectKind, YamlCaseInfo::kEffect);
    EXPECT_EQ(one.effectText, "effect_name: agc");
    EXPECT_EQ(one.metadata.at("res_root"), "/data/res/");
    EXPECT_EQ(one.input, std::vector<std::string>{"master"});
  }
  {
    AEYAMLParse reader;
    // Just the first case states version 2; b and c inherit it. The empty list in c still counts
    // as a present key, so its kind is parallel rather than none.
    ASSERT_TRUE(
        reader.parse("- {case_name: a, version: 2, effect: {effect_name: agc}}\n"
                     "- {case_name: b, cascade_effect: [{effect: {effect_name: aec}}]}\n"
                     "- {case_name: c, parallel_effect: []}\n"));
    ASSERT_EQ(reader.getCases().size(), 3u);
    EXPECT_EQ(reader.getCases()[1].caseName, "b");
    EXPECT_EQ(reader.getCases()[1].effectKind, YamlCaseInfo::kCascadeEffect);
    EXPECT_EQ(reader.getCases()[2].effectKind, YamlCaseInfo::kParallelEffect);
    EXPECT_EQ(reader.getCases()[2].version, 2);
  }
  AEYAMLParse future;
  // Neither version branch runs for 3, so the parse succeeds and a new reader's list stays empty.
  EXPECT_TRUE(future.parse("{case_name: x, version: 3, effect: {effect_name: agc}}"));
  EXPECT_TRUE(future.getCases().empty());
}

TEST(AEYAMLParseTest, RefusesMalformedCases) {
  const char* kBad[] = {
      "cascade_effect:\n  - effect: agc\n",               // version 1 wants one text
      "{version: 2, effect: {effect_name: agc}}",         // no case_name
      "- {case_name: a, version: 2}\n- just_a_scalar\n",  // a case that is not a map
      "{version: two}",                                   // not an integer
      "- scalar_first\n",                                 // no version to read
      "[unclosed",
  };
  // The texts fail at different stages: "[unclosed" while loading, "two" and the scalar first
  // element while the version is read, and the rest while records are filled. All have to end in
  // the same log line and a false answer.
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    PrintLogCapture log;
    AEYAMLParse reader;
    EXPECT_FALSE(reader.parse(text));
    EXPECT_TRUE(Logged("Bad YAML File"));
  }
}

TEST(AEYAMLParseTest, LoadFileNeedsContent) {
  PrintLogCapture log;
  AEYAMLParse reader;
  const std::string empty = kivo_test::ScratchFile("empty.yaml");
  std::ofstream(empty).close();
  EXPECT_FALSE(reader.loadFile(empty));
  EXPECT_FALSE(reader.loadFile(empty + ".missing"));
  EXPECT_TRUE(Logged("[AEYAMLParse]: file content is empty, maybe is a bad file"));
  const std::string newline = kivo_test::ScratchFile("newline.yaml");
  std::ofstream(newline) << "\n";
  // One line break is enough to pass the emptiness check. It loads as an empty document, hence
  // version 1, and the whole text becomes the chain.
  ASSERT_TRUE(reader.loadFile(newline));
  EXPECT_EQ(reader.getCases()[0].effectText, "\n");
}

TEST(YAMLSerializerTest, WritesTheVersionOneChainWithMetadata) {
  auto cascade = AecThenAgc();
  YAMLSerializer serializer(1);
  const std::string text = serializer.serializeWithMetadata(*cascade, {{"res_root", "/data/res/"}});
  // The metadata block is placed before the document's own text. The chain is one double-quoted
  // scalar with escaped line breaks, which is the single text that version 1 asks for.
  EXPECT_EQ(text,
            "metadata: \n  res_root: /data/res/\ncase_name: serialized\nversion: 1\n"
            "cascade_effect: \"- effect: aec\\n\\n- effect: agc\\n  parameter:\\n    gain: 3\\n\"");

  AEYAMLParse reader;
  ASSERT_TRUE(reader.parse(text));
  const YamlCaseInfo& back = reader.getCases()[0];
  EXPECT_EQ(back.metadata.at("res_root"), "/data/res/");
  EXPECT_EQ(back.effectText, kChainText);
  // Takes the recovered chain one step further, through the command parser, to show that it is
  // still a usable list: two commands, with gain 3 on the second.
  ostrel::YAMLParse4Cmd commands;
  commands.loadFromString(back.effectText);
  ASSERT_EQ(commands.getCount(), 2);
  EXPECT_EQ(commands.getCmdParameters()[1].parameters.at("gain"), 3.0f);
}

TEST(YAMLSerializerTest, MetadataThatIsNotPlainIsQuotedSoItReadsBack) {
  auto cascade = AecThenAgc();
  // Written plain, these would read back differently: a colon and space starts a mapping, a space
  // and hash starts a comment, and outer quotes would be stripped.
  for (const std::string root : {"/data/a: b/", "/data/x #y/", "'quoted'", ""}) {
    SCOPED_TRACE(root);
    YAMLSerializer serializer(1);
    AEYAMLParse reader;
    ASSERT_TRUE(reader.parse(serializer.serializeWithMetadata(*cascade, {{"res_root", root}})));
    EXPECT_EQ(reader.getCases()[0].metadata.at("res_root"), root);
  }
}

TEST(YAMLSerializerTest, ParameterTextsByVersion) {
  NamedEffect effect("probe");
  effect.addParameter("a", 1234567.0f);
  effect.addParameter("error", 0.0f);
  effect.addParameter("b", 0.1f);
  // Six significant digits turn 1234567 into 1.23457e+06, and the entry stops at "error", so b is
  // missing although it comes later.
  EXPECT_EQ(ostrel::effectToYamlEntry(effect),
            "- effect: probe\n  parameter:\n    a: 1.23457e+06\n");
  YAMLSerializer two(2);
  // Version 2 keeps seven digits, so 1234567 survives unchanged, and "error" is written like any
  // other parameter.
  EXPECT_EQ(two.serialize(effect),
            "case_name: serialized\nversion: 2\neffect:\n  effect_name: probe\n  parameter:\n"
            "    a: 1234567\n    error: 0\n    b: 0.1");
  NamedEffect errorFirst("e");
  errorFirst.addParameter("error", 1.0f);
  errorFirst.addParameter("a", 1.0f);
  // With "error" first, nothing is left to write, and the "parameter:" header must be absent too.
  EXPECT_EQ(ostrel::effectToYamlEntry(errorFirst), "- effect: e\n");

  // Not a cascade: version 1 writes only the case name and version.
  YAMLSerializer one(1);
  EXPECT_EQ(one.serialize(effect), "case_name: serialized\nversion: 1");
  // The document is kept: a later cascade adds its key beside the effect.
  CascadeEffect empty;
  // A cascade without children yields a node that never became a sequence, which yaml-cpp prints
  // as a null, "~".
  EXPECT_EQ(two.serialize(empty),
            "case_name: serialized\nversion: 2\neffect:\n  effect_name: probe\n  parameter:\n"
            "    a: 1234567\n    error: 0\n    b: 0.1\ncascade_effect: ~");
}

TEST(YAMLSerializerTest, NestedVersionTwoChainReadsBackAsTheSameCase) {
  auto outer = std::make_shared<CascadeEffect>();
  outer->addEffect(std::make_shared<NamedEffect>("noise_suppression"));
  // A cascade inside a cascade: the serializer has to recognize it and write a "cascade_effect"
  // item instead of a plain effect.
  std::shared_ptr<ostrel::Effect> inner = AecThenAgc();
  outer->addEffect(inner);
  YAMLSerializer serializer(2);
  const std::string text = serializer.serialize(std::shared_ptr<ostrel::Effect>(outer));
  AEYAMLParse reader;
  ASSERT_TRUE(reader.parse(text));
  const YamlCaseInfo record = reader.getCases()[0];
  EXPECT_EQ(record.effectKind, YamlCaseInfo::kCascadeEffect);
  EXPECT_EQ(
      record.effectText,
      "- effect:\n    effect_name: noise_suppression\n- cascade_effect:\n    - effect:\n"
      "        effect_name: aec\n    - effect:\n        effect_name: agc\n        parameter:\n"
      "          gain: 3");

  // Second round trip, this time from the record. The chain text is indented under its key, and
  // emitting the parsed result must give the same text again, with the added indentation gone.
  const std::string caseText = YAMLSerializer::serializeCase(record);
  AEYAMLParse again;
  ASSERT_TRUE(again.parse(caseText));
  EXPECT_EQ(again.getCases()[0].caseName, record.caseName);
  EXPECT_EQ(again.getCases()[0].effectKind, record.effectKind);
  EXPECT_EQ(again.getCases()[0].effectText, record.effectText);

  const std::string list = YAMLSerializer::serializeCaseList({record, record});
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check.
  EXPECT_EQ(list.rfind("- case_name: serialized\n", 0), 0u);
  AEYAMLParse both;
  ASSERT_TRUE(both.parse(list));
  EXPECT_EQ(both.getCases().size(), 2u);
}

TEST(YAMLSerializerTest, CaseTextLines) {
  YamlCaseInfo record;
  record.caseName = "c";
  record.version = 2;
  record.effectKind = YamlCaseInfo::kEffect;
  // Empty effect text adds no indented line after the key.
  EXPECT_EQ(YAMLSerializer::serializeCase(record), "case_name: c\nversion: 2\neffect: \n");
  record.effectText = "a\n\nb\n";
  record.metadata = {{"k", "v"}};
  // The inner blank line stays, as two spaces, while the final line break does not produce a
  // further piece.
  EXPECT_EQ(YAMLSerializer::serializeCase(record),
            "case_name: c\nversion: 2\nmetadata:\n  k: v\neffect: \n  a\n  \n  b\n");
  EXPECT_EQ(YAMLSerializer::serializeCaseList({}), "");
}

TEST(YAMLSerializerTest, LoadsModelFilesFromAFolder) {
  const std::filesystem::path dir = kivo_test::ScratchDir() / "models";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "m.bin", std::ios::binary) << "weights";
  std::ofstream(dir / "empty.bin").close();
  // The first two rows differ just in the folder's closing slash and must find the same file. The
  // others cover a file of no bytes, a missing file and an effect that names no model; in these
  // the effect must receive no data.
  const struct {
    std::string folder, model;
    bool loaded;
  } kCases[] = {
      {dir.string() + "/", "m.bin", true}, {dir.string(), "m.bin", true},
      {dir.string(), "empty.bin", false},  {dir.string(), "missing.bin", false},
      {dir.string(), "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder + " " + c.model);
    NamedEffect effect("m");
    effect.modelFile = c.model;
    EXPECT_EQ(ostrel::loadEffectModelFile(c.folder, effect), c.loaded);
    EXPECT_EQ(effect.loadedModel, c.loaded ? "weights" : "");
  }
}

// Another YAML reader sees the same tree in every document we write.
TEST(YAMLSerializerTest, DocumentsReadTheSameInPyYAML) {
  // Probes for the module first, so a machine without it skips the test instead of failing.
  if (std::system("/usr/bin/python3 -c 'import yaml' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-yaml is not installed";
  }
  auto cascade = AecThenAgc();
  NamedEffect effect("probe");
  effect.addParameter("a", 1234567.0f);
  effect.addParameter("b", -0.25f);
  // Two version-2 serializers are needed because a serializer keeps its document: reusing the
  // first would leave the cascade's key beside the effect.
  YAMLSerializer one(1), two(2), twoAgain(2);
  const std::string documents[] = {
      one.serializeWithMetadata(*cascade, {{"res_root", "/data/a: b #c/"}}),
      two.serialize(*cascade),
      twoAgain.serialize(effect),
      YAMLSerializer::serializeCaseList(
          {YamlCaseInfo{"n", {}, {}, {{"k", "v"}}, kChainText, 1, 2}}),
  };
  // Both trees as JSON with every scalar as its text and null as null.
  const char kScript[] =
      "import json, sys, yaml\n"
      "def tree(n):\n"
      "    if isinstance(n, yaml.ScalarNode):\n"
      "        return None if n.tag == 'tag:yaml.org,2002:null' else n.value\n"
      "    if isinstance(n, yaml.SequenceNode):\n"
      "        return [tree(x) for x in n.value]\n"
      "    return {tree(k): tree(v) for k, v in n.value}\n"
      "print(json.dumps(tree(yaml.compose(open(sys.argv[1]))), sort_keys=True))\n";
  const std::string script = kivo_test::ScratchFile("tree.py");
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before Python runs it. The document below is written the same way.
  std::ofstream(script) << kScript;
  // Held in a std::function and captured by reference so that the lambda can call itself on child
  // nodes. Its output has to match json.dumps character for character, including the space after
  // commas and colons.
  std::function<std::string(const YAML::Node&)> json = [&](const YAML::Node& node) -> std::string {
    if (node.IsNull()) return "null";
    if (node.IsScalar()) {
      std::string quoted = "\"";
      for (char c : node.Scalar()) {
        if (c == '"' || c == '\\') quoted += '\\';
        // A line break becomes a backslash and an n, as in JSON, and the raw character is skipped.
        if (c == '\n') {
          quoted += "\\n";
          continue;
        }
        quoted += c;
      }
      return quoted + "\"";
    }
    std::string out;
    if (node.IsSequence()) {
      for (const auto& item : node) out += (out.empty() ? "" : ", ") + json(item);
      return "[" + out + "]";
    }
    // Collecting the pairs in a std::map gives the key order that sort_keys produces on the Python
    // side.
    std::map<std::string, std::string> sorted;
    for (const auto& pair : node) sorted[json(pair.first)] = json(pair.second);
    for (const auto& [key, value] : sorted) out += (out.empty() ? "" : ", ") + key + ": " + value;
    return "{" + out + "}";
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const std::string path = kivo_test::ScratchFile("doc.yaml");
    std::ofstream(path) << document;
    FILE* pipe = popen(("/usr/bin/python3 " + script + " " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string theirs;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) theirs.append(buffer, n);
    // Closing the pipe yields the script's exit status, so a document that Python cannot parse
    // fails here, before the texts are compared.
    ASSERT_EQ(pclose(pipe), 0);
    // The added line break is the one that Python's print appends.
    EXPECT_EQ(theirs, json(YAML::Load(document)) + "\n");
  }
}

}  // namespace
