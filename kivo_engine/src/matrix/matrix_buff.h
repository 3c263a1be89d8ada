// One buffer of a streaming pipeline: a ring of frames with its end flag,
// the edge-padding state of a source port, the name of the node it feeds
// ("user" for a buffer the host drains) and the mutex that guards the ring
// between the pushing thread and the processing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kivo_engine/src/matrix/matrix_circ_buffer.h"

namespace kivo {

struct PadState {
  int32_t pad_type = -1;      // 1 reflects; -1 when the port is not padded
  int32_t pad_frames = 0;     // padding frames wanted at each end of the stream
  int32_t padded_frames = 0;  // leading padding frames already settled
};

struct MatrixBuff {
  MatrixBuff() = default;
  MatrixBuff(const MatrixBuff&) = delete;
  MatrixBuff& operator=(const MatrixBuff&) = delete;

  MatrixCircBuffer buffer;
  // Set once the producer has delivered its last frame. Atomic, since the
  // pushing thread looks at it while the processing thread ends the stream.
  std::atomic<bool> input_end{false};
  PadState pad_state;
  std::string name;
  std::mutex mutex;
};

// Holds a buffer's mutex for a scope, taken by spinning on try_lock: neither
// thread ever sleeps in it, and each holds it only for a copy of frames.
class MatrixBuffLock {
 public:
  explicit MatrixBuffLock(MatrixBuff* buff) : mutex_(buff->mutex) {
    while (!mutex_.try_lock()) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  ~MatrixBuffLock() { mutex_.unlock(); }
  MatrixBuffLock(const MatrixBuffLock&) = delete;
  MatrixBuffLock& operator=(const MatrixBuffLock&) = delete;

 private:
  std::mutex& mutex_;
};

}  // namespace kivo
