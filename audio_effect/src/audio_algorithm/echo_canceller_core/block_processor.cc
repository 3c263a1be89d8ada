#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <utility>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor_metrics.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_drift_detector.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace webrtcimported {
namespace {

// While the adaptive filter holds a clear echo peak, the alignment follows
// that peak instead of the delay search: a clock drift moves the echo a
// sample every 1 / drift samples, and the filter sees that long before the
// search's votes settle on a new lag. When the peak comes within
// kPeakLowTaps of the filter's start the aligned render moves a block
// earlier, when it passes kPeakHighTaps a block later, and the filters'
// partitions move the other way, so that nothing they learnt is lost. Under
// a clock drift the peak is kept kDriftPeakLowTaps from the start: a fast
// loudspeaker clock walks the echo earlier by a tap every few blocks, and
// through a pause without a clear peak it must not walk out of the filter.
constexpr int kPeakLowTaps = 16;
constexpr int kDriftPeakLowTaps = 48;
constexpr int kPeakHighTaps = 128;
// How far inside that band the search's own alignment must leave the peak
// to be taken while the filter leads.
constexpr int kSearchMargin = 8;
// Blocks after such a move before the next: the filter analysis needs a pass
// over the filter to see the peak where it now is.
constexpr int kBlocksBetweenShifts = 25;
// A search estimate within this many blocks of where the filter places the
// echo is the same echo seen late (the votes lag a drifting delay); one
// further off is a new echo path and realigns as before.
constexpr int kSearchToleranceBlocks = 3;
// How long a peak last seen counts, through speech pauses and double talk
// where the filter's peak blurs.
constexpr int kPeakHoldBlocks = 5 * static_cast<int>(kNumBlocksPerSecond);
// A peak within this many taps of the one followed, plus a tap for every
// kBlocksPerDriftTap blocks since that was seen (a drift of 0.5 %), is the
// same echo; one further off is taken after kCandidateReadings readings
// there (a fifth of a second of clear peaks), or at once while the followed
// one has had fewer readings than that.
constexpr int kPeakJumpTaps = 24;
constexpr int kBlocksPerDriftTap = 3;
constexpr int kCandidateReadings = 50;
// A followed peak that has stayed within a tap of one place for
// kSteadyPeakBlocks, and was last seen there at most kSteadyPeakGapBlocks
// ago, holds the echo still: a clock drift of 0.007 % or more would have
// moved it further. The delay search's drift verdict is not taken then: on a
// voiced far end the search's best lag jumps by a pitch period either side
// of the echo now and then, and three such jumps in a row read as a steady
// move to its drift detector, which then holds the verdict for ten seconds.
// A peak only held through a pause (or through a drift too fast for the
// filter to show a clear one) is no such evidence.
constexpr int kSteadyPeakBlocks = 2 * static_cast<int>(kNumBlocksPerSecond);
constexpr int kSteadyPeakGapBlocks = static_cast<int>(kNumBlocksPerSecond);
// The place is one in the render, not in the filter: when the search sets
// another alignment (on a voiced far end it may place the echo some pitch
// periods early for a while), the evidence is kept and still counts for
// kSteadyPeakGapBlocks after the peak was last seen there; the re-learnt
// filter's peak found back within a tap of that place carries the count on.
// Until the filter has re-learnt, its peak is the old one read at the new
// alignment, so readings elsewhere start a count of their own without
// erasing the kept one. An echo that really moved is not found back.

class BlockProcessorImpl final : public BlockProcessor {
 public:
  BlockProcessorImpl(const EchoCanceller3Config& config, int sample_rate_hz,
                     std::unique_ptr<RenderDelayBuffer> render_buffer,
                     std::unique_ptr<RenderDelayController> delay_controller,
                     std::unique_ptr<EchoRemover> echo_remover,
                     std::unique_ptr<TdeDelayEstimator> delay_estimator)
      : config_(config),
        sample_rate_hz_(static_cast<uint64_t>(sample_rate_hz)),
        render_buffer_(std::move(render_buffer)),
        delay_controller_(std::move(delay_controller)),
        echo_remover_(std::move(echo_remover)),
        delay_estimator_(std::move(delay_estimator)) {}

  ~BlockProcessorImpl() override {
    // The estimator, the echo remover, the controller, then the buffer.
    delay_estimator_.reset();
    echo_remover_.reset();
    delay_controller_.reset();
    render_buffer_.reset();
  }

