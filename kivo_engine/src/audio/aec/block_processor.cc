/*
 * Re-cuts capture into frames and pairs each with a render frame for delay estimation, then runs
 * the canceller once per capture block. The render FIFO serves both uses: Pop feeds the
 * estimation, and the aligned reader feeds the canceller at the distance Realign last set.
 */
#include "kivo_engine/src/audio/aec/block_processor.h"

#include <algorithm>
#include <stdexcept>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

size_t CheckedBlock(size_t fft_length) {
  if (fft_length < 2 || fft_length % 2 != 0) {
    throw std::invalid_argument("the block processor needs an even FFT length");
  }
  return fft_length / 2;
}

// Filter partitions of the echo filter length, at least one.
size_t Partitions(const AecConfig& config, int sample_rate, size_t block) {
  // The 64-bit product keeps a long filter at a high rate from overflowing int. For example, 128
  // ms at 16000 Hz is 2048 samples, which makes 12 partitions of 160.
  const int64_t samples =
      int64_t{sample_rate} * std::max(config.echo_filter_length_ms, 0) / 1000;
  return std::max<size_t>(static_cast<size_t>(samples) / block, 1);
}

}  // namespace

// The capture FIFO needs only one block plus one frame, because ProcessCapture leaves less than a
// frame in it; its Push therefore always fits.
BlockProcessor::BlockProcessor(const AecConfig& config, int sample_rate, size_t fft_length)
    : block_(CheckedBlock(fft_length)),
      frame_(AecFrameSize(config, sample_rate)),
      partitions_(Partitions(config, sample_rate, block_)),
      render_frame_(frame_, 0.f),
      capture_frame_(frame_, 0.f),
      aligned_render_(block_, 0.f),
      render_fifo_(static_cast<size_t>(sample_rate / 2)),
      capture_fifo_(block_ + frame_),
      render_buffer_(config, sample_rate),
      delay_controller_(config, sample_rate),
      canceller_(config, sample_rate, fft_length, partitions_) {
  if (static_cast<size_t>(sample_rate / 2) < block_) {
    throw std::invalid_argument("the render FIFO must hold at least one block");
  }
}

void BlockProcessor::BufferRender(kivocore::span<const float> render) {
  ++render_calls_;
  render_started_ = true;
  if (render.size() == block_) render_fifo_.Push(render);
}

// With d = 5, M = 12 and block and frame both 160, the reader starts 20 frames (3200 samples)
// back. Priming 14 blocks leaves it 6 frames back, exactly 5 frames before the render frame just
// popped. The reset comes first so that no render from the old alignment stays in the canceller.
void BlockProcessor::Realign(uint64_t delay_frames) {
  canceller_.Reset();
  // The aligned reader goes d + M + 3 frames behind the render reader, and
  // M + 2 blocks of priming fill the canceller's partitions from there. A
  // delay longer than the render history held is clamped to that history:
  // the samples beyond it have been overwritten.
  const uint64_t frames_back =
      std::min<uint64_t>(delay_frames + partitions_ + 3, render_fifo_.capacity());
  alignment_offset_ =
      render_fifo_.SetAlignedOffset(-static_cast<int64_t>(frames_back * frame_));
  for (size_t i = 0; i < partitions_ + 2; ++i) {
    render_fifo_.ReadAligned(aligned_render_);
    canceller_.PrimeRender(aligned_render_);
  }
}

void BlockProcessor::ProcessCapture(bool saturated, kivocore::span<float> capture) {
  ++capture_calls_;
  if (!render_started_ || capture.size() != block_) return;
  if (!capture_started_) {
    capture_started_ = true;
    render_buffer_.Reset();
    delay_controller_.Reset(true);
  }
  capture_fifo_.Push(capture);
  // Blocks and frames may differ in length, so a call can run this loop more than once: with
  // 512-sample blocks and 441-sample frames, the seventh call yields two frames.
  while (capture_fifo_.Pop(capture_frame_)) {
    // A failed Pop leaves the old frame in place, so it is overwritten with silence rather than
    // inserted twice.
    if (!render_fifo_.Pop(render_frame_)) std::fill(render_frame_.begin(), render_frame_.end(), 0.f);
    render_buffer_.Insert(render_frame_);
    if (render_buffer_.PrepareCaptureProcessing() == TdeRenderBuffer::kRenderUnderrun) {
      delay_controller_.Reset(false);
    }
    current_ = delay_controller_.GetDelay(render_buffer_.downsampled_render(), capture_frame_);
    ++frame_counter_;
    const uint64_t d = current_.has_estimate ? current_.delay : 0;
    // A delay of 0 never triggers a realignment, because d is also 0 when there is no estimate;
    // the last alignment then stays.
    if (d != 0 && d != reported_.delay) {
      KIVO_LOG(kLogInfo) << "[TDE]: delay changed to " << d << " (" << d * 10 << "ms)"
                         << " at block " << frame_counter_ << "\n";
      reported_ = current_;
      Realign(d);
    }
  }
  // Reads one block per call, after any realignment made in the loop above, so a new delay already
  // applies to this block.
  render_fifo_.ReadAligned(aligned_render_);
  canceller_.Process(aligned_render_, capture, saturated);
}

}  // namespace kivo
