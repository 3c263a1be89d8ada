// Produces the comfort noise of the echo canceller: an estimate of the
// capture's background noise power per bin of the lowest band and one for the
// upper bands together, and per block two random-phase noise spectra, one
// shaped like the first estimate for the lowest band and one of the second's
// flat level for the upper bands.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"

namespace webrtcimported {

class ComfortNoiseGenerator {
 public:
  explicit ComfortNoiseGenerator(int32_t optimization);
  ComfortNoiseGenerator(const ComfortNoiseGenerator&) = delete;
  ComfortNoiseGenerator& operator=(const ComfortNoiseGenerator&) = delete;

  // Updates the noise estimates from the capture power spectrum Y2 and the
  // upper bands' block energy (unless the capture saturates) and writes both
  // noise spectra in full. upper_bands_energy is the sum of squares of a
  // block of the upper bands (their mean, without them 0): for white noise
  // what a bin of Y2 holds. The upper bands' noise follows their own level,
  // not the top of the lowest band's, where the band split rolls off.
  // R2 is the residual echo estimate of the block, which keeps the echo's
  // tail out of the noise floor.
  void Compute(const AecState& aec_state, const std::array<float, kFftLengthBy2Plus1>& Y2,
               const std::array<float, kFftLengthBy2Plus1>& R2, float upper_bands_energy,
               FftData* lower_band_noise, FftData* upper_band_noise);

  // For a block in which a near end was found talking over the far end: for
  // a second from then the quiet floor takes nothing, and the stretches under
  // way are dropped. The render's pauses within a double talk hold the near
  // end, not the noise, and a floor lifted to a talker's level would stay for
  // the floor's memory after the talker stops. Not heeded during the
  // start-up estimate.
  void NoteDoubleTalk() { blocks_since_double_talk_ = 0; }

  // The noise power spectrum that shaped the last noise: the initial
  // estimate during the first 1000 unsaturated blocks, the tracked one after.
  const std::array<float, kFftLengthBy2Plus1>& NoiseSpectrum() const {
    return initial_noise_present_ ? initial_noise_power_ : noise_power_;
  }

 private:
  const int32_t optimization_;
  uint32_t seed_ = 42;
  bool initial_noise_present_ = true;
  std::array<float, kFftLengthBy2Plus1> initial_noise_power_{};
  std::array<float, kFftLengthBy2Plus1> smoothed_capture_power_{};
  std::array<float, kFftLengthBy2Plus1> noise_power_;
  // The same three for the upper bands.
  float initial_upper_noise_power_ = 0.f;
  float smoothed_upper_power_ = 0.f;
  float upper_noise_power_;
  int32_t noise_counter_ = 0;

  // A floor under the tracked estimates (minimum statistics), kept bin by
  // bin from the quiet render blocks whose capture level holds steady across
  // the bins and in which the residual echo estimate lies well below the
  // capture: for each stretch of kQuietStretchBlocks such blocks, the least
  // smoothed capture power raised by the bias of such a
  // minimum, or the stretch's mean power where that is less (a steady
  // capture); the floor is the least of the last kQuietStretches stretches
  // and of the current one so far. A noise louder than the start value, or
  // one that grows, is reached within seconds of far-end pauses, which the
  // slow rise of the tracking alone would take minutes for; render that never
  // pauses (music) or a room whose tail never dies away in the pauses leaves
  // the tracking as it is. Stretches older than a memory of seconds drop out,
  // so that one that caught an echo's tail the estimate missed cannot hold
  // the floor up for long.
  static constexpr int kQuietStretchBlocks = 16;
  static constexpr int kQuietStretches = 8;
  struct QuietFloor {
    float stretch_min = 0.f;
    float stretch_sum = 0.f;
    int stretch_blocks = 0;
    // The stretches' values and the blocks at which they ended.
    std::array<float, kQuietStretches> stretches{};
    std::array<int64_t, kQuietStretches> ends{};
    int filled = 0;
    int next = 0;
    // The least of the stretches within the memory (0 with too few of them),
    // as of the last stretch's end, and the block after which the oldest of
    // them leaves the memory.
    float stretches_floor = 0.f;
    int64_t floor_valid_until = 0;
    void Update(float smoothed, float power, int64_t now);
    void DropStretch() {
      stretch_blocks = 0;
      stretch_sum = 0.f;
    }
    // 0 unless enough stretches ended within the memory.
    float Floor(int64_t now);

   private:
    void Refresh(int64_t now);
  };
  std::array<QuietFloor, kFftLengthBy2Plus1> quiet_floor_{};
  QuietFloor quiet_upper_floor_;
  // The smoothed capture power of the last kSteadyLagBlocks blocks.
  static constexpr int kSteadyLagBlocks = 8;
  std::array<std::array<float, kFftLengthBy2Plus1>, kSteadyLagBlocks> smoothed_history_{};
  int history_index_ = 0;
  float log_level_ = 0.f;
  static constexpr int kBroadbandSteadyBlocks = 16;
  std::array<float, kBroadbandSteadyBlocks> log_level_history_{};
  int level_index_ = 0;
  int64_t blocks_ = 0;
  // The capture's level across the bins has held within 2 dB of its present
  // value in each of the last kBroadbandSteadyBlocks blocks.
  bool BroadbandSteady() const;
  // The bins without a quiet floor, and the limit on their comfort noise.
  std::array<bool, kFftLengthBy2Plus1> unmeasured_{};
  float fill_limit_ = std::numeric_limits<float>::max();
  static constexpr int kDoubleTalkQuietBlocks = 250;
  int blocks_since_double_talk_ = kDoubleTalkQuietBlocks;
};

}  // namespace webrtcimported
