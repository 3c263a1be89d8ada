#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_math.h"

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover_impl.h"

namespace webrtcimported {

int ClearPeak(kivocore::span<const float> h) {
  if (h.empty()) return -1;
  // The first of the largest taps.
  size_t peak = block_math::FirstWithMagnitude(h, block_math::MaxAbs(h));
  if (peak == h.size()) {
    // Only a non-finite tap gets here; the plain scan decides then.
    peak = 0;
    for (size_t k = 1; k < h.size(); ++k) {
      if (std::fabs(h[k]) > std::fabs(h[peak])) peak = k;
    }
  }
  const float sum = block_math::SumOfMagnitudes(h);
  // The taps next to the peak belong to it (a delay between two taps).
  constexpr size_t kPeakHalfWidth = 4;
  const size_t before = peak > kPeakHalfWidth ? peak - kPeakHalfWidth : 0;
  const size_t after = std::min(peak + kPeakHalfWidth + 1, h.size());
  const float secondary =
      std::max(block_math::MaxAbs(h.first(before)), block_math::MaxAbs(h.subspan(after)));
  const float magnitude = std::fabs(h[peak]);
  const float mean = sum / static_cast<float>(h.size());
  return magnitude > 10.f * mean && magnitude > 2.f * secondary ? static_cast<int>(peak) : -1;
}
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;

// Frame (10 ms) worth of blocks: a gain change reported again within it is
// the same change.
constexpr int kGainChangeHangoverBlocks = 3;

void LinearEchoPower(const FftData& E, const FftData& Y, Spectrum* S2) {
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    const float re = Y.re[k] - E.re[k];
    const float im = Y.im[k] - E.im[k];
    (*S2)[k] = re * re + im * im;
  }
}

// The windowed spectrum of v after v_old; v becomes the next v_old.
void WindowedPaddedFft(Aec3Fft& fft, kivocore::span<const float> v,
                       std::array<float, kBlockSize>* v_old, FftData* V) {
  fft.PaddedFft(v, *v_old, Aec3Fft::Window::kSqrtHanning, V);
  std::copy(v.begin(), v.end(), v_old->begin());
}

}  // namespace

void SignalTransition(kivocore::span<const float> from, kivocore::span<const float> to,
                      kivocore::span<float> out) {
  constexpr size_t kTransitionSize = 30;
  constexpr float kOneByTransitionSizePlusOne = 1.f / (kTransitionSize + 1);
  for (size_t k = 0; k < kTransitionSize; ++k) {
    const float a = (k + 1) * kOneByTransitionSizePlusOne;
    out[k] = a * to[k] + (1.f - a) * from[k];
  }
  std::copy(to.begin() + kTransitionSize, to.begin() + kBlockSize, out.begin() + kTransitionSize);
}

void FormLinearFilterOutput(const SubtractorOutput& subtractor_output, bool use_shadow_output,
                            bool* main_filter_output_last_selected,
                            std::array<float, kBlockSize>* e) {
  const bool use_main_output =
      !use_shadow_output || subtractor_output.e2_main <= subtractor_output.e2_shadow;
  const std::array<float, kBlockSize>& main = subtractor_output.e_main;
  const std::array<float, kBlockSize>& shadow = subtractor_output.e_shadow;
  if (use_main_output == *main_filter_output_last_selected) {
    *e = use_main_output ? main : shadow;
  } else if (use_main_output) {
    SignalTransition(shadow, main, *e);
  } else {
    SignalTransition(main, shadow, *e);
  }
  *main_filter_output_last_selected = use_main_output;
}

EchoRemoverImpl::EchoRemoverImpl(const EchoCanceller3Config& config, int sample_rate_hz)
    : config_(config),
      optimization_(DetectOptimization()),
      sample_rate_hz_(sample_rate_hz),
      use_shadow_filter_output_(config_.filter.enable_shadow_filter_output_usage),
      subtractor_(config_, optimization_),
      suppression_gain_(config_, optimization_, sample_rate_hz),
      cng_(optimization_),
      suppression_filter_(optimization_, sample_rate_hz_),
      render_signal_analyzer_(config_),
      residual_echo_estimator_(config_),
      aec_state_(config_) {}

void EchoRemoverImpl::GetMetrics(EchoMetrics* metrics) const {
  metrics->erl_db = -10.0 * std::log10(static_cast<double>(aec_state_.ErlTimeDomain()));
  metrics->erle_db = 3.0103 * static_cast<double>(aec_state_.FullBandErleLog2());
}

