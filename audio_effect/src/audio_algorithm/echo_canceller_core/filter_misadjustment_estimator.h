// Watches the main filter's error against the capture energy over groups of
// four blocks and tells when the filter has grown so far off that its
// coefficients should be scaled down, and by how much.
#pragma once

#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"

namespace webrtcimported {

class FilterMisadjustmentEstimator {
 public:
  void Update(const SubtractorOutput& output);
  bool IsAdjustmentNeeded() const { return inv_misadjustment_ > 10.f; }
  float GetMisadjustment() const;
  // Everything but the decision length back to 0.
  void Reset();

 private:
  const int n_blocks_ = 4;
  int n_blocks_acum_ = 0;
  float e2_acum_ = 0.f;
  float y2_acum_ = 0.f;
  float inv_misadjustment_ = 0.f;
  int overhang_ = 0;
};

}  // namespace webrtcimported
