// Turns a ParameterChunk into the YAML text a cascade hands out as its
// parameter chunk, and such a text back into the record.
#pragma once

#include <string>

#include "audio_effect/src/audio_sdk/parameter_chunk/parameter_chunk.h"

class ParameterChunkCodec {
 public:
  // A block mapping of the four keys in field order, each with its string.
  static std::string encode(const ParameterChunk& chunk);
  // Missing keys give empty fields (so does a document without keys); other
  // keys and their order do not matter. Malformed YAML, a scalar document or
  // a key whose value is not a scalar throw the YAML library's exception
  // (YAML::Exception).
  static ParameterChunk decode(const std::string& text);
};
