// The bodies of the twelve exported functions, which may throw; the exported
// wrappers (kivo_core_api.cc) keep every exception inside the library.
#pragma once

#include <cstdint>

#include "kivo_interface/src/capi/handle_record.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

int32_t configureLog(KIVOCoreLogCallback callback);
int32_t createHandle(KIVOCoreHandle* handle, int32_t identify, void* createParameter);
// Refuses (100001, logged) a handle that is not live: destroyed already, or
// never handed out by createHandle or adoptHandle.
int32_t destroyHandle(KIVOCoreHandle handle);
// Makes a record built outside createHandle live and answers its handle, so
// that the exported functions find it and destroyHandle takes it (the
// record must come from new); null only when no handle value is left.
KIVOCoreHandle adoptHandle(KIVOCoreHandleRecord* record);
// The record of a live handle, or null: destroyed already, or never handed
// out. Takes no lock and allocates nothing.
KIVOCoreHandleRecord* findHandle(KIVOCoreHandle handle);
// Takes a live handle out of the table without destroying its record or
// back end (the caller's own, see adopted_handle.h); the handle is then
// not live.
void releaseHandle(KIVOCoreHandle handle);
int32_t setProperty(KIVOCoreHandleRecord* record, int32_t propertyId, property* prop);
int32_t getPropertyById(KIVOCoreHandleRecord* record, int32_t propertyId, property* prop);
int32_t getAllProperties(KIVOCoreHandleRecord* record, properties* propertySet);
int32_t process(KIVOCoreHandleRecord* record, audioBlock* input, audioBlock* output);
int32_t processRealtime(KIVOCoreHandleRecord* record, audioBlock* input, audioBlock* output);
int32_t processAsync(KIVOCoreHandleRecord* record, void* data);
int32_t destroyProperty(property* prop);
int32_t destroyAudioBlock(audioBlock* block);
int32_t destroyPropertySet(properties* propertySet);

}  // namespace capi
}  // namespace kivocore
