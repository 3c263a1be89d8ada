// The effect handles of identify 300-305: the effect comes from the effect
// factory by name; processing wraps the host's samples in buses, runs the
// effect and copies the processed "master" bus into the host's output
// buffer. Every buffer the host hands in is checked before it is read or
// written: layouts (planar or interleaved) are honoured on both sides, and
// nothing is written past the output buffer's channels and samples.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/audio_buffer_interleave_1d.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/effect/kivo_core_effect.h"
#include "kivo_interface/src/capi/effect_adapter.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/record_checks.h"

namespace kivocore {
namespace capi {
namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;
constexpr int32_t kUnsupported = KIVOCoreStatus_Unsupported;
// Not a status the host sees: a block of no samples, taken without running
// the effect or touching any sample buffer.
constexpr int32_t kEmptyBlock = -1;

struct EffectName {
  int32_t identify;
  const char* name;
};

// The effect each identify asks the factory for; 305 has none.
constexpr EffectName kEffectNames[] = {
    {KIVOCoreIdentify_Effect_AEC, "aec"},
    {KIVOCoreIdentify_Effect_AECMicSelection, "aec_mic_selection"},
    {KIVOCoreIdentify_Effect_AGC, "agc"},
    {KIVOCoreIdentify_Effect_RNNoise16k, "rnnoise16k"},
    {KIVOCoreIdentify_Effect_RNNoise, "rnnoise"},
};

const char* effectNameOf(int32_t identify) {
  for (const EffectName& entry : kEffectNames) {
    if (entry.identify == identify) return entry.name;
  }
  return nullptr;
}

bool isEchoKind(int32_t identify) {
  return identify == KIVOCoreIdentify_Effect_AEC ||
         identify == KIVOCoreIdentify_Effect_AECMicSelection;
}

bool isSingleSignalKind(int32_t identify) {
  return identify >= KIVOCoreIdentify_Effect_AGC && identify <= KIVOCoreIdentify_Effect_Reserved;
}

float& sampleOf(const audioBuffer& buffer, uint32_t channel, uint32_t i) {
  return buffer.interleaved != 0
             ? buffer.data[0][static_cast<size_t>(i) * buffer.numChannels + channel]
             : buffer.data[channel][i];
}

// Checks the output buffer against channels x samples; logs and answers
// false when it is too small, so that nothing is written past it.
bool outputHolds(const audioBuffer& output, uint32_t channels, uint32_t samples) {
  if (output.numChannels < channels || output.numSamples < samples ||
      !hasChannelData(output, channels)) {
    KIVO_LOG(ERROR) << "outAudioBuffer is insufficient";
    return false;
  }
  return true;
}

void markAudioOutput(audioBlock* output) {
  output->count = 1;
  output->dataType = KIVOCoreDataType_AudioBuffer;
}

bool tooManyChannels(const KIVOCoreEffect& record, uint32_t channels) {
  if (channels <= static_cast<uint32_t>(record.channels)) return false;
  KIVO_LOG(ERROR) << "input has " << channels << " channels, the effect was created for "
                  << record.channels;
  return true;
}

// Interleaved copy of samples [at, at + length) of a buffer, which into
// holds: element channels * i + c is sample at + i of channel c, read in the
// buffer's own layout.
void copyInterleaved(const audioBuffer& buffer, uint32_t at, uint32_t length,
                     std::vector<float>& into) {
  const size_t channels = buffer.numChannels;
  if (buffer.interleaved != 0) {
    if (length != 0) {
      std::memcpy(into.data(), buffer.data[0] + channels * at, channels * length * sizeof(float));
    }
    return;
  }
  for (uint32_t c = 0; c < buffer.numChannels; ++c) {
    for (uint32_t i = 0; i < length; ++i) into[i * channels + c] = buffer.data[c][at + i];
  }
}

void pointInterleaved(ostrel::Bus& bus, float* data, uint32_t channels, uint32_t samples) {
  *static_cast<ostrel::AudioBufferInterleave1D*>(bus.audio_buffer.get()) =
      ostrel::AudioBufferInterleave1D(data, static_cast<int>(channels), static_cast<int>(samples));
}

// Checks the block of an echo kind; on success *microphone and *reference
// are its two signals, of the same shape.
int32_t checkEcho(KIVOCoreEffect& record, const audioBlock& input, bool printLogMismatch,
                  const audioBuffer** microphoneOut, const audioBuffer** referenceOut) {
  if (input.dataType != KIVOCoreDataType_EchoInput) {
    KIVO_LOG(ERROR) << "input data type wrong with [" << input.dataType << "]";
    return kInvalid;
  }
  const auto* echo = static_cast<const echoInputBuffers*>(input.data);
  if (echo == nullptr) {
    KIVO_LOG(ERROR) << "aceInput is null";
    return kInvalid;
  }
  if (echo->reference == nullptr || echo->microphone == nullptr) return kInvalid;
  const audioBuffer& reference = *echo->reference;
  const audioBuffer& microphone = *echo->microphone;
  if (reference.numChannels != microphone.numChannels ||
      reference.numSamples != microphone.numSamples) {
    if (printLogMismatch) {
      log_printf(OSTREL_LOG_ERROR, "aec input ref different with mic");
    } else {
      KIVO_LOG(ERROR) << "aec input ref different with mic";
    }
    return kInvalid;
  }
  const uint32_t channels = microphone.numChannels;
  if (tooManyChannels(record, channels)) return kInvalid;
  if (microphone.numSamples == 0) return kEmptyBlock;
  if (!hasChannelData(reference, channels) || !hasChannelData(microphone, channels)) return kInvalid;
  *microphoneOut = &microphone;
  *referenceOut = &reference;
  return 0;
}

// Runs the effect on a checked block of an echo kind, piece by piece through
// the record's scratch, and copies each cleaned piece into sample `at` on of
// the planar or interleaved `into`, which holds the block's shape; with no
// `into` the cleaned samples are dropped.
int32_t runEchoPieces(KIVOCoreEffect& record, const audioBuffer& microphone,
                      const audioBuffer& reference, const audioBuffer* into) {
  const uint32_t channels = microphone.numChannels;
  const uint32_t samples = microphone.numSamples;
  if (record.echoPieceFrames == 0) return kInvalid;  // a record made for another kind
  // Whole blocks of the effect in each piece, so that a host block of whole
  // frames stays whole frames; the remainder goes first, so that a block
  // that is not starts the effect's latency where it would have unpieced.
  const uint32_t block = static_cast<uint32_t>(
      std::min<int64_t>(std::max<int64_t>(record.effect->getBlockSize(), 1), record.echoPieceFrames));
  const uint32_t piece = record.echoPieceFrames / block * block;
  uint32_t length = samples % piece != 0 ? samples % piece : std::min(piece, samples);
  for (uint32_t at = 0; at < samples; at += length, length = piece) {
    copyInterleaved(microphone, at, length, record.microphone);
    copyInterleaved(reference, at, length, record.reference);
    pointInterleaved(record.echoBuses[0], record.microphone.data(), channels, length);
    pointInterleaved(record.echoBuses[1], record.reference.data(), channels, length);
    // A block the effect refuses is not handed back as if it were cleaned.
    const int32_t result = record.effect->process(record.echoBuses);
    if (result < 0) {
      KIVO_LOG(ERROR) << "effect refused the block with " << result;
      return KIVOCoreStatus_NoEffectOutput;
    }
    if (into == nullptr) continue;
    const ostrel::AudioBuffer& view = *record.echoBuses[0].audio_buffer;
    for (uint32_t c = 0; c < channels; ++c) {
      const ostrel::AudioBuffer::ChannelView channel = view.getChannel(static_cast<int>(c));
      for (uint32_t i = 0; i < length; ++i) sampleOf(*into, c, at + i) = channel[i];
    }
  }
  return 0;
}

// The view the processed samples are read from after runSingleSignal
// succeeded.
const ostrel::AudioBuffer& processedView(KIVOCoreEffect& record) {
  return *record.lastBus->audio_buffer;
}

// Copies the processed view into the host's buffer, which must hold it.
int32_t copyOut(const ostrel::AudioBuffer& view, audioBlock* output, const audioBuffer& out) {
  const uint32_t channels = static_cast<uint32_t>(view.getNumChannels());
  const uint32_t samples = static_cast<uint32_t>(view.getNumSamples());
  if (!outputHolds(out, channels, samples)) return kInvalid;
  for (uint32_t c = 0; c < channels; ++c) {
    const ostrel::AudioBuffer::ChannelView channel = view.getChannel(static_cast<int>(c));
    for (uint32_t i = 0; i < samples; ++i) sampleOf(out, c, i) = channel[i];
  }
  markAudioOutput(output);
  return 0;
}

// Runs the effect in place on the host's input buffer; the processed samples
// are then behind record.lastBus.
int32_t runSingleSignal(KIVOCoreEffect& record, const audioBlock& input) {
  const auto* buffer = static_cast<const audioBuffer*>(input.data);
  if (buffer == nullptr) {
    KIVO_LOG(ERROR) << "input buffer invalid";
    return kInvalid;
  }
  // Any other data type would be read as an audioBuffer it is not.
  if (input.dataType != KIVOCoreDataType_AudioBuffer) {
    KIVO_LOG(ERROR) << "input data type wrong with [" << input.dataType << "]";
    return kInvalid;
  }
  if (tooManyChannels(record, buffer->numChannels)) return kInvalid;
  if (buffer->numSamples == 0) return kEmptyBlock;
  if (!hasChannelData(*buffer, buffer->numChannels)) {
    KIVO_LOG(ERROR) << "input buffer invalid";
    return kInvalid;
  }

  // The bus views the host's memory: the input is processed in place.
  std::vector<ostrel::Bus>& buses =
      buffer->interleaved != 0 ? record.interleavedBus : record.planarBus;
  if (buffer->interleaved != 0) {
    pointInterleaved(buses[0], buffer->data[0], buffer->numChannels, buffer->numSamples);
  } else {
    *static_cast<ostrel::AudioBuffer2D*>(buses[0].audio_buffer.get()) = ostrel::AudioBuffer2D(
        buffer->data, static_cast<int>(buffer->numChannels), static_cast<int>(buffer->numSamples));
  }
  const int32_t result = record.effect->process(buses);
  if (result < 0) {
    KIVO_LOG(ERROR) << "effect refused the block with " << result;
    return KIVOCoreStatus_NoEffectOutput;
  }

  if (buses[0].audio_buffer == nullptr) {
    KIVO_LOG(ERROR) << "process out put invalid ";
    return KIVOCoreStatus_NoEffectOutput;
  }
  record.lastBus = &buses[0];
  return 0;
}

// Runs the effect of a single-signal kind; logs any other kind.
int32_t runEffect(KIVOCoreEffect& record, const audioBlock& input) {
  if (isSingleSignalKind(record.identify)) return runSingleSignal(record, input);
  KIVO_LOG(ERROR) << "can't support this identify " << record.identify;
  return kInvalid;
}

// A planar host buffer of no channels and no samples.
audioBuffer* newEmptyBuffer() {
  audioBuffer* buffer = newHostArray<audioBuffer>(1);
  buffer->data = newHostArray<float*>(0);
  return buffer;
}

// A new planar host buffer of channels x samples, zero-filled.
audioBuffer* newPlanarBuffer(uint32_t channels, uint32_t samples) {
  audioBuffer* buffer = newHostArray<audioBuffer>(1);
  buffer->numChannels = channels;
  buffer->numSamples = samples;
  buffer->interleaved = 0;
  buffer->data = newHostArray<float*>(channels);
  for (uint32_t c = 0; c < channels; ++c) buffer->data[c] = newHostArray<float>(samples);
  return buffer;
}

void freePlanarBuffer(audioBuffer* buffer) {
  for (uint32_t c = 0; c < buffer->numChannels; ++c) freeHostArray(buffer->data[c]);
  freeHostArray(buffer->data);
  freeHostArray(buffer);
}

// A new planar host buffer holding a copy of the view.
audioBuffer* newAudioBuffer(const ostrel::AudioBuffer& view) {
  const uint32_t channels = static_cast<uint32_t>(view.getNumChannels());
  const uint32_t samples = static_cast<uint32_t>(view.getNumSamples());
  audioBuffer* buffer = newHostArray<audioBuffer>(1);
  buffer->numChannels = channels;
  buffer->numSamples = samples;
  buffer->interleaved = 0;
  buffer->data = newHostArray<float*>(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    buffer->data[c] = newHostArray<float>(samples);
    const ostrel::AudioBuffer::ChannelView channel = view.getChannel(static_cast<int>(c));
    for (uint32_t i = 0; i < samples; ++i) buffer->data[c][i] = channel[i];
  }
  return buffer;
}

}  // namespace

int32_t KIVOCoreEffectCreate(KIVOCoreEffect** out, int32_t identify, uint32_t sampleRate,
                             uint32_t numChannels) {
  KIVO_LOG(DEBUG) << "create effect id: " << identify << ", sample_rate: " << sampleRate
                  << ", num_channel: " << numChannels;
  if (identify == KIVOCoreIdentify_Effect_Reserved) return kUnsupported;
  // The effects size their frames and rings from these before anything runs.
  if (!isTakenSampleRate(sampleRate, "effect sample rate") ||
      !isTakenChannelCount(numChannels, "effect channel count")) {
    return kInvalid;
  }
  const char* name = effectNameOf(identify);
  std::shared_ptr<ostrel::Effect> effect;
  if (name != nullptr) {
    effect = EffectFactory::instance().create(name, static_cast<int32_t>(sampleRate),
                                              static_cast<int32_t>(numChannels));
  }
  if (!effect) {
    KIVO_LOG(ERROR) << "processor is null";
    return kInvalid;
  }
  const char* effectName = effect->getName();
  *out = new KIVOCoreEffect(std::move(effect), identify, static_cast<int32_t>(numChannels));
  KIVO_LOG(DEBUG) << "create " << effectName << " successfully";
  return 0;
}

int32_t KIVOCoreEffectCreateWithModel(KIVOCoreEffect** out, int32_t sampleRate, int32_t numChannels,
                                      const char* modelBuffer, int32_t modelSize) {
  if (sampleRate != 16000 && sampleRate != 44100) {
    log_printf(OSTREL_LOG_ERROR, "only 16k and 44.1k supported");
    return KIVOCoreStatus_SampleRateUnsupported;
  }
  if (numChannels != 1 && numChannels != 2) {
    log_printf(OSTREL_LOG_ERROR, "only mono or stereo channel supported");
    return KIVOCoreStatus_ChannelCountUnsupported;
  }
  std::shared_ptr<ostrel::Effect> effect =
      EffectFactory::instance().create("aec_mic_selection", sampleRate, numChannels);
  if (!effect) return kUnsupported;
  auto* record = new KIVOCoreEffect(effect, KIVOCoreIdentify_Effect_AECMicSelection, numChannels);
  *out = record;
  // A negative size would read as a huge one: such a buffer is not handed on.
  if (modelBuffer != nullptr && modelSize > 0) {
    effect->loadModel(modelBuffer, static_cast<size_t>(modelSize));
  }
  return 0;
}

int32_t KIVOCoreEffectSetProperty(KIVOCoreEffect* record, property* prop) {
  if (record == nullptr || prop == nullptr) {
    KIVO_LOG(ERROR) << "handle is null";
    return kInvalid;
  }
  KIVO_LOG(DEBUG) << "id: " << prop->id << ", type: " << prop->type
                  << ", date len: " << prop->dataLength;
  switch (prop->id) {
    case KIVOCorePropertyId_Model:
      // The effects take a signed 32-bit byte count: a larger one is refused
      // rather than passed on as negative.
      if (prop->data == nullptr || prop->dataLength > static_cast<uint32_t>(INT32_MAX)) {
        return kInvalid;
      }
      record->effect->loadModel(static_cast<const char*>(prop->data), prop->dataLength);
      return 0;
    case KIVOCorePropertyId_Record_Seek: {
      // A payload shorter than the seek record would be read past its end.
      if (prop->data == nullptr || prop->dataLength < sizeof(audio3ASeekParameter)) {
        return kInvalid;
      }
      const auto* seek = static_cast<const audio3ASeekParameter*>(prop->data);
      record->effect->seek(static_cast<int64_t>(static_cast<uint64_t>(seek->position)), seek->mode);
      return 0;
    }
    default:
      KIVO_LOG(ERROR) << "can't support this id " << prop->id;
      return kUnsupported;
  }
}

int32_t KIVOCoreEffectRealtimeProcess(KIVOCoreEffect* record, audioBlock* input,
                                      audioBlock* output) {
  if (record == nullptr || input == nullptr || output == nullptr) {
    KIVO_LOG(ERROR) << "handle or inBlock or outBlock is null";
    return kInvalid;
  }
  const auto* out = static_cast<const audioBuffer*>(output->data);
  if (out == nullptr) {
    KIVO_LOG(ERROR) << "outAudioBuffer is null";
    return kInvalid;
  }
  // Any other data type would be written as an audioBuffer it is not.
  if (output->dataType != KIVOCoreDataType_AudioBuffer) {
    KIVO_LOG(ERROR) << "output data type wrong with [" << output->dataType << "]";
    return kInvalid;
  }
  if (isEchoKind(record->identify)) {
    const audioBuffer* microphone = nullptr;
    const audioBuffer* reference = nullptr;
    int32_t status = checkEcho(*record, *input, true, &microphone, &reference);
    if (status == kEmptyBlock) {
      markAudioOutput(output);
      return 0;
    }
    if (status != 0) return status;
    // The effect takes the block even when the output cannot hold it, as
    // it does for the other kinds, whose output is checked after the run.
    const bool holds = outputHolds(*out, microphone->numChannels, microphone->numSamples);
    status = runEchoPieces(*record, *microphone, *reference, holds ? out : nullptr);
    if (status != 0) return status;
    if (!holds) return kInvalid;
    markAudioOutput(output);
    return 0;
  }
  const int32_t status = runEffect(*record, *input);
  if (status == kEmptyBlock) {
    markAudioOutput(output);
    return 0;
  }
  if (status != 0) return status;
  return copyOut(processedView(*record), output, *out);
}

int32_t KIVOCoreEffectProcess(KIVOCoreEffect* record, audioBlock* input, audioBlock* output) {
  if (record == nullptr || input == nullptr || output == nullptr) {
    KIVO_LOG(ERROR) << "handle or inBlock or outBlock is null";
    return kInvalid;
  }
  if (input->count == 0) {
    KIVO_LOG(ERROR) << "input block holds no record (count 0)";
    return kInvalid;
  }
  // The block's previous data is the host's and is left alone; the new
  // buffer is released with KIVOCoreDestroyAudioBlock.
  if (isEchoKind(record->identify)) {
    const audioBuffer* microphone = nullptr;
    const audioBuffer* reference = nullptr;
    int32_t status = checkEcho(*record, *input, false, &microphone, &reference);
    if (status == kEmptyBlock) {
      output->data = newEmptyBuffer();
      markAudioOutput(output);
      return 0;
    }
    if (status != 0) return status;
    audioBuffer* cleaned = newPlanarBuffer(microphone->numChannels, microphone->numSamples);
    status = runEchoPieces(*record, *microphone, *reference, cleaned);
    if (status != 0) {
      freePlanarBuffer(cleaned);
      return status;
    }
    output->data = cleaned;
    markAudioOutput(output);
    return 0;
  }
  const int32_t status = runEffect(*record, *input);
  if (status != 0 && status != kEmptyBlock) return status;
  output->data = status == kEmptyBlock ? newEmptyBuffer() : newAudioBuffer(processedView(*record));
  markAudioOutput(output);
  return 0;
}

int32_t KIVOCoreEffectDestroy(KIVOCoreEffect* record) {
  delete record;
  return 0;
}

}  // namespace capi
}  // namespace kivocore
