// The bottom check the GRU and LSTM layers share at Setup: float data,
// width 1 and the layer's input size as channels.
#pragma once

#include <cstdint>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/status.h"

namespace ferrolin {

// params_ok: the layer's own parameter check (which includes the width).
inline Status CheckRecurrentBottom(const Blob& b, bool params_ok, std::int32_t input_size) {
  if (b.DataType() != 4) {
    NoteFailure("computes in float only: bottom data type %d", b.DataType());
    return kTypeMismatch;
  }
  if (!params_ok || b.Channel() != input_size) {
    NoteFailure("the bottom is %d x %d x %d x %d (n, h, w, c), the layer needs width 1 and %d "
                "channels",
                b.Num(), b.Height(), b.Width(), b.Channel(), input_size);
    return kSizeMismatch;
  }
  return kOk;
}

}  // namespace ferrolin
