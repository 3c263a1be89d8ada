// A sample-by-sample peak limiter with a gate: the output never exceeds the
// gate (an overshoot is caught in the sample it occurs), and while the signal
// stays under the gate the gain drifts back towards unity. Mono, stereo with
// one shared gain, interleaved and planar forms run through the same state.
// Beside it, two plain array routines used by the effect layer.
#pragma once

#include <array>
#include <cstdint>

#include "common_util/span.h"

namespace ostrel {

class CLimiter {
 public:
  CLimiter();
  CLimiter(const CLimiter&) = delete;
  CLimiter& operator=(const CLimiter&) = delete;

  // The output ceiling, linear.
  void SetGate(float gate);
  void SetPreGaindB(float db);
  void SetPreGainLinear(float gain);
  // Needed before ProcessInterleaved.
  void SetChannels(int32_t channels);
  int32_t GetChannels() const;
  // Clears the gain state and the pre-gain; the gate stays.
  void Reset();

  // Mono over min(in, out) samples; in and out may be the same memory.
  void Process(kivocore::span<const float> in, kivocore::span<float> out);
  // The mono steps for one sample, without the pre-gain.
  float ProcessSample(float x);
  // Both channels under one gain, over the shortest of the four views.
  void ProcessStereo(kivocore::span<const float> in_left, kivocore::span<const float> in_right,
                     kivocore::span<float> out_left, kivocore::span<float> out_right);
  // Interleaved frames of the channel count set: two channels share one
  // gain, one channel is the mono form. Other counts are copied unlimited.
  void ProcessInterleaved(kivocore::span<const float> in, kivocore::span<float> out);
  // The first two channels together when there are two, otherwise each
  // channel in turn through the same state.
  void ProcessPlanar(kivocore::span<const float* const> ins, kivocore::span<float* const> outs,
                     int32_t frames);

 private:
  // Steps 2 to 7 for one frame whose pre-gained magnitude is m; returns the
  // gain to apply.
  float GainFor(float m);
  // Writes m at the leaf and climbs the maximum tree; returns the root level.
  float TreeLevel(float m);

  static constexpr int kTreeSize = 1024;

  float gate_ = 0.9999f;
  float unity_target_ = 1.0f;
  float gain_ = 1.0f;
  float smoothed_target_ = 1.0f;
  std::array<float, kTreeSize> peak_tree_{};
  int32_t leaf_position_ = 0;
  bool limiting_ = false;
  int32_t channels_ = 0;
  float pre_gain_ = 1.0f;
};

// values[i] *= x; returns true.
bool vectorScale(float x, kivocore::span<float> values);
// c[i] = a[i] + b[i] over the shortest of the three; returns true.
bool vectorAdd(kivocore::span<const float> a, kivocore::span<const float> b,
               kivocore::span<float> c);

}  // namespace ostrel
