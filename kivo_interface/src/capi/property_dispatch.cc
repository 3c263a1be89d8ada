// Setting and reading properties. The property id chooses the operation, but
// only among those of the handle's own kind: an id meant for another kind
// would hand the back end to an operation that reads it as something else.
#include <string>

#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/denoise_adapter.h"
#include "kivo_interface/src/capi/denoise_config.h"
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/effect_adapter.h"
#include "kivo_interface/src/capi/extractor_adapter.h"
#include "kivo_interface/src/capi/graph_context_adapter.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"
#include "kivo_interface/src/capi/utility_executor.h"

namespace kivocore {
namespace capi {
namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;
constexpr int32_t kUnsupported = KIVOCoreStatus_Unsupported;

// This cast is unchecked, as in the helpers for the other back ends below: a caller must already
// have matched the handle's kind or identify.
KIVOCoreGraphContext* graphOf(KIVOCoreHandleRecord& record) {
  return static_cast<KIVOCoreGraphContext*>(record.backEnd);
}

// The record a graph property carries: present and as long as its layout.
template <typename Record>
const Record* recordOf(const property& prop) {
  // A longer payload is accepted, and only a shorter one is refused. The result points into the
  // property's own data rather than at a copy, so it is good only as long as that data is.
  // Pointers held inside the record are not looked at here.
  if (prop.data == nullptr || prop.dataLength < sizeof(Record)) return nullptr;
  return static_cast<const Record*>(prop.data);
}

KIVOCoreExtractor* extractorOf(KIVOCoreHandleRecord& record) {
  return static_cast<KIVOCoreExtractor*>(record.backEnd);
}
DenoiseV2Executor* denoiseOf(KIVOCoreHandleRecord& record) {
  return static_cast<DenoiseV2Executor*>(record.backEnd);
}

int32_t prepareGraph(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  const auto* p = recordOf<audioProcessorPrepareParameter>(prop);
  if (p == nullptr) return kInvalid;
  // A zero rate is stopped here, while maxBlockSize goes on to the context as the host gave it.
  if (p->sampleRate == 0) return kInvalid;
  return KIVOCoreGraphContextPrepare(graphOf(record), static_cast<double>(p->sampleRate),
                                     p->maxBlockSize);
}

int32_t configureDenoise(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  return applyDenoiseConfig(denoiseOf(record), prop);
}

int32_t setExtractorParameters(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  return KIVOCoreExtractorSetParameters(extractorOf(record), &prop);
}

int32_t setEffectProperty(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  return KIVOCoreEffectSetProperty(static_cast<KIVOCoreEffect*>(record.backEnd), &prop);
}

// Only the beat-tracking and voice-activity extractors take a model.
int32_t loadExtractorModel(KIVOCoreHandleRecord& record, int32_t propertyId, property& prop) {
  // The route table can only tell kinds apart, and every extractor is of one kind, so the narrower
  // choice of which extractors accept id 700 is made here by identify.
  switch (record.identify) {
    case KIVOCoreIdentify_Extractor_BeatTracking:
    case KIVOCoreIdentify_Extractor_BeatTrackingOffline:
    case KIVOCoreIdentify_Extractor_NNVAD:
      return KIVOCoreExtractorSetProperty(extractorOf(record), &prop);
    default:
      KIVO_LOG(ERROR) << "property id " << propertyId << " is not supported by identify "
                      << record.identify;
      return kUnsupported;
  }
}

int32_t setTimeScalerProperty(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  return KIVOCoreNonRealtimeEffectSetProperty(static_cast<KIVOCoreNonRealEffect*>(record.backEnd),
                                              &prop);
}

int32_t setGraphParameters(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  return KIVOCoreGraphContextSetParameters(graphOf(record), &prop);
}

// Ids 1002 and 1003 carry the same record layout, so the record itself does not tell them apart:
// the property id alone decides whether its text goes to the file or to the JSON text operation.
int32_t setGraphFromJsonFile(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  const auto* p = recordOf<resourceParameter>(prop);
  if (p == nullptr) return kInvalid;
  return KIVOCoreGraphContextSetGraphFromJsonFile(graphOf(record), p->text, p->pathCount,
                                                  p->resourcePaths);
}

int32_t setGraphFromJsonText(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  const auto* p = recordOf<resourceParameter>(prop);
  if (p == nullptr) return kInvalid;
  return KIVOCoreGraphContextSetGraphFromJsonText(graphOf(record), p->text, p->pathCount,
                                                  p->resourcePaths);
}

int32_t queueParameterChange(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  const auto* p = recordOf<parameterEvent>(prop);
  if (p == nullptr) return kInvalid;
  return KIVOCoreGraphContextQueueParameterChange(graphOf(record), p);
}

int32_t queuePlainParameterChange(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  const auto* p = recordOf<parameterEvent>(prop);
  if (p == nullptr) return kInvalid;
  return KIVOCoreGraphContextQueuePlainParameterChange(graphOf(record), p);
}

// Ids 1200 and 1400 take the rate under record id +1 and the mode under +2.
int32_t setDenoiseValue(KIVOCoreHandleRecord& record, int32_t propertyId, property& prop) {
  // Two ids are at work: propertyId is the one the route was found by, prop.id the one inside the
  // record. With propertyId 1200, a prop.id of 1201 sets "denoiserate" and 1202 sets
  // "denoisemode"; 1401 matches neither, as it belongs to 1400. An unmatched id is logged and
  // answered with 0, and the executor is left as it was.
  const char* name = nullptr;
  if (prop.id == propertyId + 1) name = "denoiserate";
  if (prop.id == propertyId + 2) name = "denoisemode";
  if (name == nullptr) {
    KIVO_LOG(ERROR) << "Unknown type " << prop.type;
    return 0;
  }
  if (prop.data == nullptr) return kInvalid;
  return denoiseExecutorSetParameter(denoiseOf(record), name,
                                     *static_cast<const float*>(prop.data));
}

// The payload has no record layout, so recordOf is not used: the bytes and their length go to the
// context as they came.
int32_t setGraphFromEncryptedText(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  return KIVOCoreGraphContextSetGraphFromEncryptedText(graphOf(record), prop.data,
                                                       prop.dataLength);
}

// Reloading applies to effect-file handles only; other graph handles ignore it.
int32_t reloadEffectFile(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  // This test comes before the payload is looked at, so another graph handle gets 0 even for an
  // empty property.
  if (record.identify != KIVOCoreIdentify_EffectFile) return 0;
  const auto* p = recordOf<binaryContextCreateParameter>(prop);
  if (p == nullptr) return kInvalid;
  // The type says how data is to be read: 0 for the character string this operation takes, 1 for
  // the sized block of reloadEffectBuffer. A record sent under the wrong one of the two ids is
  // refused here, before its bytes are read as the other form.
  if (p->type != 0) return kInvalid;
  return KIVOCoreGraphContextReloadEffectFile(graphOf(record), static_cast<const char*>(p->data));
}

int32_t reloadEffectBuffer(KIVOCoreHandleRecord& record, int32_t, property& prop) {
  if (record.identify != KIVOCoreIdentify_EffectFile) return 0;
  const auto* p = recordOf<binaryContextCreateParameter>(prop);
  if (p == nullptr) return kInvalid;
  if (p->type != 1) return kInvalid;
  return KIVOCoreGraphContextReloadEffectBuffer(graphOf(record), p->data, p->size);
}

using PropertyStep = int32_t (*)(KIVOCoreHandleRecord& record, int32_t propertyId,
                                 property& prop);

// A row is found by id and kind together, since an id alone need not be unique: 700 has one row
// for effects and one for extractors. The kind is also what makes the back-end cast in the row's
// step valid, so a new row must pair a step with the kind whose back end it casts to.
struct PropertyRoute {
  int32_t propertyId;
  HandleKind kind;
  PropertyStep set;
};

// Every property id KIVOCoreSetProperty knows, with the kind it is for.
constexpr PropertyRoute kPropertyRoutes[] = {
    {100, HandleKind::GraphContext, prepareGraph},
    {1000, HandleKind::GraphContext, prepareGraph},
    {101, HandleKind::DenoiseExecutor, configureDenoise},
    {600, HandleKind::Extractor, setExtractorParameters},
    {601, HandleKind::Extractor, setExtractorParameters},
    {700, HandleKind::Effect, setEffectProperty},
    {700, HandleKind::Extractor, loadExtractorModel},
    {900, HandleKind::NonRealtimeEffect, setTimeScalerProperty},
    {1001, HandleKind::GraphContext, setGraphParameters},
    {1002, HandleKind::GraphContext, setGraphFromJsonFile},
    {1003, HandleKind::GraphContext, setGraphFromJsonText},
    {1004, HandleKind::GraphContext, queueParameterChange},
    {1005, HandleKind::GraphContext, queuePlainParameterChange},
    {1200, HandleKind::DenoiseExecutor, setDenoiseValue},
    {1400, HandleKind::DenoiseExecutor, setDenoiseValue},
    {1300, HandleKind::GraphContext, setGraphFromEncryptedText},
    {1301, HandleKind::GraphContext, reloadEffectFile},
    {1302, HandleKind::GraphContext, reloadEffectBuffer},
};

// These identifies have a UtilityExecutor as back end, the type getPropertyById casts to once this
// test passes.
bool isRunnerForGet(int32_t identify) {
  return identify == 501 || identify == KIVOCoreIdentify_TimeAlign;
}

int32_t getFeatures(KIVOCoreHandleRecord& record, int32_t propertyId, property& prop) {
  // Tested before anything is allocated, so a refused id leaves the property untouched.
  if (propertyId != KIVOCorePropertyId_FrameFeatures &&
      propertyId != KIVOCorePropertyId_OverallFeatures) {
    KIVO_LOG(ERROR) << "id: " << propertyId
                    << ", not match KIVOCoreIdentify_Extractor_Loudness, pls check it";
    return kInvalid;
  }
  // The set belongs to the property from here on, whatever the status.
  extractorFeatureSet* set = newHostArray<extractorFeatureSet>(1);
  // The property is filled in before the features are read, so the host can reach the set even
  // when reading fails. Whatever prop.data pointed at before is overwritten and not released here.
  prop.type = KIVOCoreDataType_FeatureSet;
  prop.dataLength = sizeof(extractorFeatureSet);
  prop.data = set;
  // Only two ids get past the test at the top, so anything but the frame id means the overall
  // features.
  return propertyId == KIVOCorePropertyId_FrameFeatures
             ? KIVOCoreExtractorGetFrameFeatures(extractorOf(record), set)
             : KIVOCoreExtractorGetOverallFeatures(extractorOf(record), set);
}

}  // namespace

// The scan goes on past a row whose id matches but whose kind does not. For id 700 on an
// extractor, the effect row is passed over and the next one runs; on a graph handle neither row
// fits, so the call is logged and answered Unsupported. An id found in no row gets the same status
// without a log line, which is what the known flag is for.
int32_t setProperty(KIVOCoreHandleRecord* record, int32_t propertyId, property* prop) {
  if (record == nullptr || prop == nullptr) return kInvalid;
  const HandleKind kind = handleKindOf(record->identify);
  bool known = false;
  for (const PropertyRoute& route : kPropertyRoutes) {
    if (route.propertyId != propertyId) continue;
    known = true;
    if (route.kind == kind) return route.set(*record, propertyId, *prop);
  }
  if (known) {
    KIVO_LOG(ERROR) << "property id " << propertyId << " is not supported by identify "
                    << record->identify;
  }
  return kUnsupported;
}

// The identify decides what is read. Runners and effect-file handles have a single result each and
// ignore propertyId; only extractors use it to choose between frame and overall features.
int32_t getPropertyById(KIVOCoreHandleRecord* record, int32_t propertyId, property* prop) {
  if (record == nullptr || prop == nullptr) return kInvalid;
  if (isRunnerForGet(record->identify)) {
    auto* runner = static_cast<UtilityExecutor*>(record->backEnd);
    // A runner without a back end has a status of its own here, whereas processAsync answers
    // InvalidArgument for it.
    return runner != nullptr ? runner->getResult(prop) : KIVOCoreStatus_ExecutorNotCreated;
  }
  if (record->identify == KIVOCoreIdentify_EffectFile) {
    // Starting from null means that a call which writes no state clears prop->data instead of
    // leaving the host's earlier pointer there. The length is written straight into the property,
    // and the status is returned only after both are in place.
    void* state = nullptr;
    const int32_t status =
        KIVOCoreGraphContextGetEncryptedState(graphOf(*record), &state, &prop->dataLength);
    prop->data = state;  // null when the context wrote none
    return status;
  }
  if (handleKindOf(record->identify) == HandleKind::Extractor) {
    return getFeatures(*record, propertyId, *prop);
  }
  return kUnsupported;
}

// Null arguments are told apart from the general refusal, and the property set is never written.
int32_t getAllProperties(KIVOCoreHandleRecord* record, properties* propertySet) {
  // No handle kind supplies a property set.
  return record == nullptr || propertySet == nullptr ? kInvalid : kUnsupported;
}

}  // namespace capi
}  // namespace kivocore
