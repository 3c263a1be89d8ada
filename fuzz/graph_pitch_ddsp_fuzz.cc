// The pitch-correction and DDSP settings as a host reaches them: through a
// graph description handed to a graph context (identify 0). The first byte
// picks the processor ("PitchCorrection" or "DDSPEffect"), the rate and the
// block; the rest is the processor_state text of its node. The context must
// be made or refused; one that was made and prepared renders finite blocks
// of a sung-like tone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivocore/kivo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  static const std::uint32_t kRates[4] = {16000, 44100, 48000, 8000};
  static const std::int32_t kBlocks[4] = {64, 256, 480, 1024};
  const std::uint8_t mode = data[0];
  const char* processor = (mode & 1) ? "DDSPEffect" : "PitchCorrection";
  const std::uint32_t rate = kRates[(mode >> 1) & 3];
  const std::int32_t block = kBlocks[(mode >> 3) & 3];
  const std::string state(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string graph =
      std::string("{\"version\": \"12.2.2\", \"node_id\": \"n\", \"node_type\": "
                  "\"processor_node\", \"processor_name\": \"") +
      processor + "\", \"processor_state\": " + state +
      ", \"ports\": {\"input_audio_channels\": [2], \"output_audio_channels\": [2]}}";

  resourceParameter text = {graph.c_str(), 0, nullptr};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, static_cast<KIVOCoreIdentify>(0), &text) != 0) {
    return 0;
  }
  audioProcessorPrepareParameter prepare = {rate, block};
  property prop = {0, KIVOCorePropertyId_Prepare, 0, &prepare, sizeof prepare};
  if (KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prop) == 0) {
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    std::vector<float> outL(left.size()), outR(left.size());
    double phase = 0.0;
    for (int call = 0; call < 6; ++call) {
      for (size_t k = 0; k < left.size(); ++k) {
        phase += 2.0 * M_PI * (220.0 + 3.0 * call) / rate;
        left[k] = right[k] = static_cast<float>(0.4 * std::sin(phase) + 0.1 * std::sin(3 * phase));
      }
      float* in[2] = {left.data(), right.data()};
      float* out[2] = {outL.data(), outR.data()};
      audioBuffer inBuffer = {2, static_cast<std::uint32_t>(block), 0, in};
      audioBuffer outBuffer = {2, static_cast<std::uint32_t>(block), 0, out};
      audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
      audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
      if (KIVOCoreProcess(handle, &inBlock, &outBlock) != 0) break;
      for (size_t k = 0; k < outL.size(); ++k) {
        if (!std::isfinite(outL[k]) || !std::isfinite(outR[k])) __builtin_trap();
      }
    }
  }
  KIVOCoreDestroyHandle(handle);
  return 0;
}
