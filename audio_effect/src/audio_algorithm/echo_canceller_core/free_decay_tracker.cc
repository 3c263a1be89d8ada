#include "audio_effect/src/audio_algorithm/echo_canceller_core/free_decay_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace webrtcimported {

namespace {

// A render block is silent when it is 30 dB below the recent render peak,
// whose memory fades by 5 dB per second.
constexpr float kSilentRenderRatio = 1e-3f;
constexpr float kRenderPeakFade = 0.9954f;
// Blocks after the direct path that still hold the first reflections, and the
// one more that the capture block reaches back.
constexpr int kEarlyBlocks = 4;
// The capture floor (its noise) follows a fall at once and a rise by 5 dB per
// second; a block counts only while the capture is 10 dB above it, where the
// tail still stands clear of the noise. The floor's own lower bound (an
// eighth of a 16-bit step in rms) only keeps a silent capture's log finite:
// a bound at the level of a 16-bit step hid the whole tail of a soft far end
// in a clean capture (a tail at about -78 dBFS stands 10 dB over that bound
// for a few blocks only), so its decay was never measured, the residual
// estimate fell by the filter's short decay and the double-talk detector
// took the tail for a talker.
constexpr float kCaptureFloorRise = 1.0046f;
constexpr float kMinCaptureFloor = 1.f;
constexpr float kFloorMargin = 10.f;
// A run counts from three blocks on (after the trimmed ones) and ends at a
// second; a rise of 10 dB (in log2 energy) over its lowest block, in two
// blocks in a row, ends the pause's measuring. A slowly falling tail spreads
// by several dB from block to block, its dips deeper than its peaks: one dip
// 6 dB under the tail and one peak 4 dB over it reach 10 dB within a run
// that the noise floor does not cut short (a clean capture, or one whose
// noise is spread over the upper bands at 48 kHz), and such a single block
// threw away the whole pause, most of a long room's decays in its first
// seconds. A sound that starts in the pause stays up for more than a block.
constexpr int kMinRunBlocks = 3;
constexpr int kMaxRunBlocks = 250;
constexpr double kOnsetLog2 = 3.32;
constexpr int kOnsetBlocks = 2;
// A tail falling by the longest decay modelled, with its block-to-block
// spread, reaches a new lowest block within 100 ms.
constexpr int kPlateauBlocks = 25;
// Runs of up to 12 blocks are pooled whichever way their fit tilts.
constexpr int kMaxNoisyRunBlocks = 12;
// A second after the filter last matched the capture.
constexpr int kAlignedBlocks = 250;
// A second after a near end was last found talking.
constexpr int kNearEndBlocks = 250;
// The pool gives a settled estimate once it holds about as much as a run of
// 14 blocks, and fades from then on by half in about 5 s. Until it first
// holds that much it keeps all it has seen, and from about a run of 9 blocks
// on it already gives its rough slope: a voice that talks on leaves a long
// room few pauses in its first seconds, and waiting for the 14-block sum left
// the tail beyond the filter unmodelled for up to ten seconds, its echo above
// a residual estimate decaying by the filter's short decay, where the
// double-talk detector took it for a talker in most of the far-alone blocks.
// A faded pool, though, is not handed to the few short runs that follow a
// long gap.
constexpr double kPoolFadePerBlock = 0.9995;
constexpr double kMinPooledTt = 14.0 * (14.0 * 14.0 - 1.0) / 12.0;
constexpr double kMinFirstPooledTt = 9.0 * (9.0 * 9.0 - 1.0) / 12.0;
// The longest tail the estimate gives: a T60 of about 1.8 s. Halls and
// stairwells ring that long in the middle of the speech band (and a
// reverberator whose damping is set per sample does at the higher rates);
// a decay held at a T60 of 1.1 s left that tail 10 dB over the residual
// estimate half a second after a syllable, where the double-talk detector
// took it for a talker and let it through.
constexpr float kMaxDecay = 0.97f;

}  // namespace

FreeDecayTracker::FreeDecayTracker() { Reset(); }

void FreeDecayTracker::Reset() {
  render_peak_ = 0.f;
  // The first block's capture sets the floor.
  capture_floor_ = std::numeric_limits<float>::max();
  silent_render_blocks_ = 0;
  pause_disturbed_ = false;
  blocks_since_converged_ = kAlignedBlocks;
  blocks_since_near_end_ = kNearEndBlocks;
  run_blocks_ = 0;
  sum_z_ = 0.0;
  sum_tz_ = 0.0;
  run_min_z_ = 0.0;
  onset_blocks_ = 0;
  blocks_since_min_ = 0;
  min_run_blocks_ = 0;
  min_sum_z_ = 0.0;
  min_sum_tz_ = 0.0;
  pooled_tz_ = 0.0;
  pooled_tt_ = 0.0;
  pool_filled_ = false;
  blocks_since_pooled_ = 0;
  decay_ = 0.f;
}

