/*
 * Sums render power spectra from the aligned position towards older blocks and measures how far
 * the newest write is from that position. Both sum methods start at the spectrum ring's read index
 * and share one helper, which returns where it stopped so that a longer sum can carry on from a
 * shorter one. The rings are only read here.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/aligned_render_view.h"

#include <algorithm>
#include <cassert>

namespace webrtcimported {
namespace {

// Adds count spectra from position on, towards older ones, to X2 (at most the
// whole ring); answers the position after the last one added.
int Accumulate(const SpectrumRing& ring, int position, size_t count,
               std::array<float, kFftLengthBy2Plus1>* X2) {
  const size_t n = std::min(count, static_cast<size_t>(ring.size));
  for (size_t j = 0; j < n; ++j) {
    const auto& spectrum = ring.buffer[position];
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) (*X2)[k] += spectrum[k];
    position = ring.IncIndex(position);
  }
  return position;
}

}  // namespace

AlignedRenderView::AlignedRenderView(BlockRing* block_ring, SpectrumRing* spectrum_ring,
                                     FftRing* fft_ring)
    : block_ring_(block_ring), spectrum_ring_(spectrum_ring), fft_ring_(fft_ring) {
  assert(block_ring_ && spectrum_ring_ && fft_ring_);
  assert(block_ring_->size == spectrum_ring_->size && block_ring_->size == fft_ring_->size);
}

int AlignedRenderView::Headroom() const {
  // The FFT ring moves backward: the writes approach the read index from
  // above.
  const int write = fft_ring_->write;
  const int read = fft_ring_->read;
  // With 20 slots, write 5 and read 8 give 3; write 18 and read 2 wrap around to 20 - 18 + 2 = 4.
  return write < read ? read - write : fft_ring_->size - write + read;
}

void AlignedRenderView::SpectralSum(size_t num_spectra,
                                    std::array<float, kFftLengthBy2Plus1>* X2) const {
  // The helper only adds, so old contents have to be cleared first.
  X2->fill(0.f);
  Accumulate(*spectrum_ring_, spectrum_ring_->read, num_spectra, X2);
}

void AlignedRenderView::SpectralSums(size_t num_spectra_shorter, size_t num_spectra_longer,
                                     std::array<float, kFftLengthBy2Plus1>* X2_shorter,
                                     std::array<float, kFftLengthBy2Plus1>* X2_longer) const {
  assert(num_spectra_shorter <= num_spectra_longer);
  // Where asserts are compiled out, this keeps the unsigned subtraction below from wrapping.
  const size_t n_shorter = std::min(num_spectra_shorter, num_spectra_longer);
  X2_shorter->fill(0.f);
  // For 3 and 8 spectra, this adds the first 3 and the second call adds the 5 after them, so none
  // is read twice.
  const int next = Accumulate(*spectrum_ring_, spectrum_ring_->read, n_shorter, X2_shorter);
  *X2_longer = *X2_shorter;
  Accumulate(*spectrum_ring_, next, num_spectra_longer - n_shorter, X2_longer);
}

}  // namespace webrtcimported
