// Keeps exceptions inside the library: every exported function runs its body
// through guarded, which logs an escaping exception at ERROR and answers the
// call's failure status instead.
#pragma once

#include <cstdint>
#include <exception>

#include "common_util/log/kivo_log.h"

namespace kivocore {
namespace capi {

inline void logEscapedException(const char* function, const char* what) noexcept {
  try {
    KIVO_LOG(ERROR) << function << " failed: " << what;
  } catch (...) {
    // Nothing more can be reported.
  }
}

template <typename Body>
int32_t guarded(const char* function, int32_t failure, Body body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    logEscapedException(function, e.what());
  } catch (...) {
    logEscapedException(function, "unknown exception");
  }
  return failure;
}

}  // namespace capi
}  // namespace kivocore
