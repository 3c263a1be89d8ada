// The sample-domain half of the engine's echo canceller: render blocks go
// through a lock-free swap queue to the capture side, both streams are
// brought to the 16-bit range the processing works in, microphone clipping
// is flagged, and the block processor estimates the delay, realigns and
// cancels the linear echo. The model then reads the near end, the error,
// the echo estimate and the delay back.
#pragma once

#include <cstddef>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/block_processor.h"
#include "kivo_engine/src/audio/aec/swap_queue.h"

namespace kivo {

// True when a float-range sample reaches what the 16-bit range would clip
// at: at least 32700 / 32767 or at most -32700 / 32768.
bool DetectSaturation(kivocore::span<const float> block);

// The producer side of the render queue: stages a block and swaps it in.
class RenderWriter {
 public:
  RenderWriter(size_t block, SwapQueue* queue) : staging_(block, 0.f), queue_(queue) {}
  // A full queue drops the block. A block of another length is dropped too.
  void Insert(kivocore::span<const float> block);

 private:
  std::vector<float> staging_;
  SwapQueue* queue_;
};

class AecFrontEnd {
 public:
  // The block is 512 samples at 44100 Hz, else sample_rate / 100. Throws
  // std::invalid_argument for a rate the stages cannot run with.
  AecFrontEnd(const AecConfig& config, int sample_rate);
  AecFrontEnd(const AecFrontEnd&) = delete;
  AecFrontEnd& operator=(const AecFrontEnd&) = delete;

  static size_t BlockSizeFor(int sample_rate) {
    return sample_rate == 44100 ? 512 : static_cast<size_t>(sample_rate / 100);
  }

  // Producer side: one float-range render block.
  void AnalyzeRender(kivocore::span<const float> render);
  // Flags saturation of one float-range capture block.
  void AnalyzeCapture(kivocore::span<const float> capture);
  // Consumer side: takes every queued render block, then cancels the echo
  // of one float-range capture block in place. Blocks of another length
  // are left alone. Non-finite samples (render or capture) enter as
  // silence, samples beyond full scale as full scale.
  void ProcessCapture(kivocore::span<float> capture);

  const std::vector<float>& NearEndBlock() const { return processor_.NearEndBlock(); }
  const std::vector<float>& ErrorBlock() const { return processor_.ErrorBlock(); }
  const std::vector<float>& EchoEstimateBlock() const { return processor_.EchoEstimateBlock(); }
  int DelayMs() const { return processor_.DelayMs(); }

  size_t block_size() const { return block_; }
  bool saturated() const { return saturated_; }
  const BlockProcessor& processor() const { return processor_; }

 private:
  void EmptyRenderQueue();

  const size_t block_;
  SwapQueue queue_;
  RenderWriter writer_;
  BlockProcessor processor_;
  std::vector<float> render_scaled_;  // producer side
  std::vector<float> render_;         // consumer side
  bool saturated_ = false;
};

}  // namespace kivo
