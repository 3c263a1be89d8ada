// Produces the echo-free capture block from a capture block and the render
// history aligned to it.
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/delay_estimate_record.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_control.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_path_variability.h"

namespace webrtcimported {

class EchoRemover {
 public:
  static std::unique_ptr<EchoRemover> Create(const EchoCanceller3Config& config,
                                             int sample_rate_hz);
  virtual ~EchoRemover() = default;

  // Sets erl_db and erle_db; delay_ms is left alone.
  virtual void GetMetrics(EchoMetrics* metrics) const = 0;

  // Removes the echo from every band of capture (bands x 64) in place.
  // external_delay has delay 0 when there is none.
  virtual void ProcessCapture(EchoPathVariability echo_path_variability,
                              bool capture_signal_saturation,
                              const DelayEstimateRecord& external_delay,
                              AlignedRenderView* render_buffer,
                              std::vector<std::vector<float>>* capture) = 0;

  virtual void SetEchoLeakageFlag(bool leakage_detected) = 0;

  // The adaptive filter's echo peak in taps from its start, while the filter
  // has converged on a clear peak; -1 otherwise.
  virtual int FilterPeak() const { return -1; }

  // Follows a render alignment moved by -partitions blocks: the filters'
  // partitions move by `partitions`, so that the echo path they hold stays.
  virtual void ShiftFilters(int partitions) { static_cast<void>(partitions); }
};

}  // namespace webrtcimported
