// Creating and destroying handles: one creation step per identify range,
// each refusing its missing create parameter with its own line, and the
// table of live handles that lets a second destroy be answered instead of
// freeing the record twice.
#include <memory>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/handle_table.h"
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/denoise_adapter.h"
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/effect_adapter.h"
#include "kivo_interface/src/capi/extractor_adapter.h"
#include "kivo_interface/src/capi/graph_context_adapter.h"
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"
#include "kivo_interface/src/capi/record_checks.h"
#include "kivo_interface/src/capi/utility_executor.h"
#include "kivo_interface/src/capi/version_text.h"

namespace kivocore {
namespace capi {
namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;

// The executor record's rate, block and channels against the interface's
// limits (their lower bounds are each kind's own).
bool isTakenExecutorFormat(const executorContextCreateParameter& p) {
  return isTakenSampleRate(p.sampleRate, "executor sample rate") &&
         isTakenBlockSize(p.maxBlockSize, "executor maximum block size") &&
         isTakenChannelCount(p.numChannels, "executor channel count");
}

int32_t createGraphFromJsonText(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const resourceParameter*>(parameter);
  if (p == nullptr) {
    KIVO_LOG(ERROR) << "create contextWithString need input, numpaths and resourcepaths";
    return kInvalid;
  }
  return KIVOCoreGraphContextCreateFromJsonText(&record.backEnd, p->text, p->pathCount,
                                                p->resourcePaths);
}

int32_t createGraphFromJsonFile(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const resourceParameter*>(parameter);
  if (p == nullptr) {
    KIVO_LOG(ERROR) << "create contextWithFileName need input, numpaths and resourcepaths";
    return kInvalid;
  }
  return KIVOCoreGraphContextCreateFromJsonFile(&record.backEnd, p->text, p->pathCount,
                                                p->resourcePaths);
}

int32_t createGraphFromProcessorName(KIVOCoreHandleRecord& record, void* parameter) {
  const char* name = processorNameForIdentify(record.identify);
  if (name == nullptr) {
    // Identify 100: the parameter is the name itself.
    if (parameter == nullptr) return kInvalid;
    name = static_cast<const char*>(parameter);
  }
  return KIVOCoreGraphContextCreateFromProcessorName(&record.backEnd, name);
}

int32_t createGraphFromEffectFile(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const binaryContextCreateParameter*>(parameter);
  if (p == nullptr) {
    KIVO_LOG(ERROR) << "create contextWithFileName need input, numpaths and resourcepaths";
    return kInvalid;
  }
  switch (p->type) {
    case 0:
      return KIVOCoreGraphContextCreateFromEffectFile(&record.backEnd,
                                                      static_cast<const char*>(p->data));
    case 1:
      return KIVOCoreGraphContextCreateFromEffectBuffer(&record.backEnd, p->data, p->size);
    default:
      return kInvalid;
  }
}

int32_t createExtractor(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const extractorCreateParameter*>(parameter);
  if (p == nullptr) {
    KIVO_LOG(ERROR) << "create extractor need channel and sample rate";
    return kInvalid;
  }
  KIVOCoreExtractor* extractor = nullptr;
  const int32_t status =
      KIVOCoreExtractorCreate(&extractor, record.identify, p->sampleRate, p->numChannels);
  record.backEnd = extractor;
  return status;
}

int32_t createEffect(KIVOCoreHandleRecord& record, void* parameter) {
  KIVOCoreEffect* effect = nullptr;
  int32_t status;
  if (record.identify == KIVOCoreIdentify_Effect_AECMicSelection) {
    const auto* p = static_cast<const executorContextCreateParameter*>(parameter);
    if (p == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "create parameter is null!");
      return kInvalid;
    }
    status = KIVOCoreEffectCreateWithModel(&effect, p->sampleRate, p->numChannels,
                                           p->modelBuffer, p->modelBufferSize);
  } else {
    const auto* p = static_cast<const audio3ACreateParameter*>(parameter);
    if (p == nullptr) {
      KIVO_LOG(ERROR) << "create 3A need channel and sample rate";
      return kInvalid;
    }
    status = KIVOCoreEffectCreate(&effect, record.identify, p->sampleRate, p->numChannels);
  }
  record.backEnd = effect;
  return status;
}

int32_t createDenoise(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const executorContextCreateParameter*>(parameter);
  if (p == nullptr || p->sampleRate <= 0 || p->maxBlockSize <= 0) return kInvalid;
  if (!isTakenExecutorFormat(*p)) return kInvalid;
  DenoiseV2Executor* executor = nullptr;
  if (createDenoiseExecutor(&executor, p, record.identify - KIVOCoreIdentify_Denoise_Tcn44k) != 0) {
    KIVO_LOG(ERROR) << "create executor error";
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  record.backEnd = executor;
  return 0;
}

int32_t createTimeScaler(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const audioTimeScalerCreateParameter*>(parameter);
  if (p == nullptr) {
    KIVO_LOG(ERROR) << "create time scaler need channel and sample rate";
    return kInvalid;
  }
  KIVOCoreNonRealEffect* handle = nullptr;
  const int32_t status = KIVOCoreNonRealtimeEffectCreate(&handle, KIVOCoreIdentify_TimeScaler,
                                                         p->sampleRate, p->numChannels);
  record.backEnd = handle;
  return status;
}

int32_t createTimeAlign(KIVOCoreHandleRecord& record, void* parameter) {
  const auto* p = static_cast<const executorContextCreateParameter*>(parameter);
  if (p != nullptr && !isTakenExecutorFormat(*p)) return kInvalid;
  // The time-alignment model behind an engine of the host's container; a
  // runner that cannot create its executor is not kept.
  auto runner = std::make_unique<UtilityExecutor>(std::make_unique<TimeAlignUtility>());
  const int32_t status = runner->create(p);
  if (status != 0) return status;
  runner->start();
  record.backEnd = runner.release();
  return 0;
}

// The records creation handed out and destruction has not taken back,
// named by handle values that are never handed out twice
// (common_util/handle_table.h): a destroyed handle, or one never made, is
// recognised by every call even after the allocator gave its record's
// memory to a newer one. Creation and destruction take the table's lock;
// the other calls find their record without it, so processing never locks.
constexpr uint32_t kRecordKind = 1;

// Never destroyed: a destroy from a host's own exit-time code still finds it.
HandleTable& liveHandles() {
  static HandleTable& table = *new HandleTable;
  return table;
}

using CreateStep = int32_t (*)(KIVOCoreHandleRecord& record, void* parameter);

struct CreateRoute {
  int32_t first;
  int32_t last;
  CreateStep create;
};

// One row per identify range; an identify without a row answers 100002.
constexpr CreateRoute kCreateRoutes[] = {
    {0, 0, createGraphFromJsonText},          {1, 1, createGraphFromJsonFile},
    {100, 111, createGraphFromProcessorName}, {113, 113, createGraphFromProcessorName},
    {200, 211, createExtractor},              {300, 305, createEffect},
    {306, 312, createDenoise},                {400, 400, createTimeScaler},
    {502, 502, createTimeAlign},              {2000, 2000, createGraphFromEffectFile},
};

CreateStep createStepFor(int32_t identify) {
  for (const CreateRoute& route : kCreateRoutes) {
    if (identify >= route.first && identify <= route.last) return route.create;
  }
  return nullptr;
}

// Destroys the back end and the record of a handle taken out of the table.
int32_t destroyRecord(KIVOCoreHandleRecord* record) {
  std::unique_ptr<KIVOCoreHandleRecord> owned(record);
  void* backEnd = record->backEnd;
  int32_t status = 0;
  switch (handleKindOf(record->identify)) {
    case HandleKind::GraphContext:
      status = KIVOCoreGraphContextDestroy(static_cast<KIVOCoreGraphContext*>(backEnd));
      break;
    case HandleKind::Extractor:
      status = KIVOCoreExtractorDestroy(static_cast<KIVOCoreExtractor*>(backEnd));
      break;
    case HandleKind::Effect:
      status = KIVOCoreEffectDestroy(static_cast<KIVOCoreEffect*>(backEnd));
      break;
    case HandleKind::DenoiseExecutor:
      destroyDenoiseExecutor(static_cast<DenoiseV2Executor*>(backEnd));
      break;
    case HandleKind::NonRealtimeEffect:
      KIVOCoreNonRealtimeEffectDestroy(static_cast<KIVOCoreNonRealEffect*>(backEnd));
      break;
    case HandleKind::TimeAlignRunner:
      delete static_cast<UtilityExecutor*>(backEnd);
      break;
    case HandleKind::None:
      status = KIVOCoreStatus_Unsupported;
      break;
  }
  record->backEnd = nullptr;
  return status;
}


}  // namespace

int32_t createHandle(KIVOCoreHandle* handle, int32_t identify, void* createParameter) {
  KIVO_LOG(INFO) << "create handle by " << identify;
  log_printf(OSTREL_LOG_ERROR, "version: %s\n", makeVersionText().c_str());
  if (handle == nullptr) {
    KIVO_LOG(ERROR) << "the handle's out-pointer is null";
    return kInvalid;
  }
  *handle = nullptr;
  auto record = std::make_unique<KIVOCoreHandleRecord>();
  record->identify = identify;
  const CreateStep create = createStepFor(identify);
  const int32_t status = create == nullptr ? KIVOCoreStatus_Unsupported : create(*record, createParameter);
  if (status != 0) return status;
  KIVOCoreHandle made = adoptHandle(record.get());
  if (made == nullptr) {
    // Every handle value is live or spent: the back end goes with the record.
    KIVO_LOG(ERROR) << "no handle is left to hand out";
    destroyRecord(record.release());
    return kInvalid;
  }
  record.release();
  *handle = made;
  return 0;
}

KIVOCoreHandle adoptHandle(KIVOCoreHandleRecord* record) {
  const auto lock = liveHandles().Lock();
  return static_cast<KIVOCoreHandle>(liveHandles().Add(record, kRecordKind));
}

KIVOCoreHandleRecord* findHandle(KIVOCoreHandle handle) {
  return static_cast<KIVOCoreHandleRecord*>(liveHandles().Find(handle, kRecordKind));
}

void releaseHandle(KIVOCoreHandle handle) {
  const auto lock = liveHandles().Lock();
  liveHandles().Remove(handle, kRecordKind);
}

int32_t destroyHandle(KIVOCoreHandle handle) {
  if (handle == nullptr) return kInvalid;
  KIVOCoreHandleRecord* record = nullptr;
  {
    const auto lock = liveHandles().Lock();
    record = static_cast<KIVOCoreHandleRecord*>(liveHandles().Remove(handle, kRecordKind));
  }
  if (record == nullptr) {
    KIVO_LOG(ERROR) << "handle is not live: destroyed already, or not made by "
                       "KIVOCoreCreateHandleByIdentify";
    return kInvalid;
  }
  return destroyRecord(record);
}

}  // namespace capi
}  // namespace kivocore
