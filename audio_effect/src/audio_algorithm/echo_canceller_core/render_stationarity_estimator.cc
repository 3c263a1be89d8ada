/*
 * Separates steady render noise from active render, bin by bin. UpdateNoise feeds the noise floor,
 * and UpdateFlags compares the power around the echo delay with the floor the last update left.
 * Hangovers are set from the raw flags before non-stationary bins spread to their neighbours, and
 * a bin counts as stationary only with its flag set and its hangover at zero.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_stationarity_estimator.h"

#include <algorithm>

namespace webrtcimported {

namespace {

constexpr float kStationarityThreshold = 10.f;
constexpr size_t kNBlocksAverageInitPhase = 20;
constexpr size_t kNBlocksInitialPhase = 500;

}  // namespace

void RenderNoiseSpectrum::Update(const std::array<float, kFftLengthBy2Plus1>& power_spectrum) {
  ++block_counter_;
  // The rate ramps down without a jump: 0.0399 at block 21, then 0.04 - 7.2e-5 * 500 = 0.004 at
  // block 520, where the constant takes over.
  const float alpha = block_counter_ > kNBlocksInitialPhase + kNBlocksAverageInitPhase
                          ? 0.004f
                          : 0.04f - 7.2e-5f * (static_cast<float>(block_counter_) -
                                               static_cast<float>(kNBlocksAverageInitPhase));
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (block_counter_ <= kNBlocksAverageInitPhase) {
      // The sum starts from the reset value, so after 20 blocks it holds the mean power plus
      // kMinNoisePower.
      noise_spectrum_[k] += (1.f / kNBlocksAverageInitPhase) * power_spectrum[k];
    } else {
      noise_spectrum_[k] = Smooth(power_spectrum[k], noise_spectrum_[k], alpha);
    }
  }
}

float RenderNoiseSpectrum::Smooth(float power, float noise, float alpha) const {
  if (noise < power) {
    // Rising: slowly, and ten times slower still towards a power ten times
    // above the noise once the initial phase is over.
    float alpha_inc = alpha * (noise / power);
    // With noise 100, alpha 0.004 and the initial phase over, power 400 adds 0.3 but power 2000
    // only about 0.04, so loud render hardly lifts the floor.
    if (block_counter_ > kNBlocksInitialPhase && 10.f * noise < power) alpha_inc *= 0.1f;
    return noise + alpha_inc * (power - noise);
  }
  return std::max(noise + alpha * (power - noise), kMinNoisePower);
}

void RenderStationarityEstimator::Reset() {
  noise_.Reset();
  hangovers_.fill(0);
  stationarity_flags_.fill(false);
}

void RenderStationarityEstimator::UpdateFlags(
    const SpectrumRing& spectrum_ring, const std::array<float, kFftLengthBy2Plus1>& render_reverb,
    int idx_current, int num_lookahead) {
  const int lookahead = std::min(std::max(num_lookahead, 0), kWindowLength - 1);
  std::array<int, kWindowLength> indexes;
  // The walk starts at the oldest spectrum and steps towards newer ones: a lookahead of 3 starts 9
  // blocks older and ends 3 newer than idx_current.
  indexes[0] = lookahead == kWindowLength - 1
                   ? idx_current
                   : spectrum_ring.OffsetIndex(idx_current, kWindowLength - 1 - lookahead);
  for (int j = 1; j < kWindowLength; ++j) indexes[j] = spectrum_ring.DecIndex(indexes[j - 1]);

  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float sum = render_reverb[k];
    for (int idx : indexes) sum += spectrum_ring.buffer[static_cast<size_t>(idx)][k];
    stationarity_flags_[k] = sum < kStationarityThreshold * (kWindowLength * noise_.PowerBand(k));
  }
  // Hangovers count down only on blocks where every bin is stationary
  // before the neighbour rule below.
  bool all_stationary = true;
  for (bool stationary : stationarity_flags_) all_stationary = all_stationary && stationary;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (!stationarity_flags_[k]) {
      hangovers_[k] = kHangoverBlocks;
    } else if (all_stationary && hangovers_[k] > 0) {
      --hangovers_[k];
    }
  }
  // Must follow the hangover update, or a bin cleared only by its neighbour would start a hangover
  // too.
  SmoothStationaryPerFreq();
}

bool RenderStationarityEstimator::IsBlockStationary() const {
  int stationary = 0;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) stationary += IsBandStationary(k) ? 1 : 0;
  return static_cast<float>(stationary) * (1.f / kFftLengthBy2Plus1) > 0.75f;
}

void RenderStationarityEstimator::SmoothStationaryPerFreq() {
  // A separate array keeps each test on the raw flags; writing in place would carry one false flag
  // up through all higher bins.
  std::array<bool, kFftLengthBy2Plus1> smoothed;
  for (size_t k = 1; k < kFftLengthBy2; ++k) {
    smoothed[k] =
        stationarity_flags_[k - 1] && stationarity_flags_[k] && stationarity_flags_[k + 1];
  }
  smoothed[0] = smoothed[1];
  smoothed[kFftLengthBy2] = smoothed[kFftLengthBy2 - 1];
  stationarity_flags_ = smoothed;
}

}  // namespace webrtcimported
