// A ring of fixed-length float frames over a column-major matrix: column k
// is ring slot k, frames run from the head slot onwards, modulo the capacity.
// Nothing here locks; the owner of the ring (a pipeline buffer) guards it.
#pragma once

#include <cstdint>

#include "kivo_engine/src/matrix/col_major_matrix.h"

namespace kivo {

class MatrixCircBuffer : public ColMajorMatrix<float> {
 public:
  MatrixCircBuffer() = default;
  MatrixCircBuffer(const MatrixCircBuffer&) = delete;
  MatrixCircBuffer& operator=(const MatrixCircBuffer&) = delete;
  ~MatrixCircBuffer() override = default;

  // Empties the ring; the storage stays.
  void Reset();

  // Frame i from the oldest (0), or null when fewer frames are held.
  float* FrameAt(uint64_t i);
  const float* FrameAt(uint64_t i) const;

  bool IsEmpty() const { return count_ == 0; }
  uint64_t Count() const { return count_; }
  uint64_t Capacity() const { return static_cast<uint64_t>(NumCols()); }
  uint64_t FreeSpace() const { return Capacity() - count_; }
  int64_t FrameLength() const { return NumRows(); }
  uint64_t Head() const { return head_; }
  uint64_t Tail() const { return tail_; }

  // Drops the oldest frame, if any.
  void PopFront();
  // Drops the n oldest frames (all of them when fewer are held); answers n.
  uint64_t PopFrames(uint64_t n);

  // Appends a copy of `length` floats as the newest frame: 0, or -1 (nothing
  // changes) when the ring is full or the length is not the frame length.
  int PushFrame(const float* frame, int64_t length);

  // Makes room for `capacity` frames of `rows` floats while keeping the held
  // frames in order. An empty ring takes any shape; a ring holding frames
  // refuses another frame length (-1, with an ERROR line) and never shrinks.
  // A wrapped ring gains at least as many slots as frames sit before its
  // tail, which move behind the old end. -1 also when the storage cannot be
  // had (nothing changes then).
  int Grow(int rows, uint64_t capacity);

  // Storage of the new shape (when it differs from the current one), zeros
  // except for the old bytes, copied to its start when the old storage was
  // smaller. The counters are not touched.
  void Resize(int rows, int cols);

 private:
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  uint64_t count_ = 0;
};

}  // namespace kivo
