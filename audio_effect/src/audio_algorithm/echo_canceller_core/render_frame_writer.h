// Produces the render frames that the capture side of the echo canceller
// consumes: each 10 ms render frame, optionally high-passed in its lowest
// band, goes into the render transfer queue.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/cascaded_biquad_filter.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_transfer_queue.h"

namespace webrtcimported {

class RenderFrameWriter {
 public:
  // The queue outlives the writer; high_pass_filter may be null.
  RenderFrameWriter(RenderTransferQueue* render_transfer_queue,
                    std::unique_ptr<CascadedBiQuadFilter> high_pass_filter, size_t frame_length,
                    size_t num_bands);
  RenderFrameWriter(const RenderFrameWriter&) = delete;
  RenderFrameWriter& operator=(const RenderFrameWriter&) = delete;

  // A frame that is not num_bands x frame_length is ignored.
  void Insert(const std::vector<std::vector<float>>& render);

 private:
  const size_t frame_length_;
  const size_t num_bands_;
  std::unique_ptr<CascadedBiQuadFilter> high_pass_filter_;
  std::vector<std::vector<float>> render_frame_;
  RenderTransferQueue* const render_transfer_queue_;
};

}  // namespace webrtcimported
