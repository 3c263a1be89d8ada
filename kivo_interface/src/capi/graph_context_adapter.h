// The operations a music-DSP graph context offers the dispatch (identify 0,
// 1, 100, 101-111, 113 and 2000).
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

struct KIVOCoreGraphContext;

// Creation: slot is the handle record's back-end field; it receives the new
// context on success and is left untouched on failure.
int32_t KIVOCoreGraphContextCreateFromJsonText(void** slot, const char* text, int32_t pathCount,
                                               const char** resourcePaths);
int32_t KIVOCoreGraphContextCreateFromJsonFile(void** slot, const char* path, int32_t pathCount,
                                               const char** resourcePaths);
int32_t KIVOCoreGraphContextCreateFromProcessorName(void** slot, const char* name);
int32_t KIVOCoreGraphContextCreateFromEffectFile(void** slot, const char* path);
int32_t KIVOCoreGraphContextCreateFromEffectBuffer(void** slot, const void* data, int32_t length);

int32_t KIVOCoreGraphContextPrepare(KIVOCoreGraphContext* context, double sampleRate,
                                    int32_t maxBlockSize);
int32_t KIVOCoreGraphContextProcess(KIVOCoreGraphContext* context, audioBlock* input,
                                    audioBlock* output);
int32_t KIVOCoreGraphContextSetParameters(KIVOCoreGraphContext* context, property* prop);
int32_t KIVOCoreGraphContextSetGraphFromJsonFile(KIVOCoreGraphContext* context, const char* path,
                                                 int32_t pathCount, const char** resourcePaths);
int32_t KIVOCoreGraphContextSetGraphFromJsonText(KIVOCoreGraphContext* context, const char* text,
                                                 int32_t pathCount, const char** resourcePaths);
int32_t KIVOCoreGraphContextQueueParameterChange(KIVOCoreGraphContext* context,
                                                 const parameterEvent* event);
int32_t KIVOCoreGraphContextQueuePlainParameterChange(KIVOCoreGraphContext* context,
                                                      const parameterEvent* event);
int32_t KIVOCoreGraphContextSetGraphFromEncryptedText(KIVOCoreGraphContext* context,
                                                      const void* data, uint32_t length);
int32_t KIVOCoreGraphContextReloadEffectFile(KIVOCoreGraphContext* context, const char* path);
int32_t KIVOCoreGraphContextReloadEffectBuffer(KIVOCoreGraphContext* context, const void* data,
                                               int32_t length);
// Writes the encrypted state (allocated with newHostArray) and its size.
int32_t KIVOCoreGraphContextGetEncryptedState(KIVOCoreGraphContext* context, void** outData,
                                              uint32_t* outSize);
int32_t KIVOCoreGraphContextDestroy(KIVOCoreGraphContext* context);

}  // namespace capi
}  // namespace kivocore
