/*
 * Screens records and format requests that arrive from a C host, and frees audio buffers once they
 * are done with. The three upper-limit checks share one template that logs a refusal, while the
 * record checks answer without logging. isValidBuffer does not look at the channel table, so
 * hasChannelData has to pass as well before samples are read.
 */
#include "kivo_interface/src/capi/record_checks.h"

#include <sstream>

#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/host_memory.h"

namespace kivocore {
namespace capi {

namespace {

// Only the upper end is tested: a value equal to highest passes, and so does -1. The text is built
// only on refusal.
template <typename Value>
bool withinLimit(Value value, Value highest, const char* what, const char* unit) {
  if (value <= highest) return true;  // false for NaN too
  std::ostringstream text;
  text << what << " " << value << unit << " is refused: at most " << highest << unit
       << " are taken";
  KIVO_LOG(ERROR) << text.str();
  return false;
}

}  // namespace

bool isTakenSampleRate(double rate, const char* what) {
  return withinLimit(rate, static_cast<double>(KIVOCORE_MAX_SAMPLE_RATE), what, " Hz");
}

bool isTakenBlockSize(int64_t frames, const char* what) {
  return withinLimit<int64_t>(frames, KIVOCORE_MAX_BLOCK_SIZE, what, " frames");
}

bool isTakenChannelCount(int64_t channels, const char* what) {
  return withinLimit<int64_t>(channels, KIVOCORE_MAX_CHANNELS, what, " channels");
}

bool isValidBlock(const audioBlock* block, int32_t expectedDataType) {
  return block != nullptr && block->count != 0 && block->data != nullptr &&
         block->dataType == expectedDataType;
}

bool isValidBuffer(const audioBuffer* buffer) {
  return buffer != nullptr && buffer->numSamples != 0 && buffer->numChannels != 0;
}

bool hasChannelData(const audioBuffer& buffer, uint32_t channels) {
  if (buffer.data == nullptr) return false;
  // One array holds every channel here, so data[0] is tested even when channels is 0; a planar
  // buffer with channels 0 passes untested.
  if (buffer.interleaved != 0) return buffer.data[0] != nullptr;
  for (uint32_t c = 0; c < channels; ++c) {
    if (buffer.data[c] == nullptr) return false;
  }
  return true;
}

bool isValidExecutorContextParameter(const executorContextCreateParameter* parameter) {
  return parameter != nullptr && parameter->modelBuffer != nullptr &&
         parameter->modelBufferSize > 0 && parameter->sampleRate >= 0 &&
         parameter->maxBlockSize >= 0;
}

bool isNullPointer(const void* pointer, const char* /*message*/) { return pointer == nullptr; }

int32_t releaseAudioBuffer(audioBuffer* buffer) {
  if (buffer == nullptr) return 0;
  if (buffer->data != nullptr) {
    // The arrays go before the table that holds their pointers, and the record goes last because
    // numChannels and data are read from it.
    for (uint32_t c = 0; c < buffer->numChannels; ++c) freeHostArray(buffer->data[c]);
    freeHostArray(buffer->data);
  }
  freeHostArray(buffer);
  return 0;
}

}  // namespace capi
}  // namespace kivocore
