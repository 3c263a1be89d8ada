// What the three source-separation models share beside the front end: the
// frame and chunk keys read in their order, the shape checks that keep a
// network input within the buffer it points into, the mixture view of
// input 0 and the stage timings sent to the engine log. Not in the trimmed
// build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/models/music/music_model.h"
#include "kivo_engine/src/models/separation/separation_front_end.h"

namespace kivo {

class SeparationModel : public MusicModel {
 public:
  const SeparationSettings& settings() const { return settings_; }
  const std::vector<int64_t>& input_dims() const { return input_dims_; }

 protected:
  SeparationModel() = default;

  // "fft_len", "pad_type", "frame_shift", "window_len" (0 means fft_len),
  // "window_type" and "chunk_size" in that order, each defaulting to
  // `defaults`; then "input_dims". Only after InitBase answered true.
  void ReadSettings(const SeparationSettings& defaults);
  // Stores the from-file constructor's settings (window_len 0 means
  // fft_len).
  void StoreSettings(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
                     int chunk_size, const std::vector<int32_t>& input_dims);

  // Whether `dims` multiply to exactly `count` values: the decoder reads
  // that many from the buffer it is given. Logs the key when not.
  static bool DimsHold(const std::vector<int64_t>& dims, int64_t count, const char* key);
  // [1, dims...].
  static std::vector<int64_t> NetShape(const std::vector<int64_t>& dims);
  // Input 0 as `channels` channels of *n samples stored one after the other
  // (an odd value of a stereo input is not read). False after one ERROR
  // line for an input longer than the front end takes.
  static bool Mixture(const Tensor& input, int channels, const float** samples, int* n);
  // The profiler's durations at INFO level.
  static void LogDurations(const TimeProfiler& profiler);
  // 615 (one ERROR line) unless the last Init or the from-file constructor
  // found the settings usable: a model whose Init was refused never runs
  // its network on buffers its shapes do not describe.
  int CheckUsable() const;

  bool usable_ = false;

  SeparationSettings settings_{};
  std::vector<int64_t> input_dims_;
};

}  // namespace kivo
