// Feeds arbitrary text to the parameter-chunk decoder. A record it accepts
// must come back unchanged from encoding it and decoding that again, where
// its fields are UTF-8 (the YAML emitter writes other bytes as the code points
// of the same number).
#include <cstddef>
#include <cstdint>
#include <string>

#include <yaml-cpp/yaml.h>

#include "audio_effect/src/audio_sdk/parameter_chunk/parameter_chunk_codec.h"

namespace {

bool isUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParameterChunk chunk;
  try {
    chunk = ParameterChunkCodec::decode(text);
  } catch (const YAML::Exception&) {
    return 0;  // malformed text is refused with the YAML library's exception
  }
  for (const std::string* field :
       {&chunk.resource_root_dir, &chunk.vuri_name, &chunk.vuri_json, &chunk.model_name}) {
    if (!isUtf8(*field)) return 0;
  }
  if (!(ParameterChunkCodec::decode(ParameterChunkCodec::encode(chunk)) == chunk)) {
    __builtin_trap();
  }
  return 0;
}
