// Estimates, per frequency bin of the lowest band, how much the linear echo
// filter lowers the echo (the ERLE), from ratios of capture to error power over
// six converged blocks, with an onset ERLE that the estimate falls back to once
// the render signal has been weak for a while.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"

namespace webrtcimported {

class SubbandErleEstimator {
 public:
  explicit SubbandErleEstimator(const EchoCanceller3Config& config);
  SubbandErleEstimator(const SubbandErleEstimator&) = delete;
  SubbandErleEstimator& operator=(const SubbandErleEstimator&) = delete;

  void Reset();
  // X2 the render power with reverb, Y2 the capture power, E2 the linear
  // output power.
  void Update(const std::array<float, kFftLengthBy2Plus1>& X2,
              const std::array<float, kFftLengthBy2Plus1>& Y2,
              const std::array<float, kFftLengthBy2Plus1>& E2, bool converged_filter,
              bool onset_detection);

  const std::array<float, kFftLengthBy2Plus1>& Erle() const { return erle_; }
  const std::array<float, kFftLengthBy2Plus1>& ErleOnsets() const { return erle_onsets_; }

 private:
  struct AccumulatedSpectra {
    std::array<float, kFftLengthBy2Plus1> Y2;
    std::array<float, kFftLengthBy2Plus1> E2;
    std::array<bool, kFftLengthBy2Plus1> low_render_energy;
    int num_points;
  };

  void Accumulate(const std::array<float, kFftLengthBy2Plus1>& X2,
                  const std::array<float, kFftLengthBy2Plus1>& Y2,
                  const std::array<float, kFftLengthBy2Plus1>& E2);
  void UpdateBands(bool onset_detection);
  void DecreaseErlePerBandForLowRenderSignals();
  void ResetAccumulatedSpectra();

  const float min_erle_;
  const std::array<float, kFftLengthBy2Plus1> max_erle_;
  AccumulatedSpectra accum_spectra_;
  std::array<float, kFftLengthBy2Plus1> erle_;
  std::array<float, kFftLengthBy2Plus1> erle_onsets_;
  std::array<bool, kFftLengthBy2Plus1> coming_onset_;
  std::array<int, kFftLengthBy2Plus1> hold_counters_;
};

}  // namespace webrtcimported
