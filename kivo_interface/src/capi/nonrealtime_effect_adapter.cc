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

// The output channels, fetched straight into host arrays that grow when a
// fetch would not fit; freed unless handed to the host.
class HostChannels {
 public:
  explicit HostChannels(size_t channels) : arrays_(channels, nullptr) {}
  HostChannels(const HostChannels&) = delete;
  HostChannels& operator=(const HostChannels&) = delete;
  ~HostChannels() {
    for (float* array : arrays_) freeHostArray(array);
  }

  // Room for count more frames behind those held, with extra room for
  // expected more after them, so that the arrays are seldom moved.
  void makeRoom(size_t count, size_t expected) {
    if (length_ + count <= room_) return;
    const size_t wanted = length_ + std::max(count, expected);
    for (float*& array : arrays_) {
      float* grown = newHostArray<float>(wanted);
      if (array != nullptr) std::copy_n(array, length_, grown);
      freeHostArray(array);
      array = grown;
    }
    room_ = wanted;
  }
  float* end(size_t channel) const { return arrays_[channel] + length_; }
  void grow(size_t count) { length_ += count; }

  // A planar host buffer holding the frames, the arrays now the host's.
  audioBuffer* release() {
    audioBuffer* buffer = newHostArray<audioBuffer>(1);
    buffer->numChannels = static_cast<uint32_t>(arrays_.size());
    buffer->numSamples = static_cast<uint32_t>(length_);
    buffer->interleaved = 0;
    buffer->data = newHostArray<float*>(arrays_.size());
    for (size_t c = 0; c < arrays_.size(); ++c) {
      buffer->data[c] = arrays_[c] != nullptr ? arrays_[c] : newHostArray<float>(0);
      arrays_[c] = nullptr;
    }
    return buffer;
  }

 private:
  std::vector<float*> arrays_;
  size_t length_ = 0;
  size_t room_ = 0;
};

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
  HostChannels collected(channels);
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
    // Every later block gives about as much: room for all of it at once.
    collected.makeRoom(ready, ready * ((length - offset) / block + 1));
    for (uint32_t c = 0; c < channels; ++c) outTable[c] = collected.end(c);
    ostrel_nrt_effect_fetch(handle->effect, outTable.data(), static_cast<int32_t>(channels),
                            static_cast<int32_t>(ready));
    collected.grow(ready);
  }

  output->dataType = KIVOCoreDataType_AudioBuffer;
  output->count = 1;
  output->data = collected.release();
  return 0;
}

void KIVOCoreNonRealtimeEffectDestroy(KIVOCoreNonRealEffect* handle) { delete handle; }

}  // namespace capi
}  // namespace kivocore
