// Tells whether the near end talks while the far end plays, from the bins
// where the capture holds far more than both the linear filter's echo
// estimate and, after the subtraction, the residual echo estimate with the
// room's whole reverberant tail and the noise. A tail that rings on is inside
// the residual estimate and a filter left behind by a changed echo path still
// estimates an echo of about the capture's level, so neither counts as a near
// end; a talker, whose harmonics rise far above both in several bins at once,
// does.
#pragma once

#include <array>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

class DoubleTalkDetector {
 public:
  using Spectrum = std::array<float, kFftLengthBy2Plus1>;

  DoubleTalkDetector() { Reset(); }
  DoubleTalkDetector(const DoubleTalkDetector&) = delete;
  DoubleTalkDetector& operator=(const DoubleTalkDetector&) = delete;

  void Reset();

  // Once per capture block, with the power spectra of the capture (Y2), the
  // linear filter's error (E2) and echo estimate (S2_linear), the residual
  // echo estimate with the whole tail and the capture's noise estimate. Only
  // a block with a usable linear filter and far-end render (within the last
  // 40 ms) can start a double talk; a started one lasts a fifth of a second
  // past its last such block, into the render's pauses too.
  void Update(bool usable_linear_filter, bool render_active, const Spectrum& Y2, const Spectrum& E2,
              const Spectrum& S2_linear, const Spectrum& residual_echo, const Spectrum& noise);

  bool DoubleTalk() const { return hold_blocks_ > 0; }

 private:
  int trigger_blocks_;
  int hold_blocks_;
};

}  // namespace webrtcimported
