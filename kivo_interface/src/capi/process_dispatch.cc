// Processing: the handle's identify chooses the back end's own operation.
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/denoise_adapter.h"
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/effect_adapter.h"
#include "kivo_interface/src/capi/extractor_adapter.h"
#include "kivo_interface/src/capi/graph_context_adapter.h"
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"
#include "kivo_interface/src/capi/record_checks.h"
#include "kivo_interface/src/capi/utility_executor.h"

namespace kivocore {
namespace capi {

// The record's identify is mapped to a kind, and the kind fixes the type that the untyped back-end
// pointer is cast to. Nothing checks that cast at run time, so each case must name the type its
// kind was created with. A null input or output is not refused here but passed on to the chosen
// operation.
int32_t process(KIVOCoreHandleRecord* record, audioBlock* input, audioBlock* output) {
  if (record == nullptr) return KIVOCoreStatus_InvalidArgument;
  // One rule for every kind: an input block holds at least one record.
  if (input != nullptr && input->count == 0) {
    KIVO_LOG(ERROR) << "input block holds no record (count 0)";
    return KIVOCoreStatus_InvalidArgument;
  }
  void* backEnd = record->backEnd;
  switch (handleKindOf(record->identify)) {
    case HandleKind::GraphContext:
      return KIVOCoreGraphContextProcess(static_cast<KIVOCoreGraphContext*>(backEnd), input,
                                         output);
    // An extractor gets no output block: its results are read afterwards as features through
    // getPropertyById.
    case HandleKind::Extractor:
      return KIVOCoreExtractorProcess(static_cast<KIVOCoreExtractor*>(backEnd), input);
    case HandleKind::Effect:
      return KIVOCoreEffectRealtimeProcess(static_cast<KIVOCoreEffect*>(backEnd), input, output);
    case HandleKind::DenoiseExecutor:
      return denoiseExecutorProcess(static_cast<DenoiseV2Executor*>(backEnd), input, output);
    case HandleKind::NonRealtimeEffect:
      return KIVOCoreNonRealtimeEffectProcess(static_cast<KIVOCoreNonRealEffect*>(backEnd), input,
                                              output);
    // Time-align runners take their input through processAsync, so here they answer Unsupported,
    // as an unknown identify does.
    case HandleKind::TimeAlignRunner:
    case HandleKind::None:
      break;
  }
  return KIVOCoreStatus_Unsupported;
}

int32_t processRealtime(KIVOCoreHandleRecord* record, audioBlock* input, audioBlock* output) {
  if (record != nullptr && isValidBlock(input, KIVOCoreDataType_AudioBuffer) &&
      isValidBlock(output, KIVOCoreDataType_AudioBuffer)) {
    return 0;
  }
  KIVO_LOG(ERROR) << "handle is null or audio block invalid";
  return KIVOCoreStatus_InvalidArgument;
}

// Chosen by identify rather than by kind. The three listed identifies share one executor type, and
// the untyped data is read as an audioBlock for all of them, so a caller must pass nothing else. A
// missing back end is refused before the identify is looked at.
int32_t processAsync(KIVOCoreHandleRecord* record, void* data) {
  if (record == nullptr || record->backEnd == nullptr) return KIVOCoreStatus_InvalidArgument;
  switch (record->identify) {
    case 501:
    case KIVOCoreIdentify_TimeAlign:
    case 503:
      return static_cast<UtilityExecutor*>(record->backEnd)
          ->processAsync(static_cast<const audioBlock*>(data));
    default:
      return KIVOCoreStatus_Unsupported;
  }
}

}  // namespace capi
}  // namespace kivocore
