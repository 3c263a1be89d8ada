// Property 1001 of a built-in processor's graph handle (identify 101-111,
// 113): the input after its first two bytes as build-settings text (type 2,
// its length the stated one, no terminating zero promised) or as records of
// audioProcessorParameter laid end to end (type 150, any length). The
// handle then renders a block.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivocore/kivo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int32_t kIdentifies[] = {101, 102, 103, 104, 105, 106, 107,
                                        108, 109, 110, 111, 113};
  const int32_t identify = kIdentifies[data[0] % (sizeof kIdentifies / sizeof kIdentifies[0])];
  const bool records = data[1] % 2 == 1;
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, identify, nullptr) != 0) return 0;
  audioProcessorPrepareParameter prepare = {48000, 256};
  property prepared = {0, 0, 0, &prepare, sizeof prepare};
  KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prepared);
  // The bytes in memory of exactly their own size.
  std::vector<uint8_t> payload(data + 2, data + size);
  property settings = {records ? KIVOCoreDataType_ProcessorParameters : KIVOCoreDataType_Text, 0,
                       0, payload.empty() ? nullptr : payload.data(),
                       static_cast<uint32_t>(payload.size())};
  KIVOCoreSetProperty(handle, KIVOCorePropertyId_ProcessorParameters, &settings);
  std::vector<float> left(256), right(256), outLeft(256), outRight(256);
  for (size_t i = 0; i < 256; ++i) {
    left[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    right[i] = -left[i];
  }
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outLeft.data(), outRight.data()};
  audioBuffer inBuffer = {2, 256, 0, in};
  audioBuffer outBuffer = {2, 256, 0, out};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  KIVOCoreProcess(handle, &input, &output);
  KIVOCoreDestroyHandle(handle);
  return 0;
}