  void ProcessCapture(bool echo_path_gain_change, bool capture_signal_saturation,
                      std::vector<std::vector<float>>* capture_block) override;
  void BufferRender(const std::vector<std::vector<float>>& block) override;
  void UpdateEchoLeakageStatus(bool leakage_detected) override {
    echo_remover_->SetEchoLeakageFlag(leakage_detected);
  }
  void GetMetrics(EchoMetrics* metrics) const override;
  void SetAudioBufferDelay(size_t delay_ms) override {
    render_buffer_->SetAudioBufferDelay(delay_ms);
  }

 private:
  // The filter's clear peak when it lies where the followed peak may have
  // moved to, or when it has stayed elsewhere long enough; -1 otherwise.
  int TrustedPeak(int peak);

  const EchoCanceller3Config config_;
  bool capture_properly_started_ = false;
  bool render_properly_started_ = false;
  const uint64_t sample_rate_hz_;
  std::unique_ptr<RenderDelayBuffer> render_buffer_;
  std::unique_ptr<RenderDelayController> delay_controller_;
  std::unique_ptr<EchoRemover> echo_remover_;
  std::unique_ptr<TdeDelayEstimator> delay_estimator_;
  BlockProcessorMetrics metrics_;
  RenderBufferEvent render_event_ = RenderBufferEvent::kNone;
  uint64_t capture_call_counter_ = 0;
  DelayEstimateRecord estimated_delay_;
  // The alignment set last, in blocks, and whether one was set.
  int alignment_blocks_ = 0;
  bool alignment_set_ = false;
  int blocks_since_shift_ = kBlocksBetweenShifts;
  // The filter's last clear peak, in taps, and the blocks since it was seen;
  // -1 when there was none since the alignment was set.
  int filter_peak_ = -1;
  int blocks_since_peak_ = 0;
  // A clear peak far from the one followed, and the readings that placed it
  // there since the followed one was last seen.
  int peak_candidate_ = -1;
  int candidate_readings_ = 0;
  // Readings that placed the followed peak where it is.
  int followed_readings_ = 0;
  // A clock drift was seen at the last block.
  bool drifting_ = false;
  // Where the followed peak has stayed within a tap of, in samples of the
  // render (-1: none), the blocks since it came there, and the blocks since
  // it was last seen there.
  int steady_position_ = -1;
  int steady_blocks_ = 0;
  int blocks_since_steady_peak_ = 0;
  // The same for the place held before the search last set the alignment,
  // while it may still be found back (-1: none).
  int kept_position_ = -1;
  int kept_blocks_ = 0;
  int blocks_since_kept_peak_ = 0;
  // The filter's peak is read every eighth of a second: it moves a tap at a
  // time under a drift and shows a drift of 0.1 % within a second.
  EchoDriftDetector drift_detector_{31};
};

int BlockProcessorImpl::TrustedPeak(int peak) {
  if (peak < 0) return peak;
  // A drift moves the peak by a fraction of a tap per block.
  const int reach = kPeakJumpTaps + blocks_since_peak_ / kBlocksPerDriftTap;
  if (filter_peak_ < 0 || std::abs(peak - filter_peak_) <= reach) {
    peak_candidate_ = -1;
    followed_readings_ = filter_peak_ < 0 ? 1 : followed_readings_ + 1;
    return peak;
  }
  // A followed peak that few readings placed (a filter still converging) is
  // no reference yet: the new one is followed.
  if (followed_readings_ < kCandidateReadings) {
    peak_candidate_ = -1;
    followed_readings_ = 1;
    return peak;
  }
  // Elsewhere: another echo path, or the filter briefly holding an echo of the
  // speech's pitch period. It is followed once it has held for a while.
  if (peak_candidate_ >= 0 && std::abs(peak - peak_candidate_) <= kPeakJumpTaps) {
    if (++candidate_readings_ >= kCandidateReadings) {
      peak_candidate_ = -1;
      followed_readings_ = candidate_readings_;
      return peak;
    }
  } else {
    peak_candidate_ = peak;
    candidate_readings_ = 1;
  }
  return -1;
}

void BlockProcessorImpl::ProcessCapture(bool echo_path_gain_change, bool capture_signal_saturation,
                                        std::vector<std::vector<float>>* capture_block) {
  ++capture_call_counter_;
  if (!render_properly_started_) return;

  if (!capture_properly_started_) {
    capture_properly_started_ = true;
    if (delay_controller_) delay_controller_->Reset(true);
  }

  EchoPathVariability echo_path_variability(echo_path_gain_change,
                                            EchoPathVariability::DelayAdjustment::kNone, false);

  if (render_event_ == RenderBufferEvent::kRenderOverrun) {
    echo_path_variability.delay_change = EchoPathVariability::DelayAdjustment::kBufferFlush;
    alignment_set_ = false;
    filter_peak_ = -1;
    peak_candidate_ = -1;
    // A flushed render buffer holds no place the evidence was about.
    kept_position_ = -1;
    if (delay_controller_) delay_controller_->Reset(true);
    log_printf(OSTREL_LOG_INFO, "Reset due to render buffer overrun at block  %" PRIu64,
               capture_call_counter_);
  }
  render_event_ = RenderBufferEvent::kNone;

  if (render_buffer_->PrepareForCapture() == RenderBufferEvent::kRenderUnderrun &&
      delay_controller_) {
    delay_controller_->Reset(false);
  }

  if (delay_controller_) {
    estimated_delay_ = delay_controller_->EstimateDelay(
        render_buffer_->DecimatedRender(),
        static_cast<size_t>(std::max<int64_t>(render_buffer_->CurrentDelay(), 0)),
        (*capture_block)[0]);
    const int peak = alignment_set_ ? TrustedPeak(echo_remover_->FilterPeak()) : -1;
    ++blocks_since_shift_;
    if (peak >= 0) {
      filter_peak_ = peak;
      blocks_since_peak_ = 0;
    } else if (filter_peak_ >= 0 && ++blocks_since_peak_ > kPeakHoldBlocks) {
      filter_peak_ = -1;
    }
    bool follows_filter = false;
    if (filter_peak_ >= 0) {
      // The alignment that would put the filter's peak at the search's
      // headroom.
      const int implied =
          (alignment_blocks_ * static_cast<int>(kBlockSize) + filter_peak_ -
           static_cast<int>(config_.delay.delay_headroom_samples)) /
          static_cast<int>(kBlockSize);
      follows_filter =
          !estimated_delay_.has_estimate ||
          std::abs(static_cast<int>(estimated_delay_.delay) - implied) <= kSearchToleranceBlocks;
      if (peak >= 0 && follows_filter && blocks_since_shift_ >= kBlocksBetweenShifts) {
        const int low = drifting_ ? kDriftPeakLowTaps : kPeakLowTaps;
        int move = peak < low ? -1 : (peak > kPeakHighTaps ? 1 : 0);
        if (move == 0 && estimated_delay_.has_estimate) {
          // The search's alignment is taken too, without losing the filters,
          // where it leaves the peak well inside the band; a search lagging
          // behind a drift would not.
          const int search_move = static_cast<int>(estimated_delay_.delay) - alignment_blocks_;
          const int moved_peak = peak - search_move * static_cast<int>(kBlockSize);
          if (moved_peak >= low + kSearchMargin &&
              moved_peak <= kPeakHighTaps - kSearchMargin) {
            move = search_move;
          }
        }
        if (move != 0 && render_buffer_->ShiftAlignment(move)) {
          echo_remover_->ShiftFilters(-move);
          alignment_blocks_ += move;
          filter_peak_ -= move * static_cast<int>(kBlockSize);
          if (peak_candidate_ >= 0) peak_candidate_ -= move * static_cast<int>(kBlockSize);
          blocks_since_shift_ = 0;
        }
      }
    }
    if (!follows_filter && estimated_delay_.has_estimate &&
        render_buffer_->SetAlignmentDelay(estimated_delay_.delay)) {
      log_printf(OSTREL_LOG_INFO, "[AEC] tde: Delay changed to %d at block %d",
                 static_cast<int>(estimated_delay_.delay), static_cast<int>(capture_call_counter_));
      echo_path_variability.delay_change = EchoPathVariability::DelayAdjustment::kNewDetectedDelay;
      alignment_blocks_ = static_cast<int>(estimated_delay_.delay);
      alignment_set_ = true;
      filter_peak_ = -1;
      peak_candidate_ = -1;
      // Of the place held now and one kept from an earlier move, the one
      // held longer is kept.
      if (steady_position_ >= 0 && blocks_since_steady_peak_ <= kSteadyPeakGapBlocks &&
          (kept_position_ < 0 || steady_blocks_ >= kept_blocks_)) {
        kept_position_ = steady_position_;
        kept_blocks_ = steady_blocks_;
        blocks_since_kept_peak_ = blocks_since_steady_peak_;
      }
    }
    const int position = filter_peak_ >= 0 && peak >= 0
                             ? alignment_blocks_ * static_cast<int>(kBlockSize) + filter_peak_
                             : -1;
    drift_detector_.Update(position);
    if (filter_peak_ < 0) {
      steady_position_ = -1;
    } else if (position >= 0) {
      if (kept_position_ >= 0 && std::abs(position - kept_position_) <= 1) {
        steady_position_ = kept_position_;
        steady_blocks_ = kept_blocks_;
        kept_position_ = -1;
      } else if (steady_position_ < 0 || std::abs(position - steady_position_) > 1) {
        steady_position_ = position;
        steady_blocks_ = 0;
      }
      blocks_since_steady_peak_ = 0;
    } else {
      // Both counts stop where the test below is decided, so that a call
      // running for months cannot overflow them.
      blocks_since_steady_peak_ = std::min(blocks_since_steady_peak_ + 1, kSteadyPeakGapBlocks + 1);
    }
    if (steady_position_ >= 0) steady_blocks_ = std::min(steady_blocks_ + 1, kSteadyPeakBlocks);
    if (kept_position_ >= 0) {
      kept_blocks_ = std::min(kept_blocks_ + 1, kSteadyPeakBlocks);
      if (++blocks_since_kept_peak_ > kSteadyPeakGapBlocks) kept_position_ = -1;
    }
    const bool steady_peak = (steady_position_ >= 0 && steady_blocks_ >= kSteadyPeakBlocks &&
                              blocks_since_steady_peak_ <= kSteadyPeakGapBlocks) ||
                             (kept_position_ >= 0 && kept_blocks_ >= kSteadyPeakBlocks);
    echo_path_variability.clock_drift =
        (delay_controller_->HasClockDrift() && !steady_peak) || drift_detector_.Drift();
    drifting_ = echo_path_variability.clock_drift;
  } else {
    render_buffer_->AlignToExternalDelay();
  }

  if (delay_controller_ || render_buffer_->HasExternalDelay()) {
    echo_remover_->ProcessCapture(echo_path_variability, capture_signal_saturation,
                                  estimated_delay_, render_buffer_->AlignedRender(), capture_block);
  }
  metrics_.UpdateCapture(false);
}

void BlockProcessorImpl::BufferRender(const std::vector<std::vector<float>>& block) {
  render_event_ = render_buffer_->InsertRenderBlock(block);
  metrics_.UpdateRender(render_event_ != RenderBufferEvent::kNone);
  render_properly_started_ = true;
  if (delay_controller_) delay_controller_->NoteRenderCall();
}

void BlockProcessorImpl::GetMetrics(EchoMetrics* metrics) const {
  echo_remover_->GetMetrics(metrics);
  const int block_size_ms = sample_rate_hz_ == 8000 ? 8 : 4;
  const int64_t delay = render_buffer_->CurrentDelay();
  metrics->delay_ms = delay >= 1 ? static_cast<int>(delay) * block_size_ms : 0;
}

}  // namespace

