/*
 * Copies, limits and optionally filters a render frame in a reused member buffer, then hands it to
 * the queue.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_frame_writer.h"

#include <algorithm>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/frame_samples.h"

namespace webrtcimported {

RenderFrameWriter::RenderFrameWriter(RenderTransferQueue* render_transfer_queue,
                                     std::unique_ptr<CascadedBiQuadFilter> high_pass_filter,
                                     size_t frame_length, size_t num_bands)
    : frame_length_(frame_length),
      num_bands_(num_bands),
      high_pass_filter_(std::move(high_pass_filter)),
      render_frame_(num_bands, std::vector<float>(frame_length, 0.f)),
      render_transfer_queue_(render_transfer_queue) {}

void RenderFrameWriter::Insert(const std::vector<std::vector<float>>& render) {
  // An ignored frame does not reach the filter, so the filter state is not touched.
  if (!IsFrameOfShape(render, num_bands_, frame_length_)) return;
  for (size_t b = 0; b < num_bands_; ++b) {
    std::copy(render[b].begin(), render[b].end(), render_frame_[b].begin());
    LimitToSampleRange(render_frame_[b]);
  }
  if (high_pass_filter_) high_pass_filter_->Process(render_frame_[0]);
  // The queue gets a mutable pointer: whatever it leaves in the buffer must keep the shape, as the
  // next call copies into it without resizing.
  render_transfer_queue_->Insert(&render_frame_);
}

}  // namespace webrtcimported
