// Feeds arbitrary bytes to the DDSP settings readers: as a configuration
// text, which either reads (and then writes back to a text that reads as the
// same record) or throws the JSON library's error or std::invalid_argument;
// and as a decoder description over a loader that serves a small network,
// which either builds a decoder that runs a frame or throws one of those two.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  readConfig(text);
  buildDecoder(text);
  return 0;
}
