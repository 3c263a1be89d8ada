// The result of every operation inside the inference runtime.
#pragma once

#include <cstdint>

namespace ferrolin {

enum Status : std::int32_t {
  kOk = 0,
  // A buffer is not allocated, or an allocation failed.
  kMemoryMissing = 1,
  kTypeMismatch = 2,
  // A blob or layer was not found, or a precondition is unmet.
  kNotFound = 3,
  // Size or shape mismatch, a corrupt record, or a failed network build.
  kSizeMismatch = 4,
  // A streaming layer needs more input before it can produce output.
  kNeedMoreInput = 5,
};

}  // namespace ferrolin
