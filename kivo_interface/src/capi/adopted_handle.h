// A handle record of the caller's own, made live for the exported functions
// while the object lives, for tests and fuzz harnesses that drive the
// dispatch with back ends they built themselves. The back end stays the
// caller's: the handle is taken out of the table, not destroyed.
#pragma once

#include <cstdint>

#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/handle_record.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

class AdoptedHandle {
 public:
  AdoptedHandle(int32_t identify, void* backEnd)
      : record_{identify, backEnd}, handle_(adoptHandle(&record_)) {}
  ~AdoptedHandle() { releaseHandle(handle_); }
  AdoptedHandle(const AdoptedHandle&) = delete;
  AdoptedHandle& operator=(const AdoptedHandle&) = delete;

  operator KIVOCoreHandle() const { return handle_; }

 private:
  KIVOCoreHandleRecord record_;
  KIVOCoreHandle handle_;
};

}  // namespace capi
}  // namespace kivocore
