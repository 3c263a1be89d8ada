// The exported KIVOCore functions. Each is a barrier: no exception leaves
// the library; one that reaches here is logged at ERROR and answered with
// the call's failure status. A process call runs as a real-time section:
// the lines it logs are queued, and every other call first hands the lines
// queued so far to the host's callback, on its own thread.
#include "common_util/log/kivo_log.h"
#include "common_util/log/real_time_lines.h"
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/exception_barrier.h"
#include "kivocore/kivo_core.h"

namespace {

using namespace kivocore::capi;

// Where no failure status is given for a call.
constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;

// A null handle, or a null record the call needs, is a fault of the call:
// logged with the argument's name and answered 100001, never success.
bool isNullArgument(const void* pointer, const char* function, const char* argument) {
  if (pointer != nullptr) return false;
  try {
    KIVO_LOG(ERROR) << function << ": " << argument << " is null";
  } catch (...) {
    // The answer still says what happened.
  }
  return true;
}

// The record a handle names, or null (logged) for a null handle and for
// one that is not live: destroyed already, or never handed out, even when a
// newer handle's record took the freed one's memory. No lock: a process
// call checks its handle too (its line is queued like any other).
KIVOCoreHandleRecord* liveRecord(KIVOCoreHandle handle, const char* function) {
  if (isNullArgument(handle, function, "handle")) return nullptr;
  KIVOCoreHandleRecord* record = findHandle(handle);
  if (record != nullptr) return record;
  try {
    KIVO_LOG(ERROR) << function << ": handle is not live: destroyed already, or not made by "
                                   "KIVOCoreCreateHandleByIdentify";
  } catch (...) {
    // The answer still says what happened.
  }
  return nullptr;
}

}  // namespace

extern "C" {

KIVO_API int32_t KIVOCoreLogConfig(KIVOCoreLogCallback callback) {
  return guarded(__func__, kInvalid, [&] { return configureLog(callback); });
}

KIVO_API int32_t KIVOCoreCreateHandleByIdentify(KIVOCoreHandle* handle, KIVOCoreIdentify identify,
                                                void* createParameter) {
  kivolog::drainRealTimeLines();
  const int32_t status = guarded(__func__, kInvalid, [&] {
    return createHandle(handle, identify, createParameter);
  });
  if (status != 0 && handle != nullptr) *handle = nullptr;
  return status;
}

KIVO_API int32_t KIVOCoreDestroyHandle(KIVOCoreHandle handle) {
  kivolog::drainRealTimeLines();
  if (isNullArgument(handle, __func__, "handle")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return destroyHandle(handle); });
}

KIVO_API int32_t KIVOCoreSetProperty(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                     KIVOCoreProperty* prop) {
  kivolog::drainRealTimeLines();
  KIVOCoreHandleRecord* record = liveRecord(handle, __func__);
  if (record == nullptr) return kInvalid;
  if (isNullArgument(prop, __func__, "property")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return setProperty(record, propertyId, prop); });
}

KIVO_API int32_t KIVOCoreGetPropertyById(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                         KIVOCoreProperty* prop) {
  kivolog::drainRealTimeLines();
  KIVOCoreHandleRecord* record = liveRecord(handle, __func__);
  if (record == nullptr) return kInvalid;
  if (isNullArgument(prop, __func__, "property")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return getPropertyById(record, propertyId, prop); });
}

KIVO_API int32_t KIVOCoreGetAllProperties(KIVOCoreHandle handle, properties* propertySet) {
  kivolog::drainRealTimeLines();
  KIVOCoreHandleRecord* record = liveRecord(handle, __func__);
  if (record == nullptr) return kInvalid;
  if (isNullArgument(propertySet, __func__, "property set")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return getAllProperties(record, propertySet); });
}

KIVO_API int32_t KIVOCoreProcess(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                 KIVOCoreBlock* output) {
  const kivolog::RealTimeSection realTime;
  KIVOCoreHandleRecord* record = liveRecord(handle, __func__);
  if (record == nullptr) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return process(record, input, output); });
}

KIVO_API int32_t KIVOCoreProcessRealtime(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                         KIVOCoreBlock* output) {
  const kivolog::RealTimeSection realTime;
  KIVOCoreHandleRecord* record = handle != nullptr ? findHandle(handle) : nullptr;
  return guarded(__func__, kInvalid, [&] { return processRealtime(record, input, output); });
}

KIVO_API int32_t KIVOCoreProcessAsync(KIVOCoreHandle handle, void* data) {
  kivolog::drainRealTimeLines();
  KIVOCoreHandleRecord* record = liveRecord(handle, __func__);
  if (record == nullptr) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return processAsync(record, data); });
}

KIVO_API int32_t KIVOCoreDestroyProperty(KIVOCoreProperty* prop) {
  kivolog::drainRealTimeLines();
  if (isNullArgument(prop, __func__, "property")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return destroyProperty(prop); });
}

KIVO_API int32_t KIVOCoreDestroyAudioBlock(KIVOCoreBlock* block) {
  kivolog::drainRealTimeLines();
  if (isNullArgument(block, __func__, "block")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return destroyAudioBlock(block); });
}

KIVO_API int32_t KIVOCoreDestroyPropertySet(properties* propertySet) {
  kivolog::drainRealTimeLines();
  if (isNullArgument(propertySet, __func__, "property set")) return kInvalid;
  return guarded(__func__, kInvalid, [&] { return destroyPropertySet(propertySet); });
}

}  // extern "C"
