// The record behind a KIVOCoreHandle, and the kinds of back end a handle can
// hold, chosen by the identify it was created with.
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

// Owns its back end; the identify never changes after creation.
struct KIVOCoreHandleRecord {
  int32_t identify = 0;
  void* backEnd = nullptr;
};

namespace kivocore {
namespace capi {

enum class HandleKind {
  None,               // no handle can be created with the identify
  GraphContext,       // 0, 1, 100, 101-111, 113, 2000
  Extractor,          // 200-211
  Effect,             // 300-305
  DenoiseExecutor,    // 306-312
  NonRealtimeEffect,  // 400
  TimeAlignRunner,    // 502
};

HandleKind handleKindOf(int32_t identify);

// The built-in processor name of identify 101-111 and 113; null otherwise.
const char* processorNameForIdentify(int32_t identify);

}  // namespace capi
}  // namespace kivocore
