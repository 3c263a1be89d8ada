// Presents the render history aligned to the current capture block: the
// render blocks, their power spectra and their 128-point spectra at offsets
// from the aligned position, with the sums and the activity flag that the
// echo removal reads.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_ring.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_ring.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/spectrum_ring.h"
#include "common_util/span.h"

namespace webrtcimported {

class AlignedRenderView {
 public:
  // The rings belong to the caller and outlive the view.
  AlignedRenderView(BlockRing* block_ring, SpectrumRing* spectrum_ring, FftRing* fft_ring);
  AlignedRenderView(const AlignedRenderView&) = delete;
  AlignedRenderView& operator=(const AlignedRenderView&) = delete;

  // All bands of the block at offset blocks from the aligned one; -k is k
  // blocks older.
  const std::vector<std::vector<float>>& Block(int buffer_offset_blocks) const {
    return block_ring_->buffer[block_ring_->OffsetIndex(block_ring_->read, buffer_offset_blocks)];
  }

  // The power spectrum at offset spectra from the aligned one; +k is k blocks
  // older, that ring moving backward.
  const std::array<float, kFftLengthBy2Plus1>& Spectrum(int buffer_offset_ffts) const {
    return spectrum_ring_
        ->buffer[spectrum_ring_->OffsetIndex(spectrum_ring_->read, buffer_offset_ffts)];
  }

  // The whole ring of 128-point spectra and the aligned position in it; the
  // entry at (Position() + j) modulo its size is j blocks older. This is the
  // form in which the adaptive filters read the render history.
  kivocore::span<const FftData> GetFftBuffer() const { return fft_ring_->buffer; }
  size_t Position() const { return static_cast<size_t>(fft_ring_->read); }

  // Slots from the newest spectrum to the aligned one (the ring's size when
  // they coincide).
  int Headroom() const;

  // Sum of the num_spectra power spectra from the aligned one towards older.
  void SpectralSum(size_t num_spectra, std::array<float, kFftLengthBy2Plus1>* X2) const;

  // X2_shorter as SpectralSum over num_spectra_shorter; X2_longer goes on up
  // to num_spectra_longer spectra in all (shorter <= longer).
  void SpectralSums(size_t num_spectra_shorter, size_t num_spectra_longer,
                    std::array<float, kFftLengthBy2Plus1>* X2_shorter,
                    std::array<float, kFftLengthBy2Plus1>* X2_longer) const;

  // Whether the render signal was active since the previous capture block.
  bool GetRenderActivity() const { return render_activity_; }
  void SetRenderActivity(bool activity) { render_activity_ = activity; }

  const BlockRing& GetBlockBuffer() const { return *block_ring_; }
  const SpectrumRing& GetSpectrumBuffer() const { return *spectrum_ring_; }
  const FftRing& GetFftRing() const { return *fft_ring_; }

 private:
  const BlockRing* const block_ring_;
  const SpectrumRing* const spectrum_ring_;
  const FftRing* const fft_ring_;
  bool render_activity_ = false;
};

}  // namespace webrtcimported
