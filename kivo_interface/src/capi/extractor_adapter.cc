// The extractor handles (identify 200-211): blocks go to the extractor as one
// bus "master", parameters and model data by property, and results come back
// as feature-set trees the host releases with KIVOCoreDestroyProperty.
#include "kivo_interface/src/capi/extractor_adapter.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/audio_buffer_interleave_1d.h"
#include "audio_effect/src/include/framework/extractor_factory.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/kivo_core_extractor.h"
#include "kivo_interface/src/capi/record_checks.h"

namespace kivocore {
namespace capi {
namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;
constexpr int32_t kFirstIdentify = KIVOCoreIdentify_Extractor_F0;
constexpr int32_t kLastIdentify = KIVOCoreIdentify_Extractor_Loudness;

// Feature key of the extractors' maps -> the type code the host reads:
// 4xx per-frame features, 5xx overall features.
struct FeatureCode {
  int64_t key;
  int32_t code;
};
constexpr FeatureCode kFeatureCodes[] = {
    {1, 405},   // "volume"
    {2, 403},   // "f0"
    {3, 401},   // "spectrum"
    {4, -1},    // "event-detection"
    {5, 404},   // "beat-tracking"
    {6, 503},   // "beat-tracking-offline-overall"
    {7, -1},    // "music2vibes-video-model"
    {8, -1},    // "music2vibes-match-model"
    {9, 501},   // "global-loudness"
    {10, 502},  // "global-peak"
    {11, 407},  // "voice-activity-detection"
    {12, 506},  // "voice-activity-detection-overall"
    {13, 406},  // "nnvad"
    {14, 504},  // "nnvad-overall"
    {15, 402},  // "onset"
    {16, 505},  // "onset-overall"
};

int32_t typeCodeOf(int64_t key) {
  for (const FeatureCode& entry : kFeatureCodes) {
    if (entry.key == key) return entry.code;
  }
  return -1;
}

// skipEmpty leaves out types with nothing waiting, as the extractor's kept
// frame-feature map holds them between reads.
void fillFeatureSet(const ostrel::FeatureMap& features, extractorFeatureSet* set, bool skipEmpty) {
  size_t present = 0;
  for (const auto& entry : features) present += skipEmpty && entry.second.empty() ? 0 : 1;
  set->count = static_cast<int32_t>(present);
  if (set->count == 0) return;
  set->features = newHostArray<extractorFeature>(present);
  size_t f = 0;
  for (const auto& [key, list] : features) {
    if (skipEmpty && list.empty()) continue;
    extractorFeature& feature = set->features[f++];
    feature.type = typeCodeOf(key);
    feature.frameCount = static_cast<int32_t>(list.size());
    feature.frames = newHostArray<extractorFeatureFrame>(list.size());
    for (size_t j = 0; j < list.size(); ++j) {
      extractorFeatureFrame& frame = feature.frames[j];
      frame.position = list[j].time;
      frame.reserved = list[j].duration;
      frame.valueCount = static_cast<int32_t>(list[j].values.size());
      frame.values = newHostArray<float>(list[j].values.size());
      std::copy(list[j].values.begin(), list[j].values.end(), frame.values);
    }
  }
}

// The shapes a bus can carry: the planar view holds at most 32 channel
// pointers, and counts are ints inside.
bool isTakenShape(const audioBuffer& buffer) {
  if (buffer.numChannels > static_cast<uint32_t>(ostrel::AudioBuffer2D::kMaxChannels)) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: channel count %u is not supported",
               buffer.numChannels);
    return false;
  }
  if (buffer.numSamples > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: sample count %u is not supported",
               buffer.numSamples);
    return false;
  }
  return true;
}

// Interleaved buffers hold every sample behind the first pointer; planar
// ones one pointer per channel, none of which may be missing.
bool hasSamples(const audioBuffer& buffer) {
  if (buffer.data == nullptr) return false;
  const uint32_t pointers = buffer.interleaved != 0 ? 1 : buffer.numChannels;
  for (uint32_t c = 0; c < pointers; ++c) {
    if (buffer.data[c] == nullptr) return false;
  }
  return true;
}

}  // namespace

int32_t KIVOCoreExtractorCreate(KIVOCoreExtractor** out, int32_t identify, uint32_t sampleRate,
                                uint32_t numChannels) {
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  const int32_t type =
      identify >= kFirstIdentify && identify <= kLastIdentify ? identify - kFirstIdentify : -1;
  if (type == -1) return KIVOCoreStatus_ExtractorNotCreated;
  // The extractors size their frames and buffers from these; refused as
  // every format they cannot take.
  if (sampleRate > KIVOCORE_MAX_SAMPLE_RATE || numChannels > KIVOCORE_MAX_CHANNELS) {
    log_printf(OSTREL_LOG_ERROR,
               "[Extractor]: %u Hz, %u channels refused: at most %d Hz and %d channels",
               sampleRate, numChannels, KIVOCORE_MAX_SAMPLE_RATE, KIVOCORE_MAX_CHANNELS);
    return KIVOCoreStatus_ExtractorNotCreated;
  }
  auto record = std::make_unique<KIVOCoreExtractor>();
  record->extractor = ExtractorFactory::createExtractor(type, sampleRate, numChannels);
  if (!record->extractor) return KIVOCoreStatus_ExtractorNotCreated;
  *out = record.release();
  return 0;
}

