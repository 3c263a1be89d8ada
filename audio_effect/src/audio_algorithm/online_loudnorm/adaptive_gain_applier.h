// The gain stage of one channel of the second-generation online loudness
// normalisation: once per 10 ms frame it moves the channel's gain (kept in
// dB) towards target minus smoothed loudness, by a bounded step, and applies
// it to the frame with a ramp from the previous gain.
#pragma once

#include <string>

#include "audio_effect/src/audio_algorithm/online_loudnorm/gain_ramp.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/signal_features.h"
#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

// 10^(dB / 20).
float dbToGain(float db);

// The change of the gain in dB for one frame. The desired gain is
// targetLufs - loudnessEnvelope within +-maxGainDb, a boost limited by the
// headroom under the peak envelope and to 3 dB when snr is under 8, 0 dB
// below -60 LUFS, never positive without boostAllowed; the step is at most
// maxStepDb, unless that step would lift the peak envelope above 0 dBFS.
float computeGainDelta(float loudnessEnvelope, float targetLufs, float maxGainDb, float gainDb,
                       float maxStepDb, float peakEnvelopeDb, float snr, bool boostAllowed);

class AdaptiveGainApplier {
 public:
  AdaptiveGainApplier(float targetLufs, float maxGainDb);

  // "target_lufs" only; reports on standard output.
  void setParameter(const std::string& name, const float* value);
  // One frame in place; writes the new linear gain into features.gain.
  void apply(SignalFeatures& features, kivocore::span<float> x);

  float gainDb() const { return gain_db_; }
  float targetLufs() const { return target_lufs_; }

 private:
  float target_lufs_;
  const float max_gain_db_;
  const float max_step_db_;
  float gain_db_ = 0.0f;
  GainRamp ramp_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
