// Converts a stream handed over in frames of a fixed length at one rate into
// frames of another fixed length, with a windowed-sinc interpolator. The
// output lags the input by half the kernel (16 samples at the source rate);
// consecutive frames join seamlessly.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"

namespace webrtcimported {

class PushSincResampler {
 public:
  static constexpr size_t kKernelSize = 32;

  // The rate ratio is source_frames : destination_frames. Throws
  // std::invalid_argument when either length is zero.
  PushSincResampler(size_t source_frames, size_t destination_frames);
  PushSincResampler(const PushSincResampler&) = delete;
  PushSincResampler& operator=(const PushSincResampler&) = delete;

  // Reads source_frames samples and writes destination_frames samples;
  // answers destination_frames, or 0 (nothing read or written) when either
  // view is shorter than its frame.
  size_t Resample(kivocore::span<const float> source, kivocore::span<float> destination);

  // Forgets the stream: the next frame starts from silence.
  void Reset();

  size_t source_frames() const { return source_frames_; }
  size_t destination_frames() const { return destination_frames_; }

 private:
  const size_t source_frames_;
  const size_t destination_frames_;
  // Output j of a frame is the dot product of kernels_[j * kKernelSize ...]
  // with history_[first_tap_[j] ...].
  std::vector<float> kernels_;
  std::vector<size_t> first_tap_;
  // The last kKernelSize samples of earlier frames, then the current frame.
  std::vector<float> history_;
};

}  // namespace webrtcimported
