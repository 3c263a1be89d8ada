// Tells whether a stereo signal loses level when mixed to mono: the mid
// signal (left + right) / 2 is compared with the average RMS of the two
// channels, and a mix at least 3 dB quieter is a phase issue. Blocks of any
// other channel count are ignored.
#pragma once

#include <memory>
#include <string>

#include "kivo_engine/src/models/audio_metrics/audio_metric_processor.h"

namespace kivo {
namespace AudioMetrics {

class PhaseCheck : public AudioMetricProcessor {
 public:
  PhaseCheck();
  ~PhaseCheck() override;

  std::string name() const override { return "phase_check"; }
  void prepare(double, int, int) override {}
  void reset() override;
  void hook() override {}
  // Real-time safe: no allocation, no lock, no log.
  void process(const AmAudioBuffer& block) override;
  Results frameResults() const override { return {}; }
  // Code 10: the issue flag and the RMS before and after the downmix.
  Results results() const override;

  // 1 when the mono mix is at least 3 dB below the channels' average RMS.
  // With nothing measured: an ERROR line and 0.
  int hasPhaseIssue() const;
  // 20 log10(RMS + epsilon) in dB; about -138.47 dB before any measurement.
  float rmsBeforeDownmix() const;
  float rmsAfterDownmix() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace AudioMetrics
}  // namespace kivo
