#include "audio_effect/src/audio_algorithm/echo_canceller_core/residual_echo_estimator.h"

#include <algorithm>

namespace webrtcimported {

ResidualEchoPowerEstimator::ResidualEchoPowerEstimator(const EchoCanceller3Config& config)
    : config_(config) {
  if (config_.echo_path_strength.reverb_based_on_render) {
    reverb_model_ = std::make_unique<ReverbPowerModel>();
  } else {
    echo_reverb_ = std::make_unique<EchoReverbHistory>(config_.filter.main.length_blocks);
  }
  Reset();
}

void ResidualEchoPowerEstimator::Reset() {
  if (reverb_model_) reverb_model_->Reset();
  filter_decay_reverb_model_.Reset();
  if (echo_reverb_) echo_reverb_->Reset();
  noise_floor_counter_.fill(static_cast<int>(config_.echo_model.noise_floor_hold));
  noise_floor_.fill(config_.echo_model.min_noise_floor_power);
  low_tail_.fill(0.f);
  low_error_sum_.fill(0.f);
  low_tail_sum_.fill(0.f);
}

void ResidualEchoPowerEstimator::AddLowBandTail(const AecState& aec_state,
                                                const AlignedRenderView& render_view,
                                                const std::array<float, kFftLengthBy2Plus1>& E2,
                                                bool learn,
                                                std::array<float, kFftLengthBy2Plus1>* R2,
                                                std::array<float, kFftLengthBy2Plus1>* R2_filter_decay) {
  // A power decay per block of 60 dB in about 5.5 s: bass modes outlast the
  // room's broadband decay, and the measured ratio absorbs the difference.
  // In long rooms the lowest bins' echo falls by as little as 17 dB a second
  // through a render pause; a tail falling faster (60 dB in 1.8 s) dropped
  // more than 10 dB under it within a pause, so the suppressor let it
  // through and the noise estimate took it for noise.
  constexpr float kDecay = 0.99f;
  // The ratio's memory, about 0.8 s of learning blocks.
  constexpr float kForget = 0.995f;
  const std::array<float, kFftLengthBy2Plus1>& X2 =
      render_view.Spectrum(std::max(0, aec_state.DirectPathFilterDelay()));
  for (size_t k = 0; k < kLowBandBins; ++k) {
    low_tail_[k] = kDecay * low_tail_[k] + X2[k];
    if (learn) {
      low_error_sum_[k] = kForget * low_error_sum_[k] + E2[k];
      low_tail_sum_[k] = kForget * low_tail_sum_[k] + low_tail_[k];
    }
    if (low_tail_sum_[k] <= 0.f) continue;
    // Four times the mean ratio: the error's power swings around its mean
    // by several dB from block to block, and the suppressor holds back only
    // what the estimate reaches.
    const float ratio = low_error_sum_[k] / low_tail_sum_[k];
    const float tail = 4.f * ratio * low_tail_[k];
    (*R2)[k] = std::max((*R2)[k], tail);
    // Bin 0 lies below any talker's fundamental: there the tail costs a near
    // end nothing, and the bass echo rings on through every double talk (a
    // long room's tail found as double talk let it all through).
    if (k == 0 && R2_filter_decay) (*R2_filter_decay)[0] = std::max((*R2_filter_decay)[0], tail);
  }
}

void ResidualEchoPowerEstimator::Estimate(const AecState& aec_state,
                                          const AlignedRenderView& render_view,
                                          const std::array<float, kFftLengthBy2Plus1>& S2_linear,
                                          const std::array<float, kFftLengthBy2Plus1>& Y2,
                                          std::array<float, kFftLengthBy2Plus1>* R2,
                                          std::array<float, kFftLengthBy2Plus1>* R2_filter_decay) {
  UpdateRenderNoisePower(render_view);
  std::array<float, kFftLengthBy2Plus1>& r2 = *R2;

  if (aec_state.UsableLinearEstimate()) {
    const float uncertainty = aec_state.ErleUncertainty();
    if (uncertainty == 0.f) {
      const std::array<float, kFftLengthBy2Plus1>& erle = aec_state.Erle();
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) r2[k] = S2_linear[k] / erle[k];
    } else {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) r2[k] = S2_linear[k] * uncertainty;
    }
    if (aec_state.SaturatedEcho()) r2 = Y2;
    if (R2_filter_decay) *R2_filter_decay = r2;
    AddReverb(true, aec_state, render_view, S2_linear, 1.f, R2, R2_filter_decay);
  } else {
    std::array<float, kFftLengthBy2Plus1> X2;
    // Under a clock drift the filter's delay lags the echo, which the
    // alignment keeps near the start of the aligned render: the window reaches
    // back to that start.
    NonLinearEchoGeneratingPower(render_view, aec_state.DirectPathFilterDelay(),
                                 aec_state.ClockDrift(), !aec_state.UseStationaryProperties(), &X2);
    const float slope = config_.echo_model.stationary_gate_slope;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      X2[k] = std::max(0.f, X2[k] - slope * noise_floor_[k]);
    }
    const float gain =
        aec_state.TransparentMode() ? 0.01f : config_.echo_path_strength.default_gain;
    const float gain2 = gain * gain;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) r2[k] = X2[k] * gain2;
    if (aec_state.SaturatedEcho()) r2 = Y2;
    if (R2_filter_decay) *R2_filter_decay = r2;
    if (!aec_state.TransparentMode()) {
      AddReverb(false, aec_state, render_view, S2_linear, gain2, R2, R2_filter_decay);
    }
  }

  if (aec_state.UseStationaryProperties()) {
    std::array<float, kFftLengthBy2Plus1> scaling;
    aec_state.GetResidualEchoScaling(scaling);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) r2[k] *= scaling[k];
    if (R2_filter_decay) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) (*R2_filter_decay)[k] *= scaling[k];
    }
  }
}

