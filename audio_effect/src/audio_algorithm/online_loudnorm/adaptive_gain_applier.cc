/*
 * Decides frame by frame how far one channel's gain moves in dB, and applies the result to the
 * samples. apply() passes the stored gain and the frame's features to computeGainDelta(), which
 * keeps no state, and gives the ramp the new linear gain. The new dB value is stored last and is
 * where the next frame starts, so frames must come in order.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/adaptive_gain_applier.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace new_loudnorm {

namespace {
constexpr float kSilenceLufs = -60.0f;
constexpr float kNoisySnr = 8.0f;
constexpr float kNoisyMaxBoostDb = 3.0f;
// The step is maxGainDb per second of 10 ms frames.
constexpr float kFrameMs = 10.0f;
}  // namespace

float dbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

float computeGainDelta(float loudnessEnvelope, float targetLufs, float maxGainDb, float gainDb,
                       float maxStepDb, float peakEnvelopeDb, float snr, bool boostAllowed) {
  const float limit = snr < kNoisySnr ? kNoisyMaxBoostDb : maxGainDb;
  float desired = 0.0f;
  // Silence, including a reading of minus infinity, leaves the desired gain at 0 dB, so the gain
  // drifts back to unity.
  if (!(loudnessEnvelope < kSilenceLufs)) {
    // With a limit of 12 and a peak at -5 dB the headroom is 5, so a target of -16 at loudness -30
    // gives 5 dB, not 14.
    const float headroom = std::min(limit, -peakEnvelopeDb);
    if (targetLufs > loudnessEnvelope + headroom) {
      desired = headroom;
    } else if (targetLufs < loudnessEnvelope - maxGainDb) {
      desired = -maxGainDb;
    } else {
      desired = targetLufs - loudnessEnvelope;
    }
  }
  if (!boostAllowed) desired = std::min(0.0f, desired);

  // With a maximum of 12 dB the step is 0.12 dB per frame. At gain 6, peak -2 and desired 2, a
  // step of -0.12 would leave the peak at 3.88, so the whole -4 is taken at once.
  const float diff = desired - gainDb;
  float delta = diff;
  if (diff > maxStepDb) {
    delta = maxStepDb;
  } else if (diff < -maxStepDb) {
    delta = -maxStepDb;
  }
  // Keeping the peak under full scale beats the step limit.
  if (peakEnvelopeDb + gainDb + delta > 0.0f) delta = desired - gainDb;
  return delta;
}

AdaptiveGainApplier::AdaptiveGainApplier(float targetLufs, float maxGainDb)
    : target_lufs_(targetLufs),
      max_gain_db_(maxGainDb),
      max_step_db_(maxGainDb * kFrameMs / 1000.0f) {}

void AdaptiveGainApplier::setParameter(const std::string& name, const float* value) {
  if (name == "target_lufs") {
    target_lufs_ = *value;
    // Through the print-log, so that a host's callback gets the line.
    log_printf(OSTREL_LOG_DEBUG, "AdaptiveGainApplier: Setting %s to %g", name.c_str(),
               static_cast<double>(target_lufs_));
  } else {
    log_printf(OSTREL_LOG_ERROR, "AdaptiveGainApplier: Invalid name for parameter %s",
               name.c_str());
  }
}

void AdaptiveGainApplier::apply(SignalFeatures& features, kivocore::span<float> x) {
  const float delta =
      computeGainDelta(features.loudnessEnvelope, target_lufs_, max_gain_db_, gain_db_,
                       max_step_db_, features.peakEnvelopeDb, features.snr, features.boostAllowed);
  const float g = dbToGain(gain_db_ + delta);
  features.gain = g;
  ramp_.setTarget(g);
  ramp_.apply(x);
  gain_db_ += delta;
}

}  // namespace new_loudnorm
}  // namespace ostrel
