/*
 * Runs two adaptive filters on the same render history, subtracts their echo estimates from the
 * capture and adapts both from the errors left. The main filter gets its step from G_main_, the
 * shadow filter from ControlShadowStepSize, which fills mu_shadow_ before G_shadow_ uses it. Both
 * outputs are computed before either filter adapts, so a block's error belongs to the coefficients
 * it was predicted with. A shadow filter that stays worse than the main one is overwritten with
 * the main filter's coefficients.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor.h"

#include <algorithm>
#include <cmath>

namespace webrtcimported {

namespace {

constexpr float kInverseBlockSize = 1.f / 64.f;
// Smoothing of the render power and of the shadow means.
constexpr float kRenderSmoothing = 0.029166667f;
constexpr float kMeanSmoothing = 0.004f;
// Render energy below which no start-up step is taken (amplitude 20 * sqrt(5)).
constexpr float kStartupRenderEnergy = 128000.f;
constexpr size_t kPoorShadowBlocksBeforeCopy = 5;

}  // namespace

Subtractor::Subtractor(const EchoCanceller3Config& config, int32_t optimization)
    : optimization_(optimization),
      config_(config),
      main_filter_(config_.filter.main.length_blocks, config_.filter.main_initial.length_blocks,
                   config_.filter.config_change_duration_blocks, optimization),
      shadow_filter_(config_.filter.shadow.length_blocks,
                     config_.filter.shadow_initial.length_blocks,
                     config_.filter.config_change_duration_blocks, optimization),
      G_main_(config_.filter.main_initial, config_.filter.config_change_duration_blocks),
      G_shadow_(config_.filter.shadow_initial, config_.filter.config_change_duration_blocks) {}

void Subtractor::HandleEchoPathChange(const EchoPathVariability& echo_path_variability) {
  if (echo_path_variability.delay_change != EchoPathVariability::DelayAdjustment::kNone) {
    main_filter_.ZeroInactivePartitions();
    shadow_filter_.ZeroInactivePartitions();
    shadow_filter_.HandleEchoPathChange();
    G_main_.HandleEchoPathChange(echo_path_variability);
    G_shadow_.HandleEchoPathChange();
    G_main_.SetConfig(config_.filter.main_initial, true);
    G_shadow_.SetConfig(config_.filter.shadow_initial, true);
    main_filter_.SetSizePartitions(config_.filter.main_initial.length_blocks, true);
    shadow_filter_.SetSizePartitions(config_.filter.shadow_initial.length_blocks, true);
    // The shadow step control goes back to its start-up phase, since its means and render power
    // describe the old alignment. Both smoothed terms restart at 1, a coherence of 1 that then
    // moves by small weights.
    step_control_active_ = false;
    accumulated_startup_step_ = 0.f;
    numerator_smoothed_ = 1.f;
    denominator_smoothed_ = 1.f;
    E_shadow_mean_.fill(0.f);
    S_shadow_mean_.fill(0.f);
    mu_shadow_.fill(0.f);
    X2_smoothed_.fill(0.f);
  }
  if (echo_path_variability.gain_change) G_main_.HandleEchoPathChange(echo_path_variability);
}

void Subtractor::ExitInitialState() {
  G_main_.SetConfig(config_.filter.main, false);
  G_shadow_.SetConfig(config_.filter.shadow, false);
  main_filter_.SetSizePartitions(config_.filter.main.length_blocks, false);
  shadow_filter_.SetSizePartitions(config_.filter.shadow.length_blocks, false);
}

void Subtractor::PredictionError(const FftData& S, kivocore::span<const float> y,
                                 std::array<float, kBlockSize>* e,
                                 std::array<float, kBlockSize>* s) {
  alignas(16) std::array<float, kFftLength> tmp;
  fft_.Ifft(S, &tmp);
  // The second half of the inverse transform holds the valid samples of the circular convolution;
  // the first half is spoilt by wrap-around.
  for (size_t k = 0; k < kBlockSize; ++k) {
    (*s)[k] = tmp[kBlockSize + k] * kInverseBlockSize;
    (*e)[k] = y[k] - tmp[kBlockSize + k] * kInverseBlockSize;
  }
}

void Subtractor::Process(const AlignedRenderView& render_view, kivocore::span<const float> capture,
                         const RenderNarrowbandAnalyzer& render_signal_analyzer,
                         const AecState& aec_state, SubtractorOutput* output) {
  const auto& x = render_view.Block(0)[0];
  const auto& X2_render = render_view.Spectrum(0);
  const kivocore::span<const FftData> render = render_view.GetFftBuffer();
  const size_t position = render_view.Position();

  FftData S;
  main_filter_.Filter(render, position, &S);
  PredictionError(S, capture, &output->e_main, &output->s_main);
  shadow_filter_.Filter(render, position, &S);
  PredictionError(S, capture, &output->e_shadow, &output->s_shadow);
  output->ComputeMetrics(capture, x);

  // A main filter far off the capture is scaled back before it adapts.
  filter_misadjustment_estimator_.Update(*output);
  const bool adjusted = filter_misadjustment_estimator_.IsAdjustmentNeeded();
  // The block's output is scaled along with the filter, so the two still agree. With a capture of
  // 100, an estimate of 200 and a scale of 0.5, the estimate becomes 100 and the error 0. The
  // spectra below are taken afterwards and see the corrected error.
  if (adjusted) {
    const float scale = filter_misadjustment_estimator_.GetMisadjustment();
    main_filter_.ScaleFilter(scale);
    for (size_t k = 0; k < kBlockSize; ++k) {
      output->s_main[k] *= scale;
      output->e_main[k] = capture[k] - output->s_main[k];
    }
    filter_misadjustment_estimator_.Reset();
  }

  fft_.ZeroPaddedFft(output->e_main, Aec3Fft::Window::kHanning, &output->E_main);
  fft_.ZeroPaddedFft(output->e_shadow, Aec3Fft::Window::kRectangular, &output->E_shadow);
  FftData S_shadow;
  fft_.ZeroPaddedFft(output->s_shadow, Aec3Fft::Window::kRectangular, &S_shadow);
  output->E_shadow.Spectrum(optimization_, output->E2_shadow);
  std::array<float, kFftLengthBy2Plus1> S2_shadow;
  S_shadow.Spectrum(optimization_, S2_shadow);
  output->E_main.Spectrum(optimization_, output->E2_main);

  ControlShadowStepSize(X2_render, S2_shadow, *output);

  std::array<float, kFftLengthBy2Plus1> X2;
  render_view.SpectralSum(main_filter_.SizePartitions(), &X2);
  FftData G;
  // A block that rescaled the filter adapts with a zero gain, so two corrections do not land at
  // once.
  if (adjusted) {
    G.Clear();
  } else {
    G_main_.Compute(X2, render_signal_analyzer, *output, main_filter_, aec_state.SaturatedCapture(),
                    &G);
  }
  main_filter_.Adapt(render, position, G);

  if (step_control_active_) shadow_filter_.ComputeProportionateWeights();
  // One block in which the shadow error is no larger than the main one restarts the count; the
  // fifth worse block in a row triggers the copy.
  poor_shadow_filter_counter_ =
      output->e2_main < output->e2_shadow ? poor_shadow_filter_counter_ + 1 : 0;
  if (poor_shadow_filter_counter_ >= kPoorShadowBlocksBeforeCopy) {
    poor_shadow_filter_counter_ = 0;
    shadow_filter_.SetFilter(main_filter_.GetFilter());
  }
  G_shadow_.Compute(mu_shadow_, output->E_shadow, &G);
  shadow_filter_.AdaptWeighted(render, position, G);

  // Limits the main output to the 16-bit range after its spectrum has been taken, so adaptation
  // worked on the unclipped error.
  for (float& e : output->e_main) e = std::min(std::max(e, -32768.f), 32767.f);
}

// Measures how far the shadow error's power follows the power of the shadow output around their
// running means. Errors that rise with the output point to echo still unmodelled and call for
// larger steps; errors that move independently, as with near-end speech, call for smaller ones.
void Subtractor::ControlShadowStepSize(const std::array<float, kFftLengthBy2Plus1>& X2_render,
                                       const std::array<float, kFftLengthBy2Plus1>& S2,
                                       const SubtractorOutput& output) {
  const auto& E2 = output.E2_shadow;
  float numerator = 1.f;
  float denominator = 1.f;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    // The added 1 keeps the power above zero: with silent render it settles near 1 / 0.029 = 34.
    X2_smoothed_[k] =
        (1.f - kRenderSmoothing) * X2_smoothed_[k] + kRenderSmoothing * X2_render[k] + 1.f;
    // Deviations are taken from the means before this block is blended in.
    const float dE = E2[k] - E_shadow_mean_[k];
    const float dS = S2[k] - S_shadow_mean_[k];
    numerator += dE * dS;
    denominator += dS * dS;
    E_shadow_mean_[k] = (1.f - kMeanSmoothing) * E_shadow_mean_[k] + kMeanSmoothing * E2[k];
    S_shadow_mean_[k] = (1.f - kMeanSmoothing) * S_shadow_mean_[k] + kMeanSmoothing * S2[k];
  }
  denominator = std::sqrt(denominator);
  const float ratio = numerator / denominator;

  // Coherence between the shadow output and its error, smoothed by how much
  // of the error the output explains.
  const float w = std::min(0.008f * output.s2_shadow, 0.002f * output.e2_shadow) / output.e2_shadow;
  // The weight w peaks at 0.002, reached once s2_shadow is a quarter of e2_shadow, so a faint
  // output hardly moves the coherence.
  numerator_smoothed_ = numerator_smoothed_ * (1.f - w) + ratio * w;
  denominator_smoothed_ = denominator_smoothed_ * (1.f - w) + denominator * w;
  denominator_smoothed_ = std::max(denominator_smoothed_, 1.f);
  // Together these bounds keep the coherence between 0.005 and 1.
  numerator_smoothed_ = std::min(std::max(numerator_smoothed_, 0.005f * denominator_smoothed_),
                                 denominator_smoothed_);
  coherence_ = std::min(numerator_smoothed_ / denominator_smoothed_, 1.f);

  // With x2 = 1000000, s2 and e2 both 100000 and a coherence of 0.1, the step is (100 + 30000) /
  // 100000 = 0.301. The es_shadow term can raise it, and the cap of 0.5 applies last.
  broadband_step_ = static_cast<float>((0.0001 * output.x2 + 3.0 * coherence_ * output.s2_shadow) /
                                       output.e2_shadow);
  broadband_step_ = std::max(broadband_step_, output.es_shadow * output.es_shadow /
                                                  (output.s2_shadow * output.e2_shadow + 1.f));
  broadband_step_ = std::min(broadband_step_, 0.5f);

  // Start-up adds at most 0.25 per block, so 12 partitions need at least 49 blocks. Once set, the
  // flag holds until the next delay change.
  if (!step_control_active_ &&
      accumulated_startup_step_ > static_cast<float>(shadow_filter_.SizePartitions()) &&
      coherence_ > 0.03f) {
    step_control_active_ = true;
  }

  if (!step_control_active_) {
    float step = 0.f;
    if (output.x2 > kStartupRenderEnergy) {
      // Equals 0.25 when the render energy reaches the error energy and shrinks in proportion
      // below that: 200000 against 400000 gives 0.125.
      step = std::min(0.25f * output.x2, 0.25f * output.e2_shadow) / output.e2_shadow;
    }
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) mu_shadow_[k] = step / (X2_smoothed_[k] + 10.f);
    accumulated_startup_step_ += step;
  } else {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const float t = E2[k] + 1.f;
      const float v = std::min(0.5f * t, coherence_ * S2[k]);
      // Blends 70% of the bin's own step with 30% of the broadband one, then divides by render
      // power. For t = 1000, v = 200 and a broadband step of 0.1 that is (140 + 30) / 1000 = 0.17
      // before the division; the two caps hold it to 0.5.
      mu_shadow_[k] = (0.7f * v + 0.3f * broadband_step_ * t) / (t * (X2_smoothed_[k] + 10.f));
    }
  }
}

}  // namespace webrtcimported
