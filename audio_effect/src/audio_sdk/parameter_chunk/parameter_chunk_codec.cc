#include "audio_effect/src/audio_sdk/parameter_chunk/parameter_chunk_codec.h"

#include <yaml-cpp/yaml.h>

namespace {

struct Field {
  const char* key;
  std::string ParameterChunk::*member;
};

const Field kFields[] = {
    {"resource_root_dir", &ParameterChunk::resource_root_dir},
    {"vuri_name", &ParameterChunk::vuri_name},
    {"vuri_json", &ParameterChunk::vuri_json},
    {"model_name", &ParameterChunk::model_name},
};

}  // namespace

std::string ParameterChunkCodec::encode(const ParameterChunk& chunk) {
  YAML::Emitter emitter;
  emitter << YAML::BeginMap;
  for (const Field& field : kFields) {
    const std::string& value = chunk.*field.member;
    emitter << YAML::Key << field.key << YAML::Value;
    // The emitter leaves a carriage return in a plain scalar, where the
    // reader takes it for a line break: such values are quoted, with
    // escapes. Everything else keeps the default style.
    if (value.find('\r') != std::string::npos) emitter << YAML::DoubleQuoted;
    emitter << value;
  }
  emitter << YAML::EndMap;
  return emitter.c_str();
}

ParameterChunk ParameterChunkCodec::decode(const std::string& text) {
  const YAML::Node document = YAML::Load(text);
  ParameterChunk chunk;
  for (const Field& field : kFields) {
    const YAML::Node value = document[field.key];
    if (value) chunk.*field.member = value.as<std::string>();
  }
  return chunk;
}
