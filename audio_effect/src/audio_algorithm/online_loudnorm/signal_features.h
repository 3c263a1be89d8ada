// The per-frame measurements of one channel of the second-generation online
// loudness normalisation, written by its signal analyzer and read by its gain
// applier. Levels are in dB (dBFS or LUFS); gain is linear.
#pragma once

namespace ostrel {
namespace new_loudnorm {

struct SignalFeatures {
  float rmsDb = 0.0f;
  // Clamped to [-90, 0].
  float peakDb = 0.0f;
  float peakEnvelopeDb = 0.0f;
  // Signal-to-noise figure of the noise estimator, clamped to [0, 20].
  float snr = 0.0f;
  // Smoothed ratio of the signal's energy to a reference's; only the
  // reference analysis moves it.
  float referenceRatio = 0.0f;
  // Momentary loudness in LUFS, clamped to [-70, 0].
  float loudness = 0.0f;
  float loudnessEnvelope = 0.0f;
  // The gain the applier set for the last frame.
  float gain = 0.0f;
  // Whether the applier may raise the gain.
  bool boostAllowed = true;
};

}  // namespace new_loudnorm
}  // namespace ostrel
