// What the two streaming denoisers share: their statuses, the input buffer
// that gathers samples into frames (padding the head of the first frame of
// a stream), and the reuse of an output tensor from call to call.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

// Statuses of the denoisers beside the decoder's (531 to 533).
constexpr int kDenoiseBadSettings = 611;     // Init: settings no frame can be made with
constexpr int kDenoiseNoDecoder = 620;       // "Null predict handle."
constexpr int kDenoiseInputTooLong = 630;    // more samples than the free buffer space
constexpr int kDenoiseNeedsMoreInput = 434;  // no frame complete yet
constexpr int kDenoiseNoInput = 640;         // no input tensor, or not float samples

// Pad codes of the first frame's head.
constexpr int kDenoisePadZeros = 0;
constexpr int kDenoisePadMirror = 1;
constexpr int kDenoisePadNone = 2;

// Samples gathered until a frame of fft_len is complete, then consumed one
// hop at a time. Until the first frame of a stream is made, samples land
// fft_len / 2 behind the start, and that head is zeros or the mirror image
// of what follows it (without repeating the edge sample); once fft_len / 2
// samples are there the head counts as buffered too. Samples that are not
// finite or beyond kMaxSampleMagnitude enter as 0.
class DenoiseInputBuffer {
 public:
  DenoiseInputBuffer() = default;
  DenoiseInputBuffer(const DenoiseInputBuffer&) = delete;
  DenoiseInputBuffer& operator=(const DenoiseInputBuffer&) = delete;

  // Allocates capacity zeroed samples; capacity must hold fft_len.
  void Init(int capacity, int fft_len, int pad_type);
  // 0, or 630 with its line (nothing appended) when the samples, with the
  // head still to be reserved, do not fit; 640 for no samples. first_frame: no frame has been
  // made since the stream started.
  int Append(const float* samples, int64_t count, bool first_frame);
  // Drops the first `count` buffered samples; the rest move to the start.
  void Consume(int count);
  // Empty and zeroed, as at Init.
  void Clear();

  int Buffered() const { return buffered_; }
  int Capacity() const { return static_cast<int>(data_.size()); }
  const float* Data() const { return data_.data(); }

 private:
  std::vector<float> data_;
  int buffered_ = 0;
  int half_ = 0;
  int pad_type_ = kDenoisePadMirror;
};

// The checks both denoisers make on a Forward's inputs before buffering:
// 0, or 640 (no input, or not float samples) or 620 (not initialised, no
// decoder), each with its line.
int CheckDenoiseInputs(const std::vector<Tensor>& inputs, bool ready);

// Values that are not finite become 0: what a network answers may never
// carry into the overlap of the next frame.
void DropNonFinite(std::vector<float>& values);

// *slot becomes a float tensor of shape {count} (allocated only when it
// does not have that size or another tensor shares its buffer); answers
// its samples.
float* ReuseFloatTensor(Tensor* slot, int64_t count);

}  // namespace kivo
