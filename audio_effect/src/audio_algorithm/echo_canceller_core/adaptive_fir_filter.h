// Produces an estimate of the echo in the frequency domain from the render
// history, with a partitioned adaptive FIR filter that models the echo path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_fft.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "common_util/span.h"

namespace webrtcimported {

// The filter's kernels, in a plain form and a four-lane vector form that gives
// the same values. The render history is a circular sequence of spectra in
// which partition j pairs with the entry at (position + j) modulo its length.
namespace aec3 {

// S = sum over the partitions j of X_j * H_j.
void ApplyFilter(kivocore::span<const FftData> render, size_t position,
                 kivocore::span<const FftData> H, FftData* S);
// H_j += conj(X_j) * G for every partition j.
void AdaptPartitions(kivocore::span<const FftData> render, size_t position, const FftData& G,
                     kivocore::span<FftData> H);
// H2_j = |H_j|^2 per bin.
void UpdateFrequencyResponse(kivocore::span<const FftData> H,
                             kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2);
// erl = sum over the partitions of H2_j.
void UpdateErlEstimator(kivocore::span<const std::array<float, kFftLengthBy2Plus1>> H2,
                        std::array<float, kFftLengthBy2Plus1>* erl);

#if defined(__SSE2__)
void ApplyFilter_SSE2(kivocore::span<const FftData> render, size_t position,
                      kivocore::span<const FftData> H, FftData* S);
void AdaptPartitions_SSE2(kivocore::span<const FftData> render, size_t position,
                          const FftData& G, kivocore::span<FftData> H);
void UpdateFrequencyResponse_SSE2(kivocore::span<const FftData> H,
                                  kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2);
void UpdateErlEstimator_SSE2(kivocore::span<const std::array<float, kFftLengthBy2Plus1>> H2,
                             std::array<float, kFftLengthBy2Plus1>* erl);
#endif

#if defined(__x86_64__) || defined(__i386__)
// Eight-lane forms for processors with AVX2, the same values as the plain
// ones: ApplyFilter, AdaptPartitions, the partition-weighted adaptation
// (H_j += weights[j] (conj(X_j) * G)), and UpdateFrequencyResponse with
// UpdateErlEstimator in one pass.
void ApplyFilter_AVX2(kivocore::span<const FftData> render, size_t position,
                      kivocore::span<const FftData> H, FftData* S);
void AdaptPartitions_AVX2(kivocore::span<const FftData> render, size_t position,
                          const FftData& G, kivocore::span<FftData> H);
void AdaptPartitionsWeighted_AVX2(kivocore::span<const FftData> render, size_t position,
                                  const FftData& G, kivocore::span<const float> weights,
                                  kivocore::span<FftData> H);
void UpdatePowerResponse_AVX2(kivocore::span<const FftData> H,
                              kivocore::span<std::array<float, kFftLengthBy2Plus1>> H2,
                              std::array<float, kFftLengthBy2Plus1>* erl);
#endif

}  // namespace aec3

class AdaptiveFirFilter {
 public:
  // All storage is sized for max_size_partitions here; later size changes
  // stay within it. optimization is kAec3OptimizationSse2 or
  // kAec3OptimizationNone.
  AdaptiveFirFilter(size_t max_size_partitions, size_t initial_size_partitions,
                    size_t size_change_duration_blocks, int32_t optimization);
  AdaptiveFirFilter(const AdaptiveFirFilter&) = delete;
  AdaptiveFirFilter& operator=(const AdaptiveFirFilter&) = delete;

  // Echo estimate S from the render spectra (newest at position).
  void Filter(kivocore::span<const FftData> render, size_t position, FftData* S) const;

  // Updates the filter from the gain spectrum G.
  void Adapt(kivocore::span<const FftData> render, size_t position, const FftData& G);

  // As Adapt, with each partition's update scaled by its step weight.
  void AdaptWeighted(kivocore::span<const FftData> render, size_t position, const FftData& G);

  // Step weights proportionate to the energy of each partition.
  void ComputeProportionateWeights();

  // Immediately, or gradually over the size change duration (one step per
  // adaptation); sizes above the maximum are taken as the maximum.
  void SetSizePartitions(size_t size, bool immediate_effect);

  void ScaleFilter(float factor);

  // Copies the first min(own size, source size) partitions.
  void SetFilter(kivocore::span<const FftData> H);

  // Clears the partitions and their power responses.
  void HandleEchoPathChange();

  // Clears everything beyond the current size, and the ERL.
  void ZeroInactivePartitions();

  // Moves every partition `partitions` places later (earlier when negative),
  // for a render alignment moved the other way by as many blocks: the echo
  // path the filter holds stays where it was. Partitions moved past the end
  // are dropped; the ones left empty are cleared.
  void ShiftPartitions(int partitions);

  size_t SizePartitions() const { return current_size_partitions_; }

  // The partitions in use.
  kivocore::span<const FftData> GetFilter() const {
    return kivocore::span<const FftData>(H_.data(), current_size_partitions_);
  }

  // |H_j|^2 of every partition in use.
  kivocore::span<const std::array<float, kFftLengthBy2Plus1>> FilterFrequencyResponse() const {
    return kivocore::span<const std::array<float, kFftLengthBy2Plus1>>(H2_.data(),
                                                                       current_size_partitions_);
  }

  // 64 taps per partition in use; each partition's taps are refreshed when the
  // constraint step visits it.
  kivocore::span<const float> FilterImpulseResponse() const {
    return kivocore::span<const float>(h_.data(), current_size_partitions_ * kFftLengthBy2);
  }

  // Sum of the power responses over the partitions.
  const std::array<float, kFftLengthBy2Plus1>& Erl() const { return erl_; }

 private:
  void UpdateSize();
  // Clears what lies beyond the current size and writes the default weights.
  void ResizeBuffers();
  // Keeps one partition causal: only its first 64 taps may be non-zero.
  void Constrain();
  void UpdatePowerResponse();

  Aec3Fft fft_;
  const int32_t optimization_;
  // With kAec3OptimizationSse2 on a processor with AVX2: the eight-lane
  // kernels (the same values) run.
  const bool avx2_;
  const size_t max_size_partitions_;
  const int size_change_duration_blocks_;
  const float one_by_size_change_duration_blocks_;
  size_t current_size_partitions_;
  size_t target_size_partitions_;
  size_t old_target_size_partitions_;
  int size_change_counter_ = 0;
  std::vector<FftData> H_;
  std::vector<std::array<float, kFftLengthBy2Plus1>> H2_;
  std::vector<float> h_;
  std::vector<float> partition_weights_;
  std::array<float, kFftLengthBy2Plus1> erl_;
  size_t partition_to_constrain_ = 0;
};

}  // namespace webrtcimported
