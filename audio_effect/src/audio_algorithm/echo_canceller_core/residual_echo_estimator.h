// Produces the power spectrum of the echo left after the linear subtraction:
// the linear estimate over the ERLE when the linear filter is usable, else
// the strongest render power around the filter delay above the render's
// noise floor, times the echo path gain; plus the reverberant tail.
#pragma once

#include <array>
#include <memory>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_reverb_history.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/reverb_power_model.h"

namespace webrtcimported {

class ResidualEchoPowerEstimator {
 public:
  explicit ResidualEchoPowerEstimator(const EchoCanceller3Config& config);
  ResidualEchoPowerEstimator(const ResidualEchoPowerEstimator&) = delete;
  ResidualEchoPowerEstimator& operator=(const ResidualEchoPowerEstimator&) = delete;

  // S2_linear is the power spectrum of the main filter's echo estimate, Y2
  // that of the capture block. When R2_filter_decay is given it receives the
  // same estimate with the reverberant tail decaying at the linear filter's
  // own decay (the configured one) where the room's measured decay is longer:
  // the tail a near end talking over the far end is held against.
  void Estimate(const AecState& aec_state, const AlignedRenderView& render_view,
                const std::array<float, kFftLengthBy2Plus1>& S2_linear,
                const std::array<float, kFftLengthBy2Plus1>& Y2,
                std::array<float, kFftLengthBy2Plus1>* R2,
                std::array<float, kFftLengthBy2Plus1>* R2_filter_decay = nullptr);

  // The lowest bins' echo, as a room's bass modes ring on far past the
  // linear filter's span: the render's power there accumulated at a long
  // decay, scaled by the ratio of the error's power to it measured while the
  // far end alone is active (learn). R2 is raised to it where it is higher,
  // and R2_filter_decay (the estimate used while a near end talks) in the
  // lowest bin only.
  void AddLowBandTail(const AecState& aec_state, const AlignedRenderView& render_view,
                      const std::array<float, kFftLengthBy2Plus1>& E2, bool learn,
                      std::array<float, kFftLengthBy2Plus1>* R2,
                      std::array<float, kFftLengthBy2Plus1>* R2_filter_decay = nullptr);

  // The stationary render floor, for the tests.
  const std::array<float, kFftLengthBy2Plus1>& RenderNoiseFloor() const { return noise_floor_; }

 private:
  void Reset();
  void UpdateRenderNoisePower(const AlignedRenderView& render_view);
  // The strongest render power around the filter delay, or from the aligned
  // start up to just past it when from_aligned_start.
  void NonLinearEchoGeneratingPower(const AlignedRenderView& render_view, int filter_delay_blocks,
                                    bool from_aligned_start, bool apply_noise_gating,
                                    std::array<float, kFftLengthBy2Plus1>* X2) const;
  // Adds the tail to R2 and, when given, the tail at the filter's decay to
  // R2_filter_decay (which holds R2's estimate before the tail).
  void AddReverb(bool linear, const AecState& aec_state, const AlignedRenderView& render_view,
                 const std::array<float, kFftLengthBy2Plus1>& S2_linear, float echo_path_gain2,
                 std::array<float, kFftLengthBy2Plus1>* R2,
                 std::array<float, kFftLengthBy2Plus1>* R2_filter_decay);

  const EchoCanceller3Config config_;
  std::array<float, kFftLengthBy2Plus1> noise_floor_;
  std::array<int, kFftLengthBy2Plus1> noise_floor_counter_;
  // Exactly one of the two reverb models exists.
  std::unique_ptr<ReverbPowerModel> reverb_model_;
  // Beside reverb_model_, fed alike but decaying at the filter's decay.
  ReverbPowerModel filter_decay_reverb_model_;
  std::unique_ptr<EchoReverbHistory> echo_reverb_;
  static constexpr size_t kLowBandBins = 3;  // up to about 300 Hz
  std::array<float, kLowBandBins> low_tail_;
  std::array<float, kLowBandBins> low_error_sum_;
  std::array<float, kLowBandBins> low_tail_sum_;
};

}  // namespace webrtcimported
