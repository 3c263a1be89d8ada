// Level statistics of a mono or stereo signal over many blocks: the RMS of
// each channel, the peak and the quietest non-zero sample, in dBFS.
#pragma once

#include <memory>
#include <string>

#include "kivo_engine/src/models/audio_metrics/audio_metric_processor.h"

namespace kivo {
namespace AudioMetrics {

// The answer of every accessor before anything was measured.
constexpr float kNoMeasurementDb = -300.0f;

class RMS : public AudioMetricProcessor {
 public:
  RMS();
  ~RMS() override;

  std::string name() const override { return "rms"; }
  void prepare(double, int, int) override {}
  void reset() override;
  void hook() override {}
  // One or two channels (a block of more counts its first two). Real-time
  // safe: no allocation, no lock, no log.
  void process(const AmAudioBuffer& block) override;
  Results frameResults() const override { return {}; }
  // Codes 11 (channel RMS), 12 (peak) and 13 (minimum); empty when
  // nothing was measured.
  Results results() const override;

  // dBFS, floored at the float epsilon (about -138.47 dBFS); -300 before
  // any block, and the right total also for a mono signal.
  float leftTotal() const;
  float rightTotal() const;
  float peak() const;
  // The quietest sample above 0 (in stereo, the quieter of a pair when both
  // are above 0); the epsilon floor when there was none.
  float minimum() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace AudioMetrics
}  // namespace kivo