std::unique_ptr<BlockProcessor> BlockProcessor::Create(const EchoCanceller3Config& config,
                                                       int sample_rate_hz) {
  return Create(config, sample_rate_hz,
                RenderDelayBuffer::Create(config, NumBandsForRate(sample_rate_hz)));
}

std::unique_ptr<BlockProcessor> BlockProcessor::Create(
    const EchoCanceller3Config& config, int sample_rate_hz,
    std::unique_ptr<RenderDelayBuffer> render_buffer) {
  std::unique_ptr<RenderDelayController> delay_controller;
  if (!config.delay.use_external_delay_estimator) {
    delay_controller = RenderDelayController::Create(config, sample_rate_hz);
  }
  return Create(config, sample_rate_hz, std::move(render_buffer), std::move(delay_controller),
                EchoRemover::Create(config, sample_rate_hz), std::make_unique<TdeDelayEstimator>());
}

std::unique_ptr<BlockProcessor> BlockProcessor::Create(
    const EchoCanceller3Config& config, int sample_rate_hz,
    std::unique_ptr<RenderDelayBuffer> render_buffer,
    std::unique_ptr<RenderDelayController> delay_controller,
    std::unique_ptr<EchoRemover> echo_remover, std::unique_ptr<TdeDelayEstimator> delay_estimator) {
  return std::make_unique<BlockProcessorImpl>(config, sample_rate_hz, std::move(render_buffer),
                                              std::move(delay_controller), std::move(echo_remover),
                                              std::move(delay_estimator));
}

}  // namespace webrtcimported
