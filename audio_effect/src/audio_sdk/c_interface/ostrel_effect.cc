/*
 * Exposes effects from the factory as plain C functions. A handle points to a heap-allocated
 * owning pointer, made by ostrel_effect_create and released by ostrel_effect_destroy; the other
 * calls test it and forward to the effect. On an invalid handle setters do nothing and getters
 * answer null, 0 or false. The two process functions check the caller's samples, describe them as
 * a single "master" bus and return what the effect returns. State is saved and restored as a block
 * of bytes through the chunk functions.
 */
#include "audio_effect/src/audio_sdk/c_interface/ostrel_effect.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

// Returned before the effect is called. The effect's own result is passed on unchanged, so a -1
// can also come from the effect itself.
constexpr int32_t kInvalidHandle = -1;
constexpr int32_t kBadSamples = -2;
constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Both levels are tested: the handle, and the effect pointer it points to.
bool isValid(const ostrel_effect_t* handle) { return handle != nullptr && *handle != nullptr; }

// Counts a bus can describe (its channel and sample counts are int32).
bool fitsBus(const char* function, size_t numChannels, size_t numSamples, size_t maxChannels) {
  // Zero channels or samples pass. The channel limit differs by layout, so the caller supplies it.
  if (numChannels <= maxChannels && numSamples <= kMaxCount) return true;
  log_printf(OSTREL_LOG_ERROR, "[%s] %zu channels of %zu samples cannot form a bus", function,
             numChannels, numSamples);
  return false;
}

}  // namespace

void ostrel_effect_create(ostrel_effect_t** out, const char* name, uint64_t sampleRate,
                          uint64_t numChannels) {
  if (out == nullptr || name == nullptr) return;
  // Values beyond int32 are passed as -1, which the factory's format check
  // refuses.
  const auto narrow = [](uint64_t v) { return v > kMaxCount ? -1 : static_cast<int32_t>(v); };
  // A bare cast would turn a rate of 4294983296 (2^32 + 16000) into 16000 and let it pass. If the
  // factory gives no effect, the caller's handle becomes null, which the other functions accept as
  // invalid.
  std::unique_ptr<ostrel::Effect> effect =
      EffectFactory::instance().create(name, narrow(sampleRate), narrow(numChannels));
  *out = effect == nullptr ? nullptr : new ostrel_effect_t(std::move(effect));
}

// Takes the address of the handle so that the caller's variable can be cleared; a second call on
// it then does nothing. Other copies of the handle are left dangling.
void ostrel_effect_destroy(ostrel_effect_t** handle) {
  if (handle == nullptr || !isValid(*handle)) return;
  delete *handle;
  *handle = nullptr;
}

const char* ostrel_effect_get_name(ostrel_effect_t* handle) {
  return isValid(handle) ? (*handle)->getName() : nullptr;
}

int32_t ostrel_effect_process_planar(ostrel_effect_t* handle, float** planar, size_t numChannels,
                                     size_t numSamples) {
  if (!isValid(handle)) return kInvalidHandle;
  if (planar == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[ostrel_effect_process_planar] planar_data == nullptr");
    return kBadSamples;
  }
  // Has to come before the loop, which reads numChannels pointers from planar.
  if (!fitsBus(__func__, numChannels, numSamples, ostrel::AudioBuffer2D::kMaxChannels)) {
    return kBadSamples;
  }
  for (size_t i = 0; i < numChannels; ++i) {
    if (planar[i] == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "[ostrel_effect_process_planar] planar_data[%u] == nullptr",
                 static_cast<unsigned>(i));
      return kBadSamples;
    }
  }
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", planar, static_cast<int>(numChannels), static_cast<int>(numSamples));
  return (*handle)->process(buses);
}

