// Feeds arbitrary bytes to the DDSP settings readers: as a configuration
// text, which either reads (and then writes back to a text that reads as the
// same record) or throws the JSON library's error or std::invalid_argument;
// as a decoder description over a loader that serves a small network,
// which either builds a decoder that runs a frame or throws one of those two;
// and as a whole effect's settings, which either build an effect that, once
// prepared (or refusing the rate with std::invalid_argument), renders finite
// blocks, or throw one of those two.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "music_dsp/instruments/ddsp_effect_config.h"
#include "music_dsp/instruments/ddsp_effect_factory.h"

namespace {

using namespace Quillmar::MusicDSP::Instruments::DDSPEffect;

ddsp_test::MemoryLoader& loader() {
  static ddsp_test::MemoryLoader* instance = [] {
    auto* l = new ddsp_test::MemoryLoader;
    ddsp_test::serveNetwork(ddsp_test::DDSPTestNetwork::make(3, 2, 4), *l);
    return l;
  }();
  instance->requested.clear();
  return *instance;
}

void readConfig(const std::string& text) {
  try {
    const DDSPEffectConfig config = readDDSPEffectConfig(text);
    // A number beyond float's range reads as infinity, which is written as
    // null and then refused: only a record that reads back must match.
    const DDSPEffectConfig back = readDDSPEffectConfig(writeDDSPEffectConfig(config));
    if (std::memcmp(&config, &back, sizeof config) != 0) __builtin_trap();
  } catch (const nlohmann::json::exception&) {  // parse error, number out of range
  } catch (const std::invalid_argument&) {
  }
}

void buildDecoder(const std::string& text) {
  try {
    auto decoder = DDSPEffectFactory::buildDDSPDecoder(text, loader());
    std::vector<float> out(static_cast<std::size_t>(decoder->getOutputSize()));
    if (out.size() != 6) __builtin_trap();
    decoder->decode(0.5f, 0.5f, out);
    for (float v : out) {
      if (!std::isfinite(v)) __builtin_trap();
    }
  } catch (const nlohmann::json::exception&) {  // parse error, number out of range
  } catch (const std::invalid_argument&) {
  }
}

void buildEffect(const std::string& text) {
  // The loader outlives every effect; the factory only borrows it.
  const std::shared_ptr<Quillmar::MusicDSP::File::IResourceLoader> borrowed(
      &loader(), [](Quillmar::MusicDSP::File::IResourceLoader*) {});
  std::unique_ptr<IDDSPEffect> effect;
  try {
    effect = DDSPEffectFactory::build(text, borrowed);
  } catch (const nlohmann::json::exception&) {  // parse error, not a boolean
    return;
  } catch (const std::invalid_argument&) {
    return;
  }
  try {
    effect->prepare(48000.0, 256);
  } catch (const std::invalid_argument&) {
    return;  // no frame at this rate, or more than the effect allows
  }
  effect->reset();
  std::vector<float> in(256), out(256);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * std::sin(0.05f * i);
  for (int b = 0; b < 4; ++b) {
    effect->process(in.data(), 256, out.data());
    for (float v : out) {
      if (!std::isfinite(v)) __builtin_trap();
    }
  }
  if (effect->getState().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  readConfig(text);
  buildDecoder(text);
  buildEffect(text);
  return 0;
}