int32_t KIVOCoreExtractorDestroy(KIVOCoreExtractor* record) {
  if (record == nullptr) return KIVOCoreStatus_ExtractorMissing;
  delete record;
  return 0;
}

int32_t KIVOCoreExtractorProcess(KIVOCoreExtractor* record, audioBlock* input) {
  if (record == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: handle is nullptr");
    return kInvalid;
  }
  if (!isValidBlock(input, KIVOCoreDataType_AudioBuffer)) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: invalid input block");
    return kInvalid;
  }
  const auto* buffer = static_cast<const audioBuffer*>(input->data);
  if (!isValidBuffer(buffer) || !hasSamples(*buffer)) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: invalid input audio buffer");
    return kInvalid;
  }
  if (!isTakenShape(*buffer)) return kInvalid;
  const int channels = static_cast<int>(buffer->numChannels);
  const int samples = static_cast<int>(buffer->numSamples);
  // The buses were made with the record: re-pointing them allocates nothing.
  std::vector<ostrel::Bus>& buses =
      buffer->interleaved != 0 ? record->interleavedBus : record->planarBus;
  if (buffer->interleaved != 0) {
    *static_cast<ostrel::AudioBufferInterleave1D*>(buses[0].audio_buffer.get()) =
        ostrel::AudioBufferInterleave1D(buffer->data[0], channels, samples);
  } else {
    *static_cast<ostrel::AudioBuffer2D*>(buses[0].audio_buffer.get()) =
        ostrel::AudioBuffer2D(buffer->data, channels, samples);
  }
  // A block the extractor refuses (a channel count its meter was not made
  // for, a failed rate conversion) must not read as success to the host.
  const int32_t result = record->extractor->process(buses);
  // The model-backed extractors answer 0 or the engine's status, which is
  // positive: anything else than 0 is their failure.
  const int32_t type = record->extractor->getType();
  const bool modelBacked = type == 6 || type == 7 || type == 10;
  if (result < 0 || (modelBacked && result != 0)) {
    if (!record->refusalSaid) {
      log_printf(OSTREL_LOG_ERROR, "[Extractor]: process failed with %d", static_cast<int>(result));
    }
    record->refusalSaid = true;
    return kInvalid;
  }
  record->refusalSaid = false;
  return 0;
}

int32_t KIVOCoreExtractorSetParameters(KIVOCoreExtractor* record, property* prop) {
  if (record == nullptr || prop == nullptr) return kInvalid;
  if (prop->type != KIVOCoreDataType_ExtractorParameter) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: data type invalid");
    return kInvalid;
  }
  if (prop->id != KIVOCorePropertyId_ExtractorParameter) return 0;
  // Hosts may pass no length at all; a length that is given must cover the
  // record, or it is read past the host's memory.
  if (prop->dataLength != 0 && prop->dataLength < sizeof(extractorParameter)) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: parameter record of %u bytes is too short",
               static_cast<unsigned>(prop->dataLength));
    return kInvalid;
  }
  const auto* parameter = static_cast<const extractorParameter*>(prop->data);
  if (parameter == nullptr || parameter->name == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: parameter without a name");
    return kInvalid;
  }
  record->extractor->setParameter(std::string(parameter->name), parameter->value);
  return 0;
}

int32_t KIVOCoreExtractorSetProperty(KIVOCoreExtractor* record, property* prop) {
  if (record == nullptr || prop == nullptr) return kInvalid;
  KIVO_LOG(DEBUG) << "id: " << prop->id << ", type: " << prop->type
                  << ", date len: " << prop->dataLength;
  if (prop->id != KIVOCorePropertyId_Model) {
    KIVO_LOG(ERROR) << "can't support this id " << prop->id;
    return KIVOCoreStatus_Unsupported;
  }
  if (prop->data == nullptr) return kInvalid;
  // A model the engine refuses answers the engine's status (an extractor's
  // own refusal, a negative one, answers 100001); the handle stays ready
  // for another model either way.
  record->refusalSaid = false;
  const int32_t status =
      record->extractor->loadModel(static_cast<const char*>(prop->data), prop->dataLength);
  if (status < 0) return kInvalid;
  return status;
}

int32_t KIVOCoreExtractorGetFrameFeatures(KIVOCoreExtractor* record, extractorFeatureSet* set) {
  if (record == nullptr || set == nullptr) return kInvalid;
  record->extractor->readFrameFeatures(record->frameFeatures);
  fillFeatureSet(record->frameFeatures, set, true);
  return 0;
}

int32_t KIVOCoreExtractorGetOverallFeatures(KIVOCoreExtractor* record, extractorFeatureSet* set) {
  if (record == nullptr || set == nullptr) return kInvalid;
  fillFeatureSet(record->extractor->getOverallFeatures(), set, false);
  return 0;
}

}  // namespace capi
}  // namespace kivocore
