// Estimates the per-block power decay of the room's reverberation from the
// capture itself: once the render has fallen silent and the direct path and
// the first reflections have passed, what the microphone still hears of the
// far end is the reverberant tail, whose level falls by the room's decay from
// block to block.
#pragma once

#include <array>
#include <cstddef>

namespace webrtcimported {

class FreeDecayTracker {
 public:
  FreeDecayTracker();
  FreeDecayTracker(const FreeDecayTracker&) = delete;
  FreeDecayTracker& operator=(const FreeDecayTracker&) = delete;

  void Reset();

  // Once per capture block: the energies of the aligned render block and of
  // the capture block (lowest band, 16-bit scale), the direct path's delay in
  // blocks into the aligned render, and whether the linear filter matches the
  // capture in this block. Render pauses are read only within a second of a
  // match, while the render is known to be aligned to the capture.
  void Update(float render_energy, float capture_energy, int direct_path_delay_blocks,
              bool converged_filter);

  // For a block in which a near end was found talking over the far end: for
  // a second from then a render pause is pooled only when it falls slower
  // than the measured decay. A talker's syllables end in the pauses faster
  // than the room rings, and pooled as free decays they would take the
  // measured decay back to the filter's short one, the long tail out of the
  // residual echo estimate, for the seconds the pool needs to forget them
  // after the talker stops. Until the pool first holds enough for a settled
  // decay (a rough one may be given from fewer runs before) there is no
  // measured long tail to shorten, and the verdict itself may come from the
  // tail that is not yet modelled (its echo stands over the short residual
  // estimate as a talker would): the pauses are read then, or a long room
  // could keep its decay from ever being measured.
  void NoteNearEnd() {
    if (pool_filled_) blocks_since_near_end_ = 0;
  }

  // The measured decay factor per block, 0 until enough free decays were
  // seen (about a run of 9 blocks).
  float Decay() const { return decay_; }

  // The last blocks of a run that are left out of its slope.
  static constexpr int kTrimBlocks = 1;

 private:
  // Ends the current run of free-decay blocks and pools it when it falls.
  void CloseRun();

  float render_peak_;
  float capture_floor_;
  int silent_render_blocks_;
  // Something other than the tail was heard in this render pause.
  bool pause_disturbed_;
  int blocks_since_converged_;
  int blocks_since_near_end_;
  // The current run: its length, the sums of z and t z, with z the log2
  // capture energy of the run's block t, and its lowest z.
  int run_blocks_;
  double sum_z_;
  double sum_tz_;
  double run_min_z_;
  // Blocks in a row that stood an onset's rise over the run's lowest z.
  int onset_blocks_;
  // Blocks since the run last reached a new lowest z, and the run's length
  // and sums as they stood then.
  int blocks_since_min_;
  int min_run_blocks_;
  double min_sum_z_;
  double min_sum_tz_;
  std::array<double, kTrimBlocks> pending_z_{};
  // The runs pooled so far, each about its own means, fading block by block:
  // the within-run cross sum of t and z, and that of t with itself.
  double pooled_tz_;
  double pooled_tt_;
  // The pool has once held as much as a settled estimate needs.
  bool pool_filled_;
  int blocks_since_pooled_;
  float decay_;
};

}  // namespace webrtcimported