void EchoRemoverImpl::ProcessCapture(EchoPathVariability echo_path_variability,
                                     bool capture_signal_saturation,
                                     const DelayEstimateRecord& external_delay,
                                     AlignedRenderView* render_buffer,
                                     std::vector<std::vector<float>>* capture) {
  ++block_counter_;
  const std::vector<std::vector<float>>& x = render_buffer->Block(0);
  std::vector<float>& y0 = (*capture)[0];

  aec_state_.UpdateCaptureSaturation(capture_signal_saturation);

  aec_state_.SetClockDrift(echo_path_variability.clock_drift);
  if (echo_path_variability.AudioPathChanged()) {
    if (echo_path_variability.gain_change) {
      if (gain_change_hangover_ == 0) {
        gain_change_hangover_ = kGainChangeHangoverBlocks;
        ++gain_changes_passed_on_;
      } else {
        echo_path_variability.gain_change = false;
      }
    }
    subtractor_.HandleEchoPathChange(echo_path_variability);
    aec_state_.HandleEchoPathChange(echo_path_variability);
    if (echo_path_variability.delay_change != EchoPathVariability::DelayAdjustment::kNone) {
      suppression_gain_.SetInitialState(true);
      double_talk_detector_.Reset();
    }
  }
  if (gain_change_hangover_ > 0) --gain_change_hangover_;

  render_signal_analyzer_.Update(*render_buffer, aec_state_.DirectPathFilterDelay());

  if (aec_state_.TransitionTriggered()) {
    subtractor_.ExitInitialState();
    suppression_gain_.SetInitialState(false);
  }

  subtractor_.Process(*render_buffer, y0, render_signal_analyzer_, aec_state_, &subtractor_output_);

  std::array<float, kBlockSize> e;
  FormLinearFilterOutput(subtractor_output_, use_shadow_filter_output_,
                         &main_filter_output_last_selected_, &e);

  FftData Y;
  FftData E;
  WindowedPaddedFft(fft_, y0, &y_old_, &Y);
  WindowedPaddedFft(fft_, e, &e_old_, &E);

  Spectrum S2_linear;
  LinearEchoPower(E, Y, &S2_linear);
  Spectrum Y2;
  Spectrum E2;
  Y.Spectrum(optimization_, Y2);
  E.Spectrum(optimization_, E2);

  // The last block's verdict, as this block's needs the residual echo.
  if (double_talk_detector_.DoubleTalk()) aec_state_.NoteDoubleTalk();
  aec_state_.Update(external_delay, subtractor_.FilterFrequencyResponse(),
                    subtractor_.FilterImpulseResponse(), *render_buffer, E2, Y2,
                    subtractor_output_);
  blocks_since_converged_ = aec_state_.ConvergedFilter() ? 0 : blocks_since_converged_ + 1;
  filter_peak_ = blocks_since_converged_ < kConvergedHoldBlocks
                     ? ClearPeak(subtractor_.ShadowFilter().FilterImpulseResponse())
                     : -1;

  const bool use_linear_output = aec_state_.UseLinearFilterOutput();
  if (use_linear_output) {
    if (linear_filter_output_last_selected_) {
      std::copy(e.begin(), e.end(), y0.begin());
    } else {
      SignalTransition(y0, e, y0);
    }
  } else if (linear_filter_output_last_selected_) {
    SignalTransition(e, y0, y0);
  }
  linear_filter_output_last_selected_ = use_linear_output;
  const FftData& Y_fft = use_linear_output ? E : Y;

  Spectrum R2;
  Spectrum R2_filter_decay;
  residual_echo_estimator_.Estimate(aec_state_, *render_buffer, S2_linear, Y2, &R2,
                                    &R2_filter_decay);
  // Also while the linear filter is not usable, as in long rooms it may
  // never be: the render's echo-path gain then stands in for the echo, and in
  // the lowest bins a room's modes ring on far above it.
  residual_echo_estimator_.AddLowBandTail(
      aec_state_, *render_buffer, E2,
      !aec_state_.RenderQuiet() && !double_talk_detector_.DoubleTalk(), &R2, &R2_filter_decay);

  FftData comfort_noise;
  FftData high_band_comfort_noise;
  // The upper bands' energy in this block, as a bin of Y2 would hold it.
  float upper_bands_energy = 0.f;
  for (size_t band = 1; band < capture->size(); ++band) {
    upper_bands_energy += block_math::SumOfSquares((*capture)[band]);
  }
  if (capture->size() > 1) upper_bands_energy /= static_cast<float>(capture->size() - 1);
  // The last block's verdict: this block's needs the noise estimate.
  if (double_talk_detector_.DoubleTalk()) cng_.NoteDoubleTalk();
  cng_.Compute(aec_state_, Y2, R2, upper_bands_energy, &comfort_noise, &high_band_comfort_noise);

  const bool usable_linear = aec_state_.UsableLinearEstimate();
  // While a near end talks over the far end, the tail of a long room is
  // suppressed only as far as the linear filter's own decay reaches, not to
  // the room's measured decay: the long tail's estimate, an upper bound that
  // errs high by several dB, costs the far end nothing alone, but under a
  // talker it takes the syllables with it. The talk is found against the
  // whole tail, which the tail alone does not exceed.
  double_talk_detector_.Update(usable_linear, !aec_state_.RenderQuiet(), Y2, E2, S2_linear, R2,
                               cng_.NoiseSpectrum());
  const Spectrum& residual_echo = double_talk_detector_.DoubleTalk() ? R2_filter_decay : R2;
  const Spectrum& echo_spectrum = usable_linear ? S2_linear : residual_echo;
  Spectrum nearend_spectrum;
  if (usable_linear) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) nearend_spectrum[k] = std::min(E2[k], Y2[k]);
  } else {
    nearend_spectrum = Y2;
  }

  suppression_gain_.GetGain(nearend_spectrum, echo_spectrum, residual_echo, cng_.NoiseSpectrum(),
                            render_signal_analyzer_, aec_state_, x, &high_bands_gain_, &G_);

  // The echo remover flag: no suppression while the linear filter cannot be
  // trusted.
  if (config_.suppressor.echo_remover_flag && !usable_linear) {
    G_.fill(1.f);
    high_bands_gain_ = 1.f;
  }

  suppression_filter_.ApplyGain(comfort_noise, high_band_comfort_noise, G_, high_bands_gain_, Y_fft,
                                capture);
}

std::unique_ptr<EchoRemover> EchoRemover::Create(const EchoCanceller3Config& config,
                                                 int sample_rate_hz) {
  return std::make_unique<EchoRemoverImpl>(config, sample_rate_hz);
}

}  // namespace webrtcimported
