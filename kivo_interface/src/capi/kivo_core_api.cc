// The exported KIVOCore functions. Each is a barrier: no exception leaves
// the library; one that reaches here is logged at ERROR and answered with
// the call's failure status.
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/exception_barrier.h"
#include "kivocore/kivo_core.h"

namespace {

using namespace kivocore::capi;

// Where no failure status is given for a call.
constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;

}  // namespace

extern "C" {

KIVO_API int32_t KIVOCoreLogConfig(KIVOCoreLogCallback callback) {
  return guarded(__func__, kInvalid, [&] { return configureLog(callback); });
}

KIVO_API int32_t KIVOCoreCreateHandleByIdentify(KIVOCoreHandle* handle, KIVOCoreIdentify identify,
                                                void* createParameter) {
  const int32_t status = guarded(__func__, kInvalid, [&] {
    return createHandle(handle, identify, createParameter);
  });
  if (status != 0 && handle != nullptr) *handle = nullptr;
  return status;
}

KIVO_API int32_t KIVOCoreDestroyHandle(KIVOCoreHandle handle) {
  return guarded(__func__, kInvalid, [&] { return destroyHandle(handle); });
}

KIVO_API int32_t KIVOCoreSetProperty(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                     KIVOCoreProperty* prop) {
  return guarded(__func__, kInvalid, [&] { return setProperty(handle, propertyId, prop); });
}

KIVO_API int32_t KIVOCoreGetPropertyById(KIVOCoreHandle handle, KIVOCorePropertyId propertyId,
                                         KIVOCoreProperty* prop) {
  return guarded(__func__, kInvalid, [&] { return getPropertyById(handle, propertyId, prop); });
}

KIVO_API int32_t KIVOCoreGetAllProperties(KIVOCoreHandle handle, properties* propertySet) {
  return guarded(__func__, kInvalid, [&] { return getAllProperties(handle, propertySet); });
}

KIVO_API int32_t KIVOCoreProcess(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                 KIVOCoreBlock* output) {
  return guarded(__func__, kInvalid, [&] { return process(handle, input, output); });
}

KIVO_API int32_t KIVOCoreProcessRealtime(KIVOCoreHandle handle, KIVOCoreBlock* input,
                                         KIVOCoreBlock* output) {
  return guarded(__func__, kInvalid, [&] { return processRealtime(handle, input, output); });
}

KIVO_API int32_t KIVOCoreProcessAsync(KIVOCoreHandle handle, void* data) {
  return guarded(__func__, kInvalid, [&] { return processAsync(handle, data); });
}

KIVO_API int32_t KIVOCoreDestroyProperty(KIVOCoreProperty* prop) {
  return guarded(__func__, kInvalid, [&] { return destroyProperty(prop); });
}

KIVO_API int32_t KIVOCoreDestroyAudioBlock(KIVOCoreBlock* block) {
  return guarded(__func__, kInvalid, [&] { return destroyAudioBlock(block); });
}

KIVO_API int32_t KIVOCoreDestroyPropertySet(properties* propertySet) {
  return guarded(__func__, kInvalid, [&] { return destroyPropertySet(propertySet); });
}

}  // extern "C"
