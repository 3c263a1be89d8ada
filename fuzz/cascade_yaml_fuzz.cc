// Feeds arbitrary text to the cascade's YAML readers: a command list (the
// first byte even) or a state chunk (odd: an effect case document or a
// parameter chunk). A chain that loads processes a block of stereo audio,
// and its own chunk must load again. YAML errors are the readers' answer
// for text they refuse; nothing else may escape.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/include/framework/bus.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 480;

void processBlock(ostrel::CascadeEffect& cascade) {
  std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
  float* channels[2] = {left.data(), right.data()};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", channels, 2, kFrames);
  cascade.process(buses);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ostrel::CascadeEffect cascade(kRate, 2);
  try {
    if (data[0] % 2 == 0) {
      cascade.loadPresetFromText(text);
    } else {
      cascade.setParameterFromChunk(text.data(), static_cast<int32_t>(text.size()));
    }
  } catch (const YAML::Exception&) {
    return 0;
  }
  processBlock(cascade);
  int32_t length = 0;
  const char* chunk = cascade.getParameterAsChunk(&length);
  if (chunk == nullptr || length <= 0) return 0;
  const std::string saved(chunk, static_cast<size_t>(length));
  ostrel::CascadeEffect restored(kRate, 2);
  restored.setParameterFromChunk(saved.data(), static_cast<int32_t>(saved.size()));
  processBlock(restored);
  return 0;
}
