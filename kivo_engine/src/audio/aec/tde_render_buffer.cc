/*
 * The history is a ring filled towards lower indices: Insert moves the write index down one
 * sub-block, PrepareCaptureProcessing moves the read index after it, and equal indices mean
 * nothing is waiting.
 */
#include "kivo_engine/src/audio/aec/tde_render_buffer.h"

#include <algorithm>

namespace kivo {

TdeRenderBuffer::TdeRenderBuffer(const AecConfig& config, int sample_rate)
    : config_(config),
      frame_size_(AecFrameSize(config, sample_rate)),
      history_(static_cast<size_t>(config.render_buffer_factor) * 800),
      decimator_(frame_size_),
      decimated_(kSubBlockSize) {}

void TdeRenderBuffer::Reset() {
  excess_render_counter_ = 0;
  history_.read = history_.write;
}

int TdeRenderBuffer::Insert(kivocore::span<const float> frame) {
  history_.write = history_.OffsetIndex(history_.write, -static_cast<int>(kSubBlockSize));
  const bool overrun = history_.write == history_.read;
  decimator_.Decimate(frame, decimated_);
  // Copied in reverse so that, within the sub-block, a higher index holds an older sample,
  // matching the downward writes.
  std::copy(decimated_.rbegin(), decimated_.rend(), history_.buffer.begin() + history_.write);
  if (overrun) {
    Reset();
    return kRenderOverrun;
  }
  return kOk;
}

int TdeRenderBuffer::PrepareCaptureProcessing() {
  if (DetectExcessRender()) {
    Reset();
    return kExcessRender;
  }
  if (history_.read == history_.write) return kRenderUnderrun;
  history_.read = history_.OffsetIndex(history_.read, -static_cast<int>(kSubBlockSize));
  return kOk;
}

bool TdeRenderBuffer::DetectExcessRender() {
  // Adding size keeps the difference positive after a wrap: with size 800, read 40 and write 760,
  // 80 samples or 2 sub-blocks wait.
  const int level = ((history_.size + history_.read - history_.write) % history_.size) /
                    static_cast<int>(kSubBlockSize);
  min_level_ = std::min(min_level_, level);
  ++excess_render_counter_;
  if (excess_render_counter_ <= config_.excess_render_check_interval) return false;
  // Testing the minimum ignores short bursts, since one low level within the interval prevents a
  // reset.
  const bool excess = min_level_ > static_cast<int>(config_.max_excess_render);
  min_level_ = level;
  excess_render_counter_ = 0;
  return excess;
}

}  // namespace kivo
