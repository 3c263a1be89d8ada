// Chooses between the two microphones of a stereo capture: channel 0 until
// it has been the louder one in 21 more frames than not, then channel 1 for
// good.
#pragma once

#include <cstdint>

namespace ostrel {

class MicSelection {
 public:
  // Logs an error for a count other than 1 or 2 and carries on.
  explicit MicSelection(int32_t channels);

  // One frame of both channels (n samples each); nothing for a mono capture.
  void update(const float* ch0, const float* ch1, int32_t n);
  int32_t selected() const { return selected_; }

 private:
  const int32_t channels_;
  int32_t selected_ = 0;
  int32_t vote_ = 0;
  float level_[2] = {0.f, 0.f};
};

}  // namespace ostrel
