// The core of the engine's echo canceller front end: re-cuts render and
// capture blocks into 10 ms frames, runs the delay estimation once per
// capture frame, reports each change of the estimated delay with a "[TDE]"
// line and realigns the render stream by it, then runs the linear echo
// canceller on each capture block and the render block aligned with it.
// Works on one channel in the 16-bit range. Not the subsystem echo
// canceller's block processor: this one serves the engine's model alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/block_fifo.h"
#include "kivo_engine/src/audio/aec/delay_estimate.h"
#include "kivo_engine/src/audio/aec/linear_echo_canceller.h"
#include "kivo_engine/src/audio/aec/tde_delay_controller.h"
#include "kivo_engine/src/audio/aec/tde_render_buffer.h"

namespace kivo {

class BlockProcessor {
 public:
  // fft_length: twice the block length of the calls. Throws
  // std::invalid_argument for a rate, a length or settings the stages
  // cannot run with.
  BlockProcessor(const AecConfig& config, int sample_rate, size_t fft_length);
  BlockProcessor(const BlockProcessor&) = delete;
  BlockProcessor& operator=(const BlockProcessor&) = delete;

  // One render block (block samples); a full render FIFO drops it.
  void BufferRender(kivocore::span<const float> render);
  // One capture block (block samples), replaced by the linear canceller's
  // output. Before the first render block nothing runs and the block stays
  // as it came. A view of another length is left alone.
  void ProcessCapture(bool saturated, kivocore::span<float> capture);

  const std::vector<float>& NearEndBlock() const { return canceller_.near_end(); }
  const std::vector<float>& ErrorBlock() const { return canceller_.error(); }
  const std::vector<float>& EchoEstimateBlock() const { return canceller_.echo_estimate(); }
  // The last reported delay in ms (10 per frame); 0 until one is reported.
  int DelayMs() const { return static_cast<int>(reported_.delay) * 10; }

  size_t block_size() const { return block_; }
  size_t frame_size() const { return frame_; }
  size_t partitions() const { return partitions_; }
  uint64_t frames_processed() const { return frame_counter_; }
  uint64_t capture_calls() const { return capture_calls_; }
  uint64_t render_calls() const { return render_calls_; }
  // The aligned reader's offset from the render reader at the last
  // realignment (samples, negative: behind), after clamping to the
  // render history held.
  int64_t last_alignment_offset() const { return alignment_offset_; }
  const LinearEchoCanceller& canceller() const { return canceller_; }

 private:
  void Realign(uint64_t delay_frames);

  const size_t block_;
  const size_t frame_;
  const size_t partitions_;
  bool capture_started_ = false;
  bool render_started_ = false;
  uint64_t capture_calls_ = 0;
  uint64_t render_calls_ = 0;
  uint64_t frame_counter_ = 0;
  std::vector<float> render_frame_;
  std::vector<float> capture_frame_;
  std::vector<float> aligned_render_;
  BlockFifo render_fifo_;
  BlockFifo capture_fifo_;
  TdeRenderBuffer render_buffer_;
  TdeDelayController delay_controller_;
  LinearEchoCanceller canceller_;
  DelayEstimate current_;
  DelayEstimate reported_;
  int64_t alignment_offset_ = 0;
};

}  // namespace kivo
