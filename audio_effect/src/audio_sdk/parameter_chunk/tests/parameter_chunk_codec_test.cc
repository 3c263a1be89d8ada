/*
 * Checks the codec from both sides: the exact text for an empty record, round trips through encode
 * and decode, and decode alone on hand-written YAML, both accepted and rejected.
 */
#include "audio_effect/src/audio_sdk/parameter_chunk/parameter_chunk_codec.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace {

TEST(ParameterChunkCodecTest, EmptyFieldsMakeAMapOfTheFourKeys) {
  const std::string text = ParameterChunkCodec::encode({});
  EXPECT_EQ(text, "resource_root_dir: \"\"\nvuri_name: \"\"\nvuri_json: \"\"\nmodel_name: \"\"");
  EXPECT_EQ(ParameterChunkCodec::decode(text), ParameterChunk{});
}

TEST(ParameterChunkCodecTest, FieldsSurviveEncodeAndDecode) {
  // The second record holds strings that unquoted YAML would take for nulls, a list item or
  // trimmed text, so it passes only if encode quotes them.
  const ParameterChunk chunks[] = {
      {"/data/res", "vocal_chain",
       "{\n  \"nodes\": [\n    {\"type\": \"Reverb\", \"wet\": 0.3}\n  ],\n  \"note\": \"a: b # "
       "c\"\n}",
       "ddsp_violin"},
      {"~", "null", "- item", "  leading and trailing  "},
      // Lone carriage returns, as in old text files.
      {"\r", "a\rb", "{\r  \"a\": 1\r}", "\r\n"},
  };
  for (const ParameterChunk& chunk : chunks) {
    EXPECT_EQ(ParameterChunkCodec::decode(ParameterChunkCodec::encode(chunk)), chunk)
        << chunk.vuri_json;
  }
}

TEST(ParameterChunkCodecTest, MissingKeysGiveEmptyFieldsAndOthersDoNotMatter) {
  ParameterChunk only_model;
  only_model.model_name = "m1";
  EXPECT_EQ(ParameterChunkCodec::decode("model_name: m1"), only_model);
  // An unknown key comes first and the known ones stand in reverse field order.
  EXPECT_EQ(ParameterChunkCodec::decode("extra: 1\nmodel_name: m1\nresource_root_dir: \"\""),
            only_model);
  EXPECT_EQ(ParameterChunkCodec::decode(""), ParameterChunk{});
}

TEST(ParameterChunkCodecTest, MalformedTextsThrowTheYamlLibrarysException) {
  // The first and last texts fail to parse; the others parse, but hold a map, a list or a bare
  // scalar where decode needs keyed strings.
  for (const char* text : {"model_name: [unclosed", "model_name: {a: 1}", "vuri_json: [1, 2]",
                           "just a scalar", "a: b\n c: d\n- e"}) {
    EXPECT_THROW(ParameterChunkCodec::decode(text), YAML::Exception) << text;
  }
}

}  // namespace
