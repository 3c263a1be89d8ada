// The time-scaler handle: a host hands the whole signal to one process call
// and receives all the output the time scaler produced from it, in a block
// the library allocates and the host releases with KIVOCoreDestroyAudioBlock.
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/c_interface/ostrel_nrt_effect.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/host_memory.h"

namespace kivocore {
namespace capi {

struct KIVOCoreNonRealEffect {
  KIVOCoreNonRealEffect(ostrel_nrt_effect_t* effect, uint32_t channels)
      : effect(effect), channels(channels) {}
  KIVOCoreNonRealEffect(const KIVOCoreNonRealEffect&) = delete;
  KIVOCoreNonRealEffect& operator=(const KIVOCoreNonRealEffect&) = delete;
  ~KIVOCoreNonRealEffect() { ostrel_nrt_effect_destroy(&effect); }

  ostrel_nrt_effect_t* effect;
  // The channel count the effect was made for; input must match it.
  const uint32_t channels;
};

namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;
// The effect type of the time scaler among the non-realtime effects.
constexpr int32_t kTimeScalerType = 0;

std::string floatText(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Empty, or the message that says what is wrong with the input buffer.
std::string inputProblem(const audioBuffer* input, uint32_t channels) {
  if (input == nullptr) return "time scaler input invalid";
  // The handle reads one array per channel; an interleaved buffer has one.
  if (input->interleaved != 0) return "time scaler input must be planar";
  if (input->numChannels != channels) {
    return "time scaler input has " + std::to_string(input->numChannels) +
           " channels, the handle was created for " + std::to_string(channels);
  }
  if (input->numSamples == 0) return {};
  if (input->data == nullptr) return "time scaler input invalid";
  for (uint32_t c = 0; c < input->numChannels; ++c) {
    if (input->data[c] == nullptr) return "time scaler input invalid";
  }
  return {};
}

// A planar host buffer holding the collected channels.
audioBuffer* newOutputBuffer(const std::vector<std::vector<float>>& channels) {
  audioBuffer* buffer = newHostArray<audioBuffer>(1);
  buffer->numChannels = static_cast<uint32_t>(channels.size());
  buffer->numSamples = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
  buffer->interleaved = 0;
  buffer->data = newHostArray<float*>(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    float* samples = newHostArray<float>(buffer->numSamples);
    std::copy_n(channels[c].data(), buffer->numSamples, samples);
    buffer->data[c] = samples;
  }
  return buffer;
}

}  // namespace

int32_t KIVOCoreNonRealtimeEffectCreate(KIVOCoreNonRealEffect** out, int32_t identify,
                                        uint32_t sampleRate, uint32_t numChannels) {
  KIVO_LOG(DEBUG) << "create effect id: " << identify << ", sample_rate: " << sampleRate
                  << ", num_channel: " << numChannels;
  ostrel_nrt_effect_t* effect = nullptr;
  // Processing hands the channels over as one bus, which holds at most 32;
  // a larger count could only cost memory and never run.
  if (numChannels > static_cast<uint32_t>(ostrel::AudioBuffer2D::kMaxChannels)) {
    KIVO_LOG(ERROR) << "time scaler takes at most " << ostrel::AudioBuffer2D::kMaxChannels
                    << " channels, not " << numChannels;
  }
  if (out == nullptr || identify != KIVOCoreIdentify_TimeScaler ||
      numChannels > static_cast<uint32_t>(ostrel::AudioBuffer2D::kMaxChannels) ||
      ostrel_nrt_effect_create(&effect, kTimeScalerType, sampleRate, numChannels) != 0) {
    KIVO_LOG(ERROR) << "handle create fail";
    return kInvalid;
  }
  *out = new KIVOCoreNonRealEffect(effect, numChannels);
  KIVO_LOG(DEBUG) << "create " << effect->effect->getName() << " successfully";
  return 0;
}

int32_t KIVOCoreNonRealtimeEffectSetProperty(KIVOCoreNonRealEffect* handle, property* prop) {
  if (handle == nullptr || prop == nullptr) {
    KIVO_LOG(ERROR) << "handle or data is null";
    return kInvalid;
  }
  KIVO_LOG(DEBUG) << "id: " << prop->id << ", type: " << prop->type
                  << ", date len: " << prop->dataLength;
  if (prop->id != KIVOCorePropertyId_TimeScaler) {
    KIVO_LOG(ERROR) << "can't support this id " << prop->id;
    return KIVOCoreStatus_Unsupported;
  }
  // The factor is one float: a shorter payload would be read past its end.
  if (prop->data == nullptr || prop->dataLength < sizeof(float)) return kInvalid;
  const float alpha = *static_cast<const float*>(prop->data);
  if (ostrel_nrt_effect_set_parameter(handle->effect, "alpha", alpha) != 0) {
    // The scaler's buffers hold hops of 1 to 4096 samples only.
    KIVO_LOG(ERROR) << "alpha " << floatText(alpha) << " is out of range";
    return kInvalid;
  }
  return 0;
}

int32_t KIVOCoreNonRealtimeEffectProcess(KIVOCoreNonRealEffect* handle, audioBlock* input,
                                         audioBlock* output) {
  if (handle == nullptr || input == nullptr || output == nullptr) {
    KIVO_LOG(ERROR) << "handle or inBlock or outBlock is null";
    return kInvalid;
  }
  if (input->dataType != KIVOCoreDataType_AudioBuffer) {
    KIVO_LOG(ERROR) << "input data type wrong with [" << input->dataType << "]";
    return kInvalid;
  }
  const auto* in = static_cast<const audioBuffer*>(input->data);
  if (const std::string problem = inputProblem(in, handle->channels); !problem.empty()) {
    KIVO_LOG(ERROR) << problem;
    return kInvalid;
  }

  const uint32_t channels = in->numChannels;
  const size_t length = in->numSamples;
  size_t block = 0;
  ostrel_nrt_effect_query_a(handle->effect, &block);
  std::vector<std::vector<float>> collected(channels);
  std::vector<float*> inTable(channels);
  std::vector<float*> outTable(channels);
  // A block that ends exactly at the end of the input is left out, as is a
  // shorter remainder; a block size of 0 would never advance.
  for (size_t offset = 0; block > 0 && offset + block < length; offset += block) {
    for (uint32_t c = 0; c < channels; ++c) inTable[c] = in->data[c] + offset;
    const int32_t status =
        ostrel_nrt_effect_process(handle->effect, inTable.data(), false,
                                  static_cast<int32_t>(channels), static_cast<int32_t>(block));
    if (status < 0) {
      KIVO_LOG(ERROR) << "time scaler process failed with " << status;
      return kInvalid;
    }
    size_t ready = 0;
    ostrel_nrt_effect_query_b(handle->effect, &ready);
    if (ready == 0) continue;
    for (uint32_t c = 0; c < channels; ++c) {
      std::vector<float>& samples = collected[c];
      // Every later block gives about as much: room for all of it at once
      // instead of growing (and copying) the output step by step.
      if (samples.capacity() == 0) samples.reserve(ready * ((length - offset) / block + 1));
      samples.resize(samples.size() + ready);
      outTable[c] = samples.data() + samples.size() - ready;
    }
    ostrel_nrt_effect_fetch(handle->effect, outTable.data(), static_cast<int32_t>(channels),
                            static_cast<int32_t>(ready));
  }

  output->dataType = KIVOCoreDataType_AudioBuffer;
  output->count = 1;
  output->data = newOutputBuffer(collected);
  return 0;
}

void KIVOCoreNonRealtimeEffectDestroy(KIVOCoreNonRealEffect* handle) { delete handle; }

}  // namespace capi
}  // namespace kivocore
