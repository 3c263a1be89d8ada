/*
 * Wraps non-realtime effects in owning handles and answers int32_t codes, with exceptions from
 * creation and parameter reads turned into codes as well. Creation looks the type up in a small
 * table under the registry's lock, and the factory then makes the effect after that lock is
 * released. Process and fetch both send the caller's arrays through wrapPlanar before a bus is
 * built over them, and then pass on what the effect answers. The remaining calls read or write the
 * effect owned by the handle.
 */
#include "audio_effect/src/audio_sdk/c_interface/ostrel_nrt_effect.h"

#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_time_scaler_factory.h"
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_dummy_factory.h"
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_factory_registry.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

constexpr int32_t kNullHandle = -1;
constexpr int32_t kBadArgument = -2;

struct NonRealtimeType {
  int32_t type;
  std::unique_ptr<ostrel::NonRealtimeEffectFactory> (*makeFactory)(
      std::map<std::string, uint64_t>& registry);
};

// The non-realtime effects by type; every other type gets the dummy factory.
const NonRealtimeType kNonRealtimeTypes[] = {
    {0, createNonRealtimeTimeScalerFactory},
};

// A planar bus "master" over the caller's arrays, or false (logged) when the
// arrays cannot form one.
bool wrapPlanar(const char* function, float** planar, int32_t numChannels, int32_t numFrames,
                std::vector<ostrel::Bus>& buses) {
  if (planar == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "[%s] planar_data == nullptr", function);
    return false;
  }
  // The counts are checked before the table is walked, so a count above kMaxChannels is refused
  // without reading a single planar[c]. Zero channels or zero frames pass.
  if (numChannels < 0 || numChannels > ostrel::AudioBuffer2D::kMaxChannels || numFrames < 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] %d channels of %d frames cannot form a bus", function,
               numChannels, numFrames);
    return false;
  }
  for (int32_t c = 0; c < numChannels; ++c) {
    if (planar[c] == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "[%s] planar_data[%d] == nullptr", function, c);
      return false;
    }
  }
  buses.emplace_back("master", planar, numChannels, numFrames);
  return true;
}

}  // namespace

std::unique_ptr<ostrel::NonRealtimeEffectFactory> makeNonRealtimeFactory(int32_t type) {
  NonRealtimeFactoryRegistry& registry = NonRealtimeFactoryRegistry::instance();
  // The factory makers receive the registry's map by reference, so the lock is held until the
  // factory exists. It is released on return, before the caller runs create on the factory.
  const std::unique_lock<std::mutex> locked = registry.lock();
  for (const NonRealtimeType& entry : kNonRealtimeTypes) {
    if (entry.type == type) return entry.makeFactory(registry);
  }
  return createNonRealtimeDummyFactory(registry);
}

int32_t ostrel_nrt_effect_create(ostrel_nrt_effect_t** out, int32_t type, uint32_t sampleRate,
                                 uint32_t numChannels) {
  if (out == nullptr) return kNullHandle;
  std::unique_ptr<ostrel::NonRealtimeEffect> effect;
  try {
    // The factory is a temporary that dies at the end of this statement, while the effect lives on
    // in the handle.
    effect = makeNonRealtimeFactory(type)->create(static_cast<int32_t>(sampleRate),
                                                  static_cast<int32_t>(numChannels));
  } catch (const std::exception& e) {
    // A format the effect refuses; the callers of these functions are plain
    // C-style code, so nothing may propagate.
    log_printf(OSTREL_LOG_ERROR, "Cannot create non-realtime effect: %s", e.what());
    return kNullHandle;
  }
  // The dummy factory ends up here for an unknown type. *out is written only after this check,
  // which is why each failure leaves it unchanged.
  if (effect == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "Cannot create non-realtime effect because of invalid type");
    return kNullHandle;
  }
  *out = new ostrel_nrt_effect_t{std::move(effect)};
  return 0;
}

int32_t ostrel_nrt_effect_destroy(ostrel_nrt_effect_t** handle) {
  if (handle == nullptr || *handle == nullptr) return kNullHandle;
  delete *handle;
  *handle = nullptr;
  return 0;
}

int32_t ostrel_nrt_effect_get_parameter(ostrel_nrt_effect_t* handle, const char* name,
                                        float* value) {
  if (handle == nullptr) return kNullHandle;
  try {
    // Throwing sends null arguments down the same path as an unknown name: one log line and -2,
    // with *value not written.
    if (name == nullptr || value == nullptr) throw std::invalid_argument("null name or value");
    *value = handle->effect->getParameter(name).getValue();
    return 0;
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "Error: cannot get float parameter");
    return kBadArgument;
  }
}

int32_t ostrel_nrt_effect_set_parameter(ostrel_nrt_effect_t* handle, const char* name,
                                        float value) {
  if (handle == nullptr) return kNullHandle;
  if (name == nullptr) return kBadArgument;
  // The effect is not asked for a result here; the value is read back below instead. With alpha at
  // 1.5, setting 5.0 on the time scaler reads back 1.5, which differs from 5.0 and gives -2.
  handle->effect->setParameter(name, value);
  // An effect may refuse a value its buffers cannot work with; it then keeps
  // the previous one, which is how the refusal is seen here.
  try {
    const float stored = handle->effect->getParameter(name).getValue();
    // NaN never equals itself, so a NaN that the effect did store needs the second test to count
    // as kept.
    const bool kept = stored == value || (std::isnan(stored) && std::isnan(value));
    return kept ? 0 : kBadArgument;
  } catch (const std::exception&) {
    return 0;  // a name the effect does not have, ignored by it
  }
}

int32_t ostrel_nrt_effect_process(ostrel_nrt_effect_t* handle, float** planar, bool flag,
                                  int32_t numChannels, int32_t numFrames) {
  if (handle == nullptr) return kNullHandle;
  std::vector<ostrel::Bus> buses;
  if (!wrapPlanar(__func__, planar, numChannels, numFrames, buses)) return kBadArgument;
  // The effect has its own -2, for example for one channel given to a two-channel time scaler.
  // Only the -2 from wrapPlanar comes with a log line from this layer.
  return handle->effect->process(buses, flag);
}

int32_t ostrel_nrt_effect_fetch(ostrel_nrt_effect_t* handle, float** planar, int32_t numChannels,
                                int32_t numFrames) {
  if (handle == nullptr) return kNullHandle;
  std::vector<ostrel::Bus> buses;
  if (!wrapPlanar(__func__, planar, numChannels, numFrames, buses)) return kBadArgument;
  return static_cast<int32_t>(handle->effect->fetch(buses));
}

int32_t ostrel_nrt_effect_query_a(ostrel_nrt_effect_t* handle, size_t* out) {
  if (handle == nullptr) return kNullHandle;
  // The handle is tested before out, so a call with both null answers -1; neither refusal writes
  // anything.
  if (out == nullptr) return kBadArgument;
  *out = static_cast<size_t>(handle->effect->getBlockSize());
  return 0;
}

int32_t ostrel_nrt_effect_query_b(ostrel_nrt_effect_t* handle, size_t* out) {
  if (handle == nullptr) return kNullHandle;
  if (out == nullptr) return kBadArgument;
  *out = static_cast<size_t>(handle->effect->getAvailableFrames());
  return 0;
}

int32_t ostrel_nrt_effect_query_c(ostrel_nrt_effect_t* handle, size_t* out) {
  if (handle == nullptr) return kNullHandle;
  if (out == nullptr) return kBadArgument;
  *out = static_cast<size_t>(handle->effect->getInputLatency());
  return 0;
}
