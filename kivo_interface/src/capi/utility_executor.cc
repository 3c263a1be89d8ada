/*
 * Feeds audio blocks to models through the engine's C interface and hands back their outputs.
 * UtilityExecutor holds the engine and executor handles and leaves to utility_ what differs per
 * model: the accepted parameters and blocks, the layout of the samples and the size and unit of
 * the result. Its calls run create, start, processAsync, then getResult, which reads output 0 of
 * the last forward. Frame160Executor creates and starts in one call and returns outputs from the
 * process call itself. Both treat a null executor_ as not created. Defining KIVO_ANDROID_TRIM
 * leaves out AedUtility and Frame160Executor.
 */
#include "kivo_interface/src/capi/utility_executor.h"

#include <algorithm>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/record_checks.h"

namespace kivocore {
namespace capi {
namespace {

// The engine interface's answers to an output read: 433 an index outside
// the outputs the last forward left, 434 a model without a result yet.
constexpr int32_t kOutputIndexOutside = 433;
constexpr int32_t kNoOutputYet = 434;

// Logs and yields false in one expression, so a check can end with return refuse(...). The line
// goes through "%s", so a percent sign in it is not read as a format.
bool refuse(const char* line) {
  log_printf(OSTREL_LOG_ERROR, "%s", line);
  return false;
}

// The mean over a buffer's channels of its sample k.
float channelMean(const audioBuffer& buffer, uint32_t k) {
  // The buffer needs at least one channel, since the sum is divided by the count. Interleaved
  // samples all sit in data[0]: sample 3 of channel 1 in a stereo buffer is data[0][3 * 2 + 1],
  // index 7. Otherwise each channel has its own array.
  float sum = 0.0f;
  for (uint32_t c = 0; c < buffer.numChannels; ++c) {
    sum += buffer.interleaved != 0 ? buffer.data[0][size_t{k} * buffer.numChannels + c]
                                   : buffer.data[c][k];
  }
  return sum / static_cast<float>(buffer.numChannels);
}

// Multiplies the dimensions into an element count: {2, 3} gives 6, and a zero dimension gives 0,
// an empty output. -1 marks a shape that cannot be used, which includes rank 0, so a caller that
// takes rank 0 as "nothing yet" has to test for it separately. The limit of 8 matches the dims
// arrays of the callers here.
int64_t elementsOf(const int32_t* dims, int32_t numDims) {
  if (numDims <= 0 || numDims > 8) return -1;
  int64_t n = 1;
  for (int32_t i = 0; i < numDims; ++i) {
    if (dims[i] < 0) return -1;
    n *= dims[i];
  }
  return n;
}

}  // namespace

// ---- TimeAlignUtility ----

void TimeAlignUtility::setCreateParameter(const executorContextCreateParameter* parameter) {
  // Runs after checkCreateParameter has accepted the size. The buffer has room for two mono
  // signals of the longest block, so buildInput can fill it without allocating.
  maxBlockSize_ = parameter->maxBlockSize;
  input_.assign(2 * static_cast<size_t>(maxBlockSize_), 0.0f);
}

// The blocks are at most maxBlockSize frames and their channels are
// averaged: a handle made for no frame or no channel could take no block.
bool TimeAlignUtility::checkCreateParameter(const executorContextCreateParameter* parameter) {
  if (!isValidExecutorContextParameter(parameter)) return refuse("time align: create param invalid");
  if (parameter->sampleRate != 16000 && parameter->sampleRate != 44100) {
    log_printf(OSTREL_LOG_ERROR, "time align: sample rate %d refused: 16000 or 44100 Hz",
               static_cast<int>(parameter->sampleRate));
    return false;
  }
  if (parameter->maxBlockSize < 1) {
    log_printf(OSTREL_LOG_ERROR, "time align: maxBlockSize %d refused: at least 1 frame",
               static_cast<int>(parameter->maxBlockSize));
    return false;
  }
  if (parameter->numChannels < 1) {
    log_printf(OSTREL_LOG_ERROR, "time align: numChannels %d refused: at least 1 channel",
               static_cast<int>(parameter->numChannels));
    return false;
  }
  return true;
}

// Establishes what buildInput relies on, so it has to pass first. The order matters: the block is
// checked before its data is read as two buffers, and the buffers before their counts are used.
bool TimeAlignUtility::checkInput(const audioBlock* block) {
  if (!isValidBlock(block, KIVOCoreDataType_TimeAlign)) {
    return refuse("KivoCoreEngineExecutor process audio inBlock invalid");
  }
  const auto* buffers = static_cast<const timeAlignBuffers*>(block->data);
  const audioBuffer* first = buffers->first;
  const audioBuffer* second = buffers->second;
  if (!isValidBuffer(first) || !isValidBuffer(second) ||
      !hasChannelData(*first, first->numChannels) ||
      !hasChannelData(*second, second->numChannels)) {
    return refuse("KivoCoreEngineExecutor process audio mic/ref data invalid");
  }
  if (first->numChannels > KIVOCORE_MAX_CHANNELS || second->numChannels > KIVOCORE_MAX_CHANNELS) {
    return refuse("KivoCoreEngineExecutor process audio mic/ref channels above 32");
  }
  // checkCreateParameter keeps maxBlockSize_ at 1 or more, so the cast cannot wrap a negative
  // value. A block of exactly this length is accepted.
  const uint32_t block_limit = static_cast<uint32_t>(maxBlockSize_);
  if (first->numSamples > block_limit || second->numSamples > block_limit) {
    return refuse("input number of samples lager than max block size");
  }
  // buildInput takes the length of first for both signals, so a shorter second would be read past
  // its end.
  if (first->numSamples != second->numSamples) {
    return refuse("KivoCoreEngineExecutor process audio mic/ref samples not equal");
  }
  return true;
}

// Lays the two mono signals end to end, second before first: with n = 160, second fills
// input_[0..159] and first fills input_[160..319]. Swapping them would change which signal the
// model sees in which half. The returned pointer is into input_, so the next call overwrites what
// it points to.
std::pair<const float*, uint32_t> TimeAlignUtility::buildInput(const audioBlock* block) {
  const auto* buffers = static_cast<const timeAlignBuffers*>(block->data);
  const uint32_t n = buffers->first->numSamples;
  for (uint32_t k = 0; k < n; ++k) input_[k] = channelMean(*buffers->second, k);
  for (uint32_t k = 0; k < n; ++k) input_[n + k] = channelMean(*buffers->first, k);
  return {input_.data(), 2 * n};
}

// Room for a single float: getResult derives its limit from dataLength and refuses a model output
// with more elements.
void TimeAlignUtility::createOutputProperty(property* prop) {
  prop->type = KIVOCoreDataType_Float;
  prop->dataLength = sizeof(float);
  prop->data = newHostArray<float>(1);
}

// Rewrites the value in place from samples to milliseconds: 1600 at 16000 Hz becomes 100. It must
// run once per result, after the output has been copied in.
void TimeAlignUtility::convertOutput(property* prop, int32_t sampleRate) {
  float* value = static_cast<float*>(prop->data);
  value[0] = static_cast<float>(double{value[0]} * 1000.0 / sampleRate);
}

#ifndef KIVO_ANDROID_TRIM
// ---- AedUtility ----

bool AedUtility::checkCreateParameter(const executorContextCreateParameter* parameter) {
  if (!isValidExecutorContextParameter(parameter)) return refuse("Invalid create params");
  if (parameter->sampleRate != 16000) {
    log_printf(OSTREL_LOG_ERROR, "AED only support 16k audio data, but input sr is %d",
               parameter->sampleRate);
    return false;
  }
  return true;
}

bool AedUtility::checkInput(const audioBlock* block) {
  if (!isValidBlock(block, KIVOCoreDataType_AudioBuffer)) return false;
  const auto* buffer = static_cast<const audioBuffer*>(block->data);
  // Asks for one channel only, because buildInput passes on data[0] and nothing else.
  return isValidBuffer(buffer) && hasChannelData(*buffer, 1);
}

// Hands out the caller's own samples without a copy, so the block must stay alive while the
// pointer is in use.
std::pair<const float*, uint32_t> AedUtility::buildInput(const audioBlock* block) {
  const auto* buffer = static_cast<const audioBuffer*>(block->data);
  return {buffer->data[0], buffer->numSamples};
}

void AedUtility::createOutputProperty(property* prop) {
  prop->type = KIVOCoreDataType_Float;
  // 24 bytes hold 6 floats, the largest output getResult will copy here.
  prop->dataLength = 24;
  prop->data = newHostArray<char>(24);
}

#endif  // KIVO_ANDROID_TRIM

// ---- UtilityExecutor ----

int32_t UtilityExecutor::create(const executorContextCreateParameter* parameter) {
  // A refused parameter returns before release(), so an executor made earlier keeps working with
  // its old settings.
  if (!utility_->checkCreateParameter(parameter)) return KIVOCoreStatus_ExecutorNotCreated;
  utility_->setCreateParameter(parameter);
  release();
  const std::string name = utility_->getModelName();
  const int32_t engineStatus = KIVOEngineCreateFromBuffer(
      &engine_, parameter->modelBuffer, static_cast<uint64_t>(parameter->modelBufferSize),
      name.c_str(), utility_->getNetworkType());
  const int32_t executorStatus = KIVOExecutorCreate(engine_, &executor_, name.c_str());
  // Stored only when both handles were made; getResult later takes the sample rate for
  // convertOutput from here. When both steps fail, the engine's status is the one returned.
  if (engineStatus == 0 && executorStatus == 0) parameter_ = *parameter;
  return engineStatus != 0 ? engineStatus : executorStatus;
}

int32_t UtilityExecutor::start() {
  if (executor_ == nullptr) return KIVOCoreStatus_StartWithoutExecutor;
  return KIVOExecutorStart(executor_);
}

int32_t UtilityExecutor::processAsync(const audioBlock* block) {
  if (executor_ == nullptr) return KIVOCoreStatus_RunnerWithoutExecutor;
  if (!utility_->checkInput(block)) return KIVOCoreStatus_RunnerInputRefused;
  const std::pair<const float*, uint32_t> input = utility_->buildInput(block);
  if (KIVOExecutorSetInput(executor_, input.first, static_cast<int32_t>(input.second), 0, 0) != 0) {
    return KIVOCoreStatus_RunnerFailed;
  }
  const int32_t status = KIVOExecutorForward(executor_);
  // A model that needs more input before it answers is no failure here: 434 counts as success, and
  // getResult is what reports that there is no result yet.
  return status == 0 || status == kNoOutputYet ? 0 : KIVOCoreStatus_RunnerFailed;
}

int32_t UtilityExecutor::getResult(property* prop) {
  if (executor_ == nullptr) return KIVOCoreStatus_ExecutorNotCreated;
  // Comes before the output is queried because the size check below reads dataLength. The property
  // therefore has its array even when a later step returns an error status.
  utility_->createOutputProperty(prop);
  int32_t dims[8] = {};
  int32_t numDims = 0;
  const int32_t status = KIVOGetOutputShape(executor_, 0, dims, &numDims);
  // A model that answered "no result yet" (434) leaves the executor without
  // an output 0, which the executor reports as an index past its outputs.
  if (status == kNoOutputYet || status == kOutputIndexOutside) {
    return KIVOCoreStatus_NoResultYet;
  }
  if (status != 0) return KIVOCoreStatus_OutputNotRead;
  // An executor whose model has not answered yet holds empty outputs.
  const int64_t n = elementsOf(dims, numDims);
  // Rank 0 is tested before n < 0, because elementsOf gives -1 for it and it would otherwise be
  // reported as a read error.
  if (numDims == 0 || n == 0) return KIVOCoreStatus_NoResultYet;
  // The property holds what its type's array holds and no more: a larger
  // output is refused rather than written past the array.
  const int64_t room = prop->dataLength / sizeof(float);
  if (n < 0 || n > room) return KIVOCoreStatus_OutputNotRead;
  if (KIVOGetOutput(executor_, 0, prop->data, static_cast<int32_t>(n)) != 0) {
    return KIVOCoreStatus_OutputNotRead;
  }
  utility_->convertOutput(prop, parameter_.sampleRate);
  return 0;
}

// Frees the executor before the engine it was created from. Nulling both makes a repeated call do
// nothing and lets create() call it on a fresh object.
void UtilityExecutor::release() {
  if (executor_ != nullptr) KIVOExecutorFree(executor_);
  if (engine_ != nullptr) KIVOEngineFree(engine_);
  executor_ = nullptr;
  engine_ = nullptr;
}

#ifndef KIVO_ANDROID_TRIM
// ---- Frame160Executor ----

int32_t Frame160Executor::create(int32_t sampleRate, const char* modelBuffer,
                                 size_t modelBufferSize) {
  if (sampleRate != 16000) {
    log_printf(OSTREL_LOG_ERROR, "only support 16k audio");
    return KIVOCoreStatus_InvalidArgument;
  }
  // Frees the handles of an earlier create, so a failure below leaves the previous model gone too.
  release();
  if (KIVOEngineCreateFromBuffer(&engine_, modelBuffer, modelBufferSize, modelName_.c_str(), 4) !=
      0) {
    log_printf(OSTREL_LOG_ERROR, "load model failed, create engine failed");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  if (KIVOExecutorCreate(engine_, &executor_, modelName_.c_str()) != 0) {
    log_printf(OSTREL_LOG_ERROR, "create executor failed");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  return KIVOExecutorStart(executor_) != 0 ? KIVOCoreStatus_StartWithoutExecutor : 0;
}

int32_t Frame160Executor::process(const audioBlock* input, audioBlock* output) {
  if (executor_ == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "cannot process before create executor");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  if (!isValidBlock(input, KIVOCoreDataType_AudioBuffer) ||
      !isValidBlock(output, KIVOCoreDataType_AudioBuffer)) {
    log_printf(OSTREL_LOG_ERROR, "input or output block invalid");
    return KIVOCoreStatus_InvalidArgument;
  }
  const auto* in = static_cast<const audioBuffer*>(input->data);
  auto* out = static_cast<audioBuffer*>(output->data);
  // With a count of 2, output->data is an array of two audioBuffers and the second receives the
  // model's output 1. With other counts only output 0 is read.
  audioBuffer* second = output->count == 2 ? out + 1 : nullptr;
  if (!isValidBuffer(in) || !isValidBuffer(out) || !hasChannelData(*in, 1) ||
      !hasChannelData(*out, 1) ||
      (second != nullptr && (!isValidBuffer(second) || !hasChannelData(*second, 1)))) {
    log_printf(OSTREL_LOG_ERROR, "input or output audio buffer invalid");
    return KIVOCoreStatus_InvalidArgument;
  }
  if (in->numSamples != 160) {
    log_printf(OSTREL_LOG_ERROR, "input number of samples must be 160");
    return KIVOCoreStatus_InvalidArgument;
  }
  if (KIVOExecutorSetInput(executor_, in->data[0], 160, 0, 0) != 0) {
    return KIVOCoreStatus_RunnerWithoutExecutor;
  }
  const int32_t status = KIVOExecutorForward(executor_);
  if (status == kNoOutputYet) {
    // Until the model has its first answer the caller gets silence over the whole length of each
    // buffer, with status 0, so this case cannot be told from a real result by the status.
    std::fill_n(out->data[0], out->numSamples, 0.0f);
    if (second != nullptr) std::fill_n(second->data[0], second->numSamples, 0.0f);
    return 0;
  }
  if (status != 0) return KIVOCoreStatus_RunnerWithoutExecutor;
  if (KIVOGetOutputShape(executor_, 0, shape_, &numDims_) != 0) {
    return KIVOCoreStatus_OutputNotRead;
  }
  const int64_t n = elementsOf(shape_, numDims_);
  if (n < 0) return KIVOCoreStatus_OutputNotRead;
  // The buffer may be longer than the output: only the first n samples are written, and numSamples
  // is not changed to n.
  if (int64_t{out->numSamples} < n) {
    log_printf(OSTREL_LOG_ERROR, "output buffer size %d less than output size %d",
               static_cast<int>(out->numSamples), static_cast<int>(n));
    return KIVOCoreStatus_InvalidArgument;
  }
  KIVOGetOutput(executor_, 0, out->data[0], static_cast<int32_t>(n));
  if (second != nullptr) {
    // Local arrays keep shape_ and numDims_ describing output 0. By now output 0 has been copied,
    // so an error return from here on leaves out already written.
    int32_t dims[8] = {};
    int32_t numDims = 0;
    if (KIVOGetOutputShape(executor_, 1, dims, &numDims) != 0) return KIVOCoreStatus_OutputNotRead;
    const int64_t m = elementsOf(dims, numDims);
    if (m < 0) return KIVOCoreStatus_OutputNotRead;
    if (int64_t{second->numSamples} < m) {
      log_printf(OSTREL_LOG_ERROR, "need %d buffer size, but only has %d", static_cast<int>(m),
                 static_cast<int>(second->numSamples));
      return KIVOCoreStatus_InvalidArgument;
    }
    KIVOGetOutput(executor_, 1, second->data[0], static_cast<int32_t>(m));
  }
  return 0;
}

int32_t Frame160Executor::release() {
  int32_t status = 0;
  if (executor_ != nullptr) status = KIVOExecutorFree(executor_);
  if (engine_ != nullptr) status = KIVOEngineFree(engine_);
  executor_ = nullptr;
  engine_ = nullptr;
  return status;
}

#endif  // KIVO_ANDROID_TRIM

}  // namespace capi
}  // namespace kivocore
