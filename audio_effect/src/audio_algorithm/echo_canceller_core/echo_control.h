// The interface through which the echo-cancelling effects drive an echo
// canceller: render and capture frames in, the capture frame cleaned in
// place, and the echo metrics out.
#pragma once

#include <cstddef>
#include <vector>

namespace webrtcimported {

struct EchoMetrics {
  double erl_db = 0.0;   // echo return loss
  double erle_db = 0.0;  // echo return loss enhancement
  int delay_ms = 0;      // estimated render-to-capture delay; 0 when none
};

class EchoControl {
 public:
  virtual ~EchoControl() = default;

  // Queues one 10 ms render frame (bands x frame length) for the capture
  // side.
  virtual void AnalyzeRender(const std::vector<std::vector<float>>& render) = 0;

  // Inspects one 10 ms capture frame before it is processed.
  virtual void AnalyzeCapture(const std::vector<std::vector<float>>& capture) = 0;

  // Removes the echo from the capture frame in place. level_change tells that
  // the echo path gain stepped (an analog gain change).
  virtual void ProcessCapture(std::vector<std::vector<float>>* capture, bool level_change) = 0;

  virtual EchoMetrics GetMetrics() const = 0;

  // An external estimate of the audio buffer delay.
  virtual void SetAudioBufferDelay(size_t delay_ms) = 0;

  // The metrics' delay and echo return loss enhancement.
  int GetDelayMs() const { return GetMetrics().delay_ms; }
  float GetErleDb() const { return static_cast<float>(GetMetrics().erle_db); }
};

}  // namespace webrtcimported
