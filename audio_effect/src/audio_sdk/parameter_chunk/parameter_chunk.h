// The record that describes a cascade's music-DSP set-up; its field names are
// the keys of its YAML text (ParameterChunkCodec).
#pragma once

#include <string>

struct ParameterChunk {
  std::string resource_root_dir;
  std::string vuri_name;
  std::string vuri_json;
  std::string model_name;

  bool operator==(const ParameterChunk& other) const {
    return resource_root_dir == other.resource_root_dir && vuri_name == other.vuri_name &&
           vuri_json == other.vuri_json && model_name == other.model_name;
  }
};