int32_t ostrel_effect_process_interleave(ostrel_effect_t* handle, float* interleaved,
                                         size_t numChannels, size_t numSamples) {
  if (!isValid(handle)) return kInvalidHandle;
  if (interleaved == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[ostrel_effect_process_interleave] interleave_data == nullptr");
    return kBadSamples;
  }
  // Interleaved samples need no pointer per channel, so only the int32 range limits the channel
  // count.
  if (!fitsBus(__func__, numChannels, numSamples, kMaxCount)) return kBadSamples;
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", interleaved, static_cast<int>(numChannels),
                     static_cast<int>(numSamples));
  return (*handle)->process(buses);
}

void ostrel_effect_reset(ostrel_effect_t* handle) {
  if (isValid(handle)) (*handle)->reset();
}

void ostrel_effect_get_parameter(ostrel_effect_t* handle, const char* name, float* value) {
  if (!isValid(handle) || name == nullptr || value == nullptr) return;
  // If std::invalid_argument is thrown the assignment never happens, so the caller's value keeps
  // what it held. Other exception types pass through.
  try {
    *value = (*handle)->getParameter(name).getValue();
  } catch (const std::invalid_argument& e) {
    log_printf(OSTREL_LOG_ERROR, "[ostrel_effect_get_parameter] %s", e.what());
  }
}

void ostrel_effect_set_parameter(ostrel_effect_t* handle, const char* name, float value) {
  if (isValid(handle) && name != nullptr) (*handle)->setParameter(name, value);
}

// Builds the whole chunk just to count its bytes; ostrel_effect_get_chunk builds it again, so the
// size holds only while the chunk stays the same.
size_t ostrel_effect_get_chunk_size(ostrel_effect_t* handle) {
  if (!isValid(handle)) return 0;
  std::vector<uint8_t> bytes;
  (*handle)->getChunk(bytes);
  return bytes.size();
}

// size carries the buffer's capacity in and the number of bytes copied out. A capacity of 100 for
// a chunk of 260 bytes copies the first 100 and leaves 100 in size, with no other sign that the
// chunk was cut.
void ostrel_effect_get_chunk(ostrel_effect_t* handle, void* buffer, size_t* size) {
  if (size == nullptr) return;
  if (!isValid(handle) || buffer == nullptr) {
    *size = 0;
    return;
  }
  std::vector<uint8_t> bytes;
  (*handle)->getChunk(bytes);
  const size_t n = *size < bytes.size() ? *size : bytes.size();
  *size = n;
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (n > 0) std::memcpy(buffer, bytes.data(), n);
}

void ostrel_effect_set_chunk(ostrel_effect_t* handle, const void* data, size_t size) {
  // Null data with size 0 is accepted and passes an empty chunk to the effect.
  if (!isValid(handle) || (data == nullptr && size > 0)) return;
  const auto* first = static_cast<const uint8_t*>(data);
  (*handle)->setChunk(std::vector<uint8_t>(first, first + size));
}

// An invalid handle gives 0, which the caller cannot tell from a real latency of 0.
int64_t ostrel_effect_get_latency(ostrel_effect_t* handle) {
  return isValid(handle) ? (*handle)->getLatency() : 0;
}

int64_t ostrel_effect_get_block_size(ostrel_effect_t* handle) {
  return isValid(handle) ? (*handle)->getBlockSize() : 0;
}

bool ostrel_effect_get_flag(ostrel_effect_t* handle) {
  return isValid(handle) && (*handle)->getFlag();
}

void ostrel_effect_set_flag(ostrel_effect_t* handle, bool value) {
  if (isValid(handle)) (*handle)->setFlag(value);
}

void ostrel_effect_set_res_root(ostrel_effect_t* handle, const char* folder) {
  if (isValid(handle) && folder != nullptr) (*handle)->setResRoot(folder);
}

// root is a local string, so the caller gets a malloc copy and must release it with free. The
// extra byte is the terminator: "abc" takes 4 bytes. Null means an invalid handle or a failed
// allocation.
char* ostrel_effect_get_res_root(ostrel_effect_t* handle) {
  if (!isValid(handle)) return nullptr;
  const std::string root = (*handle)->getResRoot();
  auto* copy = static_cast<char*>(std::malloc(root.size() + 1));
  if (copy != nullptr) std::memcpy(copy, root.c_str(), root.size() + 1);
  return copy;
}