void FreeDecayTracker::Update(float render_energy, float capture_energy,
                              int direct_path_delay_blocks, bool converged_filter) {
  if (blocks_since_pooled_ < std::numeric_limits<int>::max()) ++blocks_since_pooled_;
  blocks_since_converged_ =
      converged_filter ? 0 : std::min(blocks_since_converged_ + 1, kAlignedBlocks);
  if (!std::isfinite(render_energy) || !std::isfinite(capture_energy)) {
    CloseRun();
    return;
  }

  render_peak_ = std::max(render_energy, render_peak_ * kRenderPeakFade);
  const bool silent = render_energy <= kSilentRenderRatio * render_peak_;
  silent_render_blocks_ = silent ? std::min(silent_render_blocks_ + 1, kMaxRunBlocks) : 0;
  if (!silent) pause_disturbed_ = false;
  capture_floor_ =
      std::max(std::min(capture_energy, capture_floor_ * kCaptureFloorRise), kMinCaptureFloor);
  // Near a talker the pauses are still read, but what they show is pooled
  // only when it lengthens the decay (see CloseRun).
  if (blocks_since_near_end_ < kNearEndBlocks) ++blocks_since_near_end_;

  const bool free_decay =
      !pause_disturbed_ && blocks_since_converged_ < kAlignedBlocks &&
      silent_render_blocks_ >= std::max(direct_path_delay_blocks, 0) + kEarlyBlocks &&
      capture_energy > kFloorMargin * capture_floor_;
  if (!free_decay) {
    CloseRun();
    return;
  }
  const double z = std::log2(static_cast<double>(capture_energy));
  // A rise of 10 dB over the run's lowest block that holds for two blocks is
  // a new sound (a near end talking into the pause): nothing of this pause is
  // a free decay. A single such block is the tail's spread and stays in the
  // run (a run that ends on it leaves it out as its trimmed last block).
  onset_blocks_ = run_blocks_ > 0 && z > run_min_z_ + kOnsetLog2 ? onset_blocks_ + 1 : 0;
  if (onset_blocks_ >= kOnsetBlocks) {
    onset_blocks_ = 0;
    run_blocks_ = 0;
    sum_z_ = 0.0;
    sum_tz_ = 0.0;
    pause_disturbed_ = true;
    return;
  }
  const bool new_min = run_blocks_ == 0 || z < run_min_z_;
  run_min_z_ = new_min ? z : run_min_z_;
  // A block enters the sums kTrimBlocks blocks late, so that the run's last
  // blocks, which ended it and those that only just stayed above the noise,
  // are left out and do not flatten the slope.
  if (run_blocks_ >= kTrimBlocks) {
    const double entering = pending_z_[static_cast<size_t>(run_blocks_ % kTrimBlocks)];
    sum_z_ += entering;
    sum_tz_ += static_cast<double>(run_blocks_ - kTrimBlocks) * entering;
  }
  pending_z_[static_cast<size_t>(run_blocks_ % kTrimBlocks)] = z;
  ++run_blocks_;
  if (new_min) {
    blocks_since_min_ = 0;
    min_run_blocks_ = run_blocks_;
    min_sum_z_ = sum_z_;
    min_sum_tz_ = sum_tz_;
  } else if (++blocks_since_min_ >= kPlateauBlocks) {
    // The capture has stopped falling: what follows is no longer the tail
    // (a near end or a steady sound under the threshold of an onset), and
    // fitted with it the flat part would lengthen the decay. The run ends at
    // its last lowest block, and the rest of the pause is not read.
    run_blocks_ = min_run_blocks_;
    sum_z_ = min_sum_z_;
    sum_tz_ = min_sum_tz_;
    CloseRun();
    pause_disturbed_ = true;
    return;
  }
  if (run_blocks_ == kMaxRunBlocks) CloseRun();
}

void FreeDecayTracker::CloseRun() {
  const int n = run_blocks_ - kTrimBlocks;
  const double sum_z = sum_z_;
  const double sum_tz = sum_tz_;
  run_blocks_ = 0;
  sum_z_ = 0.0;
  sum_tz_ = 0.0;
  onset_blocks_ = 0;
  if (n < kMinRunBlocks) return;
  // t runs over 0 .. n - 1: its mean is (n - 1) / 2 and its centred square
  // sum n (n^2 - 1) / 12.
  const double nd = static_cast<double>(n);
  const double tt = nd * (nd * nd - 1.0) / 12.0;
  const double tz = sum_tz - 0.5 * (nd - 1.0) * sum_z;
  // A run that does not fall is no free decay (a near end talking into the
  // pause, or noise), unless it is so short that the tail's spread of a few
  // dB from block to block tilts its fit either way: leaving out only the
  // short runs that happen to rise would take the pooled decay well below
  // the room's where the render's pauses are short.
  const bool near_end = blocks_since_near_end_ < kNearEndBlocks;
  if (tz >= 0.0 && (near_end || n > kMaxNoisyRunBlocks)) return;
  // Near a talker only a run falling slower than the measured decay is
  // pooled: a syllable dies away faster than the room rings, so it cannot
  // shorten the decay, while the tail that a detector misled by a too short
  // decay takes for a talker can still lengthen it (or the verdict, and the
  // short decay with it, would hold each other up for good).
  if (near_end && !(tz > tt * std::log2(static_cast<double>(decay_)))) return;
  // Until the pool first holds enough for a settled estimate there is no
  // earlier room to forget: it keeps all it has seen, or where the render's
  // pauses are short the runs fade away before they add up to one.
  const double fade = pool_filled_ ? std::pow(kPoolFadePerBlock, blocks_since_pooled_) : 1.0;
  blocks_since_pooled_ = 0;
  pooled_tz_ = fade * pooled_tz_ + tz;
  pooled_tt_ = fade * pooled_tt_ + tt;
  if (pooled_tt_ >= kMinPooledTt) pool_filled_ = true;
  if (pooled_tt_ < (pool_filled_ ? kMinPooledTt : kMinFirstPooledTt)) return;
  decay_ = std::min(static_cast<float>(std::exp2(pooled_tz_ / pooled_tt_)), kMaxDecay);
}

}  // namespace webrtcimported
