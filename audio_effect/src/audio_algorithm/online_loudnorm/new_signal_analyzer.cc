/*
 * Turns each frame of one channel into a set of level features and then applies the gain that
 * follows from them. Both analysis calls go through measure, which fills features_; applyGain
 * reads them, so it must come after the analysis of the same frame. The reference variant also
 * updates the permission to boost.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/new_signal_analyzer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace new_loudnorm {

namespace {
constexpr float kAmplitudeFloor = 3.0517578e-5f;  // 2^-15
constexpr float kDbFloor = -90.308998f;
constexpr float kBoostRatio = 0.1f;
}  // namespace

float dbFromAmplitude(float x) { return x <= kAmplitudeFloor ? kDbFloor : 20.0f * std::log10(x); }

float clamp(float x, float lo, float hi) {
  if (x > hi) return hi;
  if (x < lo) return lo;
  return x;
}

// The followers are built with the sample rate but advance once per frame. At 48 kHz the 30 ms
// release is therefore 1440 updates, or 14.4 s of audio, while the tiny peak attack makes rises
// immediate.
SignalAnalyzer::SignalAnalyzer(int32_t sampleRate)
    : sample_rate_(sampleRate),
      input_meter_(1, static_cast<unsigned long>(sampleRate > 0 ? sampleRate : 0)),
      output_meter_(1, static_cast<unsigned long>(sampleRate > 0 ? sampleRate : 0)),
      peak_follower_(sampleRate, 1e-9f, 30.0f, -90.0f),
      loudness_follower_(sampleRate, 0.5f, 30.0f, -60.0f),
      noise_estimator_(sampleRate),
      applier_(-16.0f, max_gain_db_) {
  features_.referenceRatio = 0.0f;
  features_.boostAllowed = true;
  if (!input_meter_.valid())
    log_printf(OSTREL_LOG_ERROR, "Failed to initialize EBU-R128 for input");
  if (!output_meter_.valid()) {
    log_printf(OSTREL_LOG_ERROR, "Failed to initialize EBU-R128 for output");
  }
}

void SignalAnalyzer::measure(kivocore::span<const float> x) {
  // Keeps the last features and avoids a division by zero below.
  if (x.empty()) return;
  input_meter_.addFrames(x);
  const double momentary = input_meter_.momentary();

  float peak = 0.0f;
  float energy = 0.0f;
  for (float v : x) {
    peak = std::max(peak, std::fabs(v));
    energy += v * v;
  }
  const float ratio = noise_estimator_.process(x);
  const float frames = static_cast<float>(x.size());

  // Silence reads as minus infinity; the clamp turns it into -70 before it can reach the loudness
  // follower, whose state would never recover from it.
  features_.loudness = clamp(static_cast<float>(momentary), -70.0f, 0.0f);
  features_.peakDb = clamp(dbFromAmplitude(peak), -90.0f, 0.0f);
  features_.rmsDb = dbFromAmplitude(std::sqrt(energy / frames));
  features_.snr = clamp(ratio, 0.0f, 20.0f);
  features_.peakEnvelopeDb = peak_follower_.process(features_.peakDb);
  features_.loudnessEnvelope = loudness_follower_.process(features_.loudness);
}

void SignalAnalyzer::analyze(kivocore::span<const float> x) {
  const int32_t num_samples = static_cast<int32_t>(x.size());
  assert(num_samples == sample_rate_ / (1000 / kFrameDurationMs));
  (void)num_samples;
  measure(x);
}

void SignalAnalyzer::applyGain(kivocore::span<float> x) {
  applier_.apply(features_, x);
  output_meter_.addFrames(x);
}

void SignalAnalyzer::setParameter(const std::string& name, const float* value) {
  if (name == "target_lufs") {
    target_lufs_ = *value;
    applier_.setParameter("target_lufs", &target_lufs_);
    log_printf(OSTREL_LOG_DEBUG, "SignalAnalyzer: Setting %s to %f", name.c_str(),
               static_cast<double>(target_lufs_));
  } else {
    log_printf(OSTREL_LOG_ERROR, "SignalAnalyzer: Invalid name for parameter");
  }
}

void SignalAnalyzer::setTarget(float lufs) { setParameter("target_lufs", &lufs); }

void SignalAnalyzer::getParameter(const std::string& name, float* out) const {
  if (name == "input_lufs") {
    *out = static_cast<float>(input_meter_.global());
  } else if (name == "output_lufs") {
    *out = static_cast<float>(output_meter_.global());
  } else {
    log_printf(OSTREL_LOG_ERROR, "SignalAnalyzer: Invalid name for parameter");
  }
}

void SignalAnalyzer::analyzeWithReference(const std::vector<float>& audio,
                                          const std::vector<float>& refer) {
  const size_t frame = static_cast<size_t>(sample_rate_ / (1000 / kFrameDurationMs));
  assert(audio.size() == frame);
  assert(refer.size() == frame);
  (void)frame;
  measure(audio);

  float audio_energy = 0.0f;
  float reference_energy = 0.0f;
  for (float v : audio) audio_energy += v * v;
  for (float v : refer) reference_energy += v * v;
  // The small constant keeps a silent reference from dividing by zero; audio well above it then
  // counts as a full ratio of 1.
  const float q = std::min(audio_energy / (reference_energy + 1e-12f), 1.0f);
  const float rate = q > features_.referenceRatio ? reference_attack_ : reference_release_;
  // From 0 with a steady ratio of 1, the value goes to 0.1 and then 0.19, so boost is allowed from
  // the second frame. Falling from 1 towards 0, it takes 32 frames to drop below 0.1.
  features_.referenceRatio += rate * (q - features_.referenceRatio);
  // Set only here after construction; with analyze alone it stays true.
  features_.boostAllowed = features_.referenceRatio > kBoostRatio;
}

}  // namespace new_loudnorm
}  // namespace ostrel
