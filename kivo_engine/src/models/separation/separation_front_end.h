// The signal path the three source-separation models share around their
// networks. The mixture (two channels one after the other, or one channel)
// becomes per channel an STFT magnitude and phase spectrogram; the
// magnitudes are cut into chunks of `chunk_size` frames laid out in the
// model's order, the network runs once per chunk, its answer replaces the
// magnitudes, and each channel comes back by weighted overlap-add with the
// mixture's own phase, trimmed to the input length and interleaved.
//
//   SeparationFrontEnd front(settings, SeparationLayout::kBinFrameChannel, false);
//   front.Analyse(samples, n, 2);              // spectra and the network input
//   front.RunChunks(call);                     // the network, chunk by chunk
//   front.Synthesise(outputs);                 // one interleaved tensor of 2n
//
// Not in the trimmed build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

// The frame settings of a separation model and its chunk length, named
// after their keys (window_len 0 means fft_len).
struct SeparationSettings {
  int fft_len = 0;
  int frame_shift = 0;
  int window_len = 0;
  int pad_type = 0;
  int window_type = 0;
  int chunk_size = 0;
};

// The order of the values inside one chunk's block, h the channel, j the
// frame slot (0 .. F - 1), b the bin (0 .. B - 1).
enum class SeparationLayout {
  kBinFrameChannel,  // (b * F + j) * 2 + h, B = N / 2
  kFrameBinChannel,  // (j * B + b) * 2 + h, B = N / 2
  kChannelFrameBin,  // (h * F + j) * B + b, B = N / 2 + 1 (mono: j * B + b)
};

// Bins a layout gives the network for fft_len n.
int SeparationNetBins(SeparationLayout layout, int fft_len);
// Where value (h, j, b) stands in a chunk block of `chunk_size` frames of
// `net_bins` bins and `channels` channels.
int64_t SeparationBlockIndex(SeparationLayout layout, int channels, int chunk_size, int net_bins,
                             int h, int j, int b);

// Whether the settings can ever run: a known window and padding, settings
// within the bounds of settings_bounds.h, a frame the spectrum accepts, an
// inverse it can make and a chunk of at least one frame. Logs why not.
bool SeparationSettingsUsable(const SeparationSettings& s);

class SeparationFrontEnd {
 public:
  // One network run on chunk `chunk`'s block (block_values() floats at
  // `block`); its status, and on 0 the answer's first output in *answer.
  using ChunkCall =
      std::function<int(int chunk, const float* block, std::vector<std::vector<float>>* answer)>;

  // use_wav: keep each channel's waveform frames (see wave()); its chunks
  // are the feature's own 256 frames, so chunk_size must then be 256.
  SeparationFrontEnd(const SeparationSettings& settings, SeparationLayout layout, bool use_wav);

  // Spectra of `channels` (1 or 2) channels of n samples each, stored one
  // after the other from `samples`, and the network input of every chunk.
  // 0, or 612 when the settings give no frame for n samples, or -1 when the
  // waveform frames could not be kept (each with one ERROR line).
  int Analyse(const float* samples, int n, int channels);

  // The network on every chunk in order; each answer is written back over
  // the magnitudes of its frames. The first nonzero status of `call` ends
  // the loop and is answered; an answer's first output of another length
  // than block_values() answers 432 (one ERROR line).
  int RunChunks(const ChunkCall& call);

  // Overlap-add of each channel with its phases; outputs is cleared and gets
  // one float tensor of channels x n values (interleaved for two channels).
  void Synthesise(std::vector<Tensor>* outputs);

  int samples_per_channel() const { return n_; }
  int channels() const { return channels_; }
  int frames() const { return frames_; }
  int bins() const { return bins_; }
  int net_bins() const { return net_bins_; }
  int chunks() const { return chunks_; }
  int64_t block_values() const { return block_values_; }
  // Every chunk's network input, block after block.
  const std::vector<float>& input() const { return input_; }
  // Channel h's waveform frames as the feature lays them out (empty
  // without use_wav).
  const std::vector<float>& wave(int h) const { return wave_[h]; }
  const MatrixFloat& magnitude(int h) const { return mag_[h]; }
  const MatrixFloat& phase(int h) const { return angle_[h]; }

 private:
  void FillInput();
  void WriteBack(int chunk, const float* answer);

  const SeparationSettings settings_;
  const SeparationLayout layout_;
  const bool use_wav_;
  int n_ = 0;
  int channels_ = 0;
  int frames_ = 0;
  int bins_ = 0;
  int net_bins_ = 0;
  int chunks_ = 0;
  int64_t block_values_ = 0;
  MatrixFloat mag_[2];
  MatrixFloat angle_[2];
  std::vector<float> wave_[2];
  std::vector<float> input_;
};

}  // namespace kivo
