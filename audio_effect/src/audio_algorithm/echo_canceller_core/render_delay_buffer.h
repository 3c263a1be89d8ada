// Produces the render history that the capture side of the echo canceller
// reads: every render block with its spectra and its down-sampled copy, kept
// in rings whose read side is aligned to the echo path delay, and the
// buffering events (overrun, underrun, excess render) of the two streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/decimated_render_ring.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3_config.h"
#include "common_util/span.h"

namespace webrtcimported {

enum class RenderBufferEvent : int32_t { kNone = 0, kRenderUnderrun = 1, kRenderOverrun = 2 };

class RenderDelayBuffer {
 public:
  // num_bands is the band count of the canceller's rate (1 to 3).
  static std::unique_ptr<RenderDelayBuffer> Create(const EchoCanceller3Config& config,
                                                   size_t num_bands);
  virtual ~RenderDelayBuffer() = default;

  // Returns the read side to the default alignment, or to the external delay
  // when one was received.
  virtual void Reset() = 0;

  // Stores a block of num_bands x 64 samples; an overrun resets the
  // alignment. A block of another shape is ignored.
  virtual RenderBufferEvent InsertRenderBlock(const std::vector<std::vector<float>>& block) = 0;

  // Advances the read side by one block ahead of a capture block.
  virtual RenderBufferEvent PrepareForCapture() = 0;

  // Aligns the read side delay blocks behind the render block of the next
  // capture block (the one after the decimated read position); false, with
  // nothing moved, when that delay is already set. A reset leaves no delay
  // set, so that 0 is then a change.
  virtual bool SetAlignmentDelay(size_t delay) = 0;

  // Moves the alignment set last by `blocks` (later when positive), relative
  // to where the read side is now, so that the aligned view moves by exactly
  // that many blocks. False, with nothing moved, while no delay is set or
  // when the new delay would leave 0 ... MaximumDelay().
  virtual bool ShiftAlignment(int blocks) = 0;

  // Aligns the read side to the external buffer delay, if one was received.
  virtual void AlignToExternalDelay() = 0;

  // The delay of the aligned view behind the render block of the capture
  // block at hand, in blocks; 0 right after a reset (with the default delay
  // of 0).
  virtual int64_t CurrentDelay() const = 0;

  // The largest delay, in blocks, that still leaves room for the filter.
  virtual size_t MaximumDelay() const = 0;

  virtual AlignedRenderView* AlignedRender() = 0;
  virtual const DecimatedRenderRing& DecimatedRender() const = 0;

  // Lowest band of the block at the auxiliary read position.
  virtual kivocore::span<const float> AuxiliaryBlock() const = 0;

  // An external estimate of the audio buffer delay; applied at the next
  // reset.
  virtual void SetAudioBufferDelay(size_t delay_ms) = 0;
  virtual bool HasExternalDelay() const = 0;
};

}  // namespace webrtcimported
