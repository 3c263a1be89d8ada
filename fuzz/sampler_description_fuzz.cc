// Feeds arbitrary bytes to the sampler description reader and to the
// Sampler processor's state reader (texts that name no audio file only, so
// no file is opened). Each must answer false or a documented exception,
// never crash; a sampler that was built must write a description that reads
// back to the same text, and a processor that took the state must play a
// block and take its own state again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_dsp/core/block.h"
#include "music_dsp/instruments/sampler_description.h"
#include "music_dsp/processors/sampler_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("audio_file") != std::string::npos) return 0;

  try {
    const auto sampler = Instruments::Sampler::readSamplerDescription(text, nullptr);
    if (sampler->getLayers().size() > Instruments::Sampler::Sampler::kMaxLayers) __builtin_trap();
    try {
      const std::string written = Instruments::Sampler::writeSamplerDescription(*sampler);
      const auto again = Instruments::Sampler::readSamplerDescription(written, nullptr);
      if (Instruments::Sampler::writeSamplerDescription(*again) != written) __builtin_trap();
    } catch (const std::invalid_argument&) {
      // A sample whose clip has no URI cannot be written.
    }
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::length_error&) {
  } catch (const std::out_of_range&) {
  }

  Processors::SamplerProcessor processor(nullptr);
  if (processor.setState(std::vector<std::uint8_t>(data, data + size))) {
    processor.prepare({48000.0, 256});
    Core::Block input(0, 256), output(2, 256);
    input.midi.addEvent({0.0, 0x90, 0, 60, 100});
    input.midi.addEvent({128.0, 0xB0, 0, 64, 127});
    input.midi.addEvent({200.0, 0x80, 0, 60, 0});
    processor.process(input, output);
    try {
      const auto state = processor.getState();
      if (!processor.setState(state)) __builtin_trap();
    } catch (const std::invalid_argument&) {
      // A sample whose clip has no URI cannot be saved.
    }
  }
  return 0;
}
