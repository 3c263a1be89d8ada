// Effect files of graph handles (identify 2000, property 1302): the input as
// the enciphered file (first byte even), or as the archive inside it (odd),
// which the target enciphers as the pack cipher does, so that the zip
// reader, "config.json" and the graph text it names are reached. A handle
// that opens is prepared, renders a block, hands out its state and reloads
// the same file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/utils/resource_pack/pack_cipher.h"
#include "kivocore/kivo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const ostrel::PackCipher cipher(128);
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] % 2 == 1) file = cipher.encrypt({file.data(), file.size()});
  binaryContextCreateParameter parameter = {1, file.data(), static_cast<int32_t>(file.size())};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_EffectFile, &parameter) != 0) {
    return 0;
  }
  audioProcessorPrepareParameter prepare = {48000, 512};
  property prepared = {0, 0, 0, &prepare, sizeof prepare};
  KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prepared);
  std::vector<float> left(512, 0.25f), right(512, -0.25f), outLeft(512), outRight(512);
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outLeft.data(), outRight.data()};
  audioBuffer inBuffer = {2, 512, 0, in};
  audioBuffer outBuffer = {2, 512, 0, out};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  KIVOCoreProcess(handle, &input, &output);
  property state = {0, 0, 0, nullptr, 0};
  KIVOCoreGetPropertyById(handle, 0, &state);
  KIVOCoreDestroyProperty(&state);
  property reload = {0, KIVOCorePropertyId_ReloadEffectBuffer, 0, &parameter, sizeof parameter};
  KIVOCoreSetProperty(handle, KIVOCorePropertyId_ReloadEffectBuffer, &reload);
  KIVOCoreProcess(handle, &input, &output);
  KIVOCoreDestroyHandle(handle);
  return 0;
}
