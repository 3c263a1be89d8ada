// The reverb model used when the reverb is not derived from the render signal:
// the echo power spectra of the last filter-length blocks, each decaying once
// it has left the filter's span.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"

namespace webrtcimported {

class EchoReverbHistory {
 public:
  explicit EchoReverbHistory(size_t filter_length_blocks);
  EchoReverbHistory(const EchoReverbHistory&) = delete;
  EchoReverbHistory& operator=(const EchoReverbHistory&) = delete;

  void Reset();
  // Stores echo_spectrum, lets the spectrum stored filter-length calls ago
  // decay into the reverb, and adds the reverb to reverb_spectrum (which may
  // be the same array). A delay beyond the filter length counts as the filter
  // length: the reverb then starts right at the stored echo.
  void AddEchoReverb(const std::array<float, kFftLengthBy2Plus1>& echo_spectrum,
                     size_t delay_blocks, float reverb_decay,
                     std::array<float, kFftLengthBy2Plus1>& reverb_spectrum);

  const std::array<float, kFftLengthBy2Plus1>& reverb() const { return reverb_; }

 private:
  const size_t filter_length_blocks_;
  std::array<float, kFftLengthBy2Plus1> reverb_;
  int index_ = 0;
  std::vector<std::array<float, kFftLengthBy2Plus1>> history_;
};

}  // namespace webrtcimported