void ResidualEchoPowerEstimator::UpdateRenderNoisePower(const AlignedRenderView& render_view) {
  const std::array<float, kFftLengthBy2Plus1>& X2 = render_view.Spectrum(0);
  const int hold = static_cast<int>(config_.echo_model.noise_floor_hold);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (X2[k] < noise_floor_[k]) {
      noise_floor_[k] = X2[k];
      noise_floor_counter_[k] = 0;
    } else if (noise_floor_counter_[k] < hold) {
      ++noise_floor_counter_[k];
    } else {
      noise_floor_[k] = std::max(noise_floor_[k] * 1.1f, config_.echo_model.min_noise_floor_power);
    }
  }
}

void ResidualEchoPowerEstimator::NonLinearEchoGeneratingPower(
    const AlignedRenderView& render_view, int filter_delay_blocks, bool from_aligned_start,
    bool apply_noise_gating, std::array<float, kFftLengthBy2Plus1>* X2) const {
  const SpectrumRing& ring = render_view.GetSpectrumBuffer();
  // The window is held within the ring so the walk below always ends.
  const int last = ring.size - 1;
  const int window_start =
      from_aligned_start
          ? 0
          : std::min(last,
                     std::max(0, filter_delay_blocks -
                                     static_cast<int>(config_.echo_model.render_pre_window_size)));
  const int window_end = std::min(
      last,
      std::max(window_start,
               filter_delay_blocks + static_cast<int>(config_.echo_model.render_post_window_size)));
  X2->fill(0.f);
  int index = ring.OffsetIndex(ring.read, window_start);
  for (int i = window_start; i <= window_end; ++i) {
    const std::array<float, kFftLengthBy2Plus1>& spectrum = ring.buffer[index];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) (*X2)[k] = std::max((*X2)[k], spectrum[k]);
    index = ring.IncIndex(index);
  }
  if (apply_noise_gating) {
    const float gate = config_.echo_model.noise_gate_power;
    const float slope = config_.echo_model.noise_gate_slope;
    for (float& v : *X2) {
      if (gate > v) v = std::max(0.f, v - slope * (gate - v));
    }
  }
}

void ResidualEchoPowerEstimator::AddReverb(bool linear, const AecState& aec_state,
                                           const AlignedRenderView& render_view,
                                           const std::array<float, kFftLengthBy2Plus1>& S2_linear,
                                           float echo_path_gain2,
                                           std::array<float, kFftLengthBy2Plus1>* R2,
                                           std::array<float, kFftLengthBy2Plus1>* R2_filter_decay) {
  const float decay = aec_state.ReverbDecay();
  if (reverb_model_) {
    // The second model is kept up whether or not it is asked for, so that it
    // is ready when it is.
    const float filter_decay = std::min(decay, aec_state.FilterReverbDecay());
    if (linear) {
      const std::array<float, kFftLengthBy2Plus1>& X2 =
          render_view.Spectrum(aec_state.FilterLengthBlocks() + 1);
      const std::array<float, kFftLengthBy2Plus1>& shape = aec_state.GetReverbFrequencyResponse();
      reverb_model_->AddReverbShaped(X2, shape, decay, *R2);
      filter_decay_reverb_model_.UpdateReverbShaped(X2, shape, filter_decay);
    } else {
      const std::array<float, kFftLengthBy2Plus1>& X2 =
          render_view.Spectrum(aec_state.DirectPathFilterDelay() + 1);
      reverb_model_->AddReverbFlat(X2, echo_path_gain2, decay, *R2);
      filter_decay_reverb_model_.UpdateReverbFlat(X2, echo_path_gain2, filter_decay);
    }
    if (R2_filter_decay) {
      const std::array<float, kFftLengthBy2Plus1>& tail = filter_decay_reverb_model_.reverb();
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) (*R2_filter_decay)[k] += tail[k];
    }
    return;
  }
  if (linear) {
    echo_reverb_->AddEchoReverb(
        S2_linear, static_cast<size_t>(std::max(0, aec_state.DirectPathFilterDelay())), decay, *R2);
  } else {
    echo_reverb_->AddEchoReverb(*R2, config_.filter.main.length_blocks, decay, *R2);
  }
  // The echo reverb history keeps one tail only: both estimates get it.
  if (R2_filter_decay) *R2_filter_decay = *R2;
}

}  // namespace webrtcimported
