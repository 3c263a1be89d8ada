/*
 * Cleans and scales each render block on the producer side and queues it; the capture side drains
 * that queue into the block processor, then cancels one capture block in place and scales it back.
 * The clipping flag passes from AnalyzeCapture to ProcessCapture through saturated_, so
 * AnalyzeCapture has to run first, on the samples that ProcessCapture will overwrite.
 */
#include "kivo_engine/src/audio/aec/aec_front_end.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kivo_engine/src/audio/aec/scale_int16_range.h"

namespace kivo {
namespace {

// Runs in the initializer of block_, so a bad rate throws before a buffer is sized from it. A rate
// below 100 would give a block of 0.
size_t CheckedBlockSize(const AecConfig& config, int sample_rate) {
  AecFrameSize(config, sample_rate);  // throws for a rate no stage runs at
  const size_t block = AecFrontEnd::BlockSizeFor(sample_rate);
  if (block == 0) throw std::invalid_argument("the echo canceller front end needs a block");
  return block;
}

// Non-finite samples become silence and larger ones the range's limits, so
// that one bad block never reaches the filters' state.
void Sanitize(kivocore::span<const float> in, kivocore::span<float> out) {
  for (size_t i = 0; i < in.size(); ++i) {
    // std::clamp alone would let a NaN through, since its comparisons with NaN are false.
    const float v = in[i];
    out[i] = std::isfinite(v) ? std::clamp(v, -1.f, 1.f) : 0.f;
  }
}

}  // namespace

bool DetectSaturation(kivocore::span<const float> block) {
  constexpr float kHigh = 32700.f / 32767.f;
  constexpr float kLow = -32700.f / 32768.f;
  for (float v : block) {
    if (v >= kHigh || v <= kLow) return true;
  }
  return false;
}

void RenderWriter::Insert(kivocore::span<const float> block) {
  // The length check keeps the copy inside staging_, which is then swapped into the queue.
  if (block.size() != staging_.size()) return;
  std::copy(block.begin(), block.end(), staging_.begin());
  queue_->Insert(&staging_);
}

// block_ is declared first because the other members are sized from it. The FFT spans two blocks,
// for example 1024 samples at 44100 Hz.
AecFrontEnd::AecFrontEnd(const AecConfig& config, int sample_rate)
    : block_(CheckedBlockSize(config, sample_rate)),
      queue_(std::vector<float>(block_, 0.f), SwapQueue::kDefaultSlots),
      writer_(block_, &queue_),
      processor_(config, sample_rate, 2 * block_),
      render_scaled_(block_, 0.f),
      render_(block_, 0.f) {}

void AecFrontEnd::AnalyzeRender(kivocore::span<const float> render) {
  if (render.size() != block_) return;
  Sanitize(render, render_scaled_);
  ScaleInt16Range(render_scaled_, render_scaled_, Int16Scaling::kTo);
  writer_.Insert(render_scaled_);
}

void AecFrontEnd::AnalyzeCapture(kivocore::span<const float> capture) {
  saturated_ = DetectSaturation(capture);
}

void AecFrontEnd::EmptyRenderQueue() {
  while (queue_.Remove(&render_)) processor_.BufferRender(render_);
}

void AecFrontEnd::ProcessCapture(kivocore::span<float> capture) {
  if (capture.size() != block_) return;
  Sanitize(capture, capture);
  ScaleInt16Range(capture, capture, Int16Scaling::kTo);
  // Queued render goes in first, so the delay estimation and the canceller see it with this
  // capture block.
  EmptyRenderQueue();
  processor_.ProcessCapture(saturated_, capture);
  ScaleInt16Range(capture, capture, Int16Scaling::kBack);
}

}  // namespace kivo
