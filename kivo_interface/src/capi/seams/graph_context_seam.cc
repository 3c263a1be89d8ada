// Seam: no music-DSP graph can be built yet, so every creation answers the
// status of a graph that was not built and no graph context ever exists.
// The other operations are therefore never reached with a real context.
// Replace this file with the graph-context adapter.
#include "kivo_interface/src/capi/graph_context_adapter.h"

namespace kivocore {
namespace capi {
namespace {

// Creation answers with one of the first three, chosen by the kind of source; operations on a
// context answer with kNoContext, apart from destroying one.
constexpr int32_t kGraphNotBuilt = KIVOCoreStatus_GraphNotBuilt;          // 130002
constexpr int32_t kProcessorNotBuilt = KIVOCoreStatus_ProcessorNotBuilt;  // 110001
constexpr int32_t kFileUnreadable = KIVOCoreStatus_FileUnreadable;        // 130003
constexpr int32_t kNoContext = KIVOCoreStatus_GraphContextMissing;        // 130004

}  // namespace

// Neither pointer argument is written, so what the caller's variables held before stays there and
// only the status tells the outcome.
int32_t KIVOCoreGraphContextCreateFromJsonText(void**, const char*, int32_t, const char**) {
  return kGraphNotBuilt;
}
int32_t KIVOCoreGraphContextCreateFromJsonFile(void**, const char*, int32_t, const char**) {
  return kGraphNotBuilt;
}
// A single processor is asked for here instead of a graph, hence the processor status.
int32_t KIVOCoreGraphContextCreateFromProcessorName(void**, const char*) {
  return kProcessorNotBuilt;
}
int32_t KIVOCoreGraphContextCreateFromEffectFile(void**, const char*) { return kFileUnreadable; }
// Memory input shares the status of the file variant, so 130003 does not prove that a path was
// involved.
int32_t KIVOCoreGraphContextCreateFromEffectBuffer(void**, const void*, int32_t) {
  return kFileUnreadable;
}

// The arguments are not examined: a null context, a zero rate and a negative block size all get
// the same answer.
int32_t KIVOCoreGraphContextPrepare(KIVOCoreGraphContext*, double, int32_t) { return kNoContext; }
int32_t KIVOCoreGraphContextProcess(KIVOCoreGraphContext*, audioBlock*, audioBlock*) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextSetParameters(KIVOCoreGraphContext*, property*) { return kNoContext; }
int32_t KIVOCoreGraphContextSetGraphFromJsonFile(KIVOCoreGraphContext*, const char*, int32_t,
                                                 const char**) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextSetGraphFromJsonText(KIVOCoreGraphContext*, const char*, int32_t,
                                                 const char**) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextQueueParameterChange(KIVOCoreGraphContext*, const parameterEvent*) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextQueuePlainParameterChange(KIVOCoreGraphContext*,
                                                      const parameterEvent*) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextSetGraphFromEncryptedText(KIVOCoreGraphContext*, const void*,
                                                      uint32_t) {
  return kNoContext;
}
// Unlike creation from an effect file, a reload reports the absent context and not an unreadable
// file.
int32_t KIVOCoreGraphContextReloadEffectFile(KIVOCoreGraphContext*, const char*) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextReloadEffectBuffer(KIVOCoreGraphContext*, const void*, int32_t) {
  return kNoContext;
}
int32_t KIVOCoreGraphContextGetEncryptedState(KIVOCoreGraphContext*, void** outData, uint32_t*) {
  // Cleared so that a caller that looks at the pointer despite the status finds null; the uint32_t
  // behind the last argument is left as it was.
  if (outData != nullptr) *outData = nullptr;
  return kNoContext;
}
// Answers 0 where its neighbours answer kNoContext, so a cleanup path sees success with nothing to
// free.
int32_t KIVOCoreGraphContextDestroy(KIVOCoreGraphContext*) { return 0; }

}  // namespace capi
}  // namespace kivocore
