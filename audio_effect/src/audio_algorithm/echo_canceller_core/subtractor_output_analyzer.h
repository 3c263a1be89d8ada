// Judges from the subtractor's energies whether each filter has converged
// (its error well below the capture) or diverged (well above it).
#pragma once

#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"

namespace webrtcimported {

class SubtractorOutputAnalyzer {
 public:
  void Update(const SubtractorOutput& output) {
    const float y2 = output.y2;
    main_filter_converged_ = output.e2_main < 0.5f * y2 && y2 > kConvergenceThreshold;
    shadow_filter_converged_ = output.e2_shadow < 0.5f * y2 && y2 > kConvergenceThreshold;
    main_filter_diverged_ = output.e2_main > 1.5f * y2 && y2 > kDivergenceThreshold;
    shadow_filter_diverged_ = output.e2_shadow > 1.5f * y2 && y2 > kDivergenceThreshold;
  }
  void HandleEchoPathChange() {
    shadow_filter_converged_ = main_filter_converged_ = false;
    shadow_filter_diverged_ = main_filter_diverged_ = false;
  }

  bool ConvergedFilter() const { return main_filter_converged_ || shadow_filter_converged_; }
  bool DivergedFilter() const { return main_filter_diverged_ || shadow_filter_diverged_; }
  bool MainFilterConverged() const { return main_filter_converged_; }

 private:
  // Capture energy of a block at amplitude 50 and 30.
  static constexpr float kConvergenceThreshold = 50.f * 50.f * kBlockSize;
  static constexpr float kDivergenceThreshold = 30.f * 30.f * kBlockSize;

  bool shadow_filter_converged_ = false;
  bool main_filter_converged_ = false;
  bool shadow_filter_diverged_ = false;
  bool main_filter_diverged_ = false;
};

}  // namespace webrtcimported
